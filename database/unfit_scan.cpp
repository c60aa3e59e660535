/*
 * Runs one query on a thread and a read-only connection of its own and keeps whether it gave a
 * row. The constructor returns only when run() holds its read transaction or has given up. The
 * mutex guards the hand-over and db_; result_ needs no lock, because wait() joins the thread
 * before reading it.
 */
#include "database/unfit_scan.h"

#include <sqlite3.h>

#include "database/database_impl.h"

namespace nelvo::db::detail {

UnfitScan::UnfitScan(const std::string& nativePath, const std::string& query) {
    try {
        thread_ = std::thread(&UnfitScan::run, this, nativePath, query);
    } catch (const std::exception&) {
        return;  // no thread: the caller checks in the copy itself
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return lockHeld_ || gaveUp_; });
    started_ = lockHeld_;
}

UnfitScan::~UnfitScan() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

void UnfitScan::cancel() {
    // While the lock is held run() cannot close the connection, so the interrupt reaches a live
    // handle or, with db_ null, is left out.
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_) sqlite3_interrupt(db_);
}

UnfitScan::Result UnfitScan::wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

void UnfitScan::run(std::string nativePath, std::string query) {
    sqlite3* db = nullptr;
    UnfitField unused;
    sqlite3_stmt* st = nullptr;
    bool holding = false;
    if (sqlite3_open_v2(nativePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        registerFitFunctions(db, &unused);
        // A read transaction that has read the schema holds the shared lock until its end.
        holding = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        db_ = db;
        lockHeld_ = holding;
        gaveUp_ = !holding;
        ready_.notify_all();
    }
    if (holding) {
        // One step is enough, since the first row settles the answer. An interrupt or error gives
        // Unknown.
        const int rc = sqlite3_step(st);
        result_ = rc == SQLITE_DONE ? Result::Clean : rc == SQLITE_ROW ? Result::Found : Result::Unknown;
    }
    sqlite3_finalize(st);
    std::lock_guard<std::mutex> lock(mutex_);
    // SQLite can hand out a connection even when opening fails, and that one must be closed too.
    if (db) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    db_ = nullptr;
}

}  // namespace nelvo::db::detail
