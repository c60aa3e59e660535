// Helpers for the database engine's tests: database files made with a few SQL lines in a
// temporary Wine-style prefix, and a second SQLite connection that holds locks.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "failure_of.h"
#include "database/dao.h"
#include "platform/paths.h"
#include "temp_prefix.h"
#include "contains.h"

namespace nelvo::test {

// A prefix with a folder C:\data for databases.
class DatabaseTest : public ::testing::Test {
public:
    // Creates the database at Windows path `win` (on drive C) with `sql`; returns `win`.
    std::string make(const std::string& win, const std::string& sql) {
        std::filesystem::create_directories(prefix.native(win).parent_path());
        execSql(prefix.native(win), sql);
        return win;
    }
    std::filesystem::path native(const std::string& win) const { return prefix.native(win); }
    std::vector<std::string> rows(const std::string& win, const std::string& sql) {
        return queryRows(prefix.native(win), sql);
    }
    db::Database open(const std::string& win, const std::string& connect = "MS Access;PWD=") {
        return ws.OpenDatabase(win, false, false, connect);
    }

    TempPrefix prefix;
    db::Workspace ws;
};

// Another program's connection to a database file, as raw SQLite.
class OtherConnection {
public:
    explicit OtherConnection(const std::filesystem::path& file) {
        if (sqlite3_open_v2(platform::utf8Of(file).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + platform::utf8Of(file));
    }
    ~OtherConnection() {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    // Runs SQL and returns SQLite's result code (no waiting on locks).
    int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    // Starts a read transaction that holds a shared lock until the connection goes.
    void holdReadLock() {
        exec("BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace nelvo::test
