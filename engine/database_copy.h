// One database's copy-and-swap, as far as the rows go: the installed database, its new copy on
// the delivered structure, and the account of every row carried from one to the other. One
// object per upgrade, made when it begins and dropped when it ends; dropping it closes both
// databases and, unless the copy was swapped in, removes the half-built copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/dao.h"
#include "engine/file_digest.h"
#include "engine/status.h"
#include "engine/user_dialogs.h"

namespace nelvo {

// A write that found no room, in a file operation or in the database engine.
bool isDiskFull(const Failure& f);

class DatabaseCopy {
public:
    // `newPath`: where the new copy lies; `progress` is the pass's, reported through `ui`.
    DatabaseCopy(db::Workspace& workspace, UserDialogs& ui, ProgressStep& progress, std::string newPath);
    ~DatabaseCopy() {
        if (!settled_) discard();
    }
    DatabaseCopy(const DatabaseCopy&) = delete;
    DatabaseCopy& operator=(const DatabaseCopy&) = delete;

    // Opens the installed database, read shared.
    void openInstalled(const std::string& targetFile, const std::string& connect);
    // Opens the new copy (already at newPath, copied from `structureFile`) and runs SQLite's check
    // of it; a failure names `structureFile`, since the copy is gone by the time the user reads it.
    void openNewCopy(const std::string& structureFile, const std::string& connect);
    // The two have at least one table in common.
    bool shareATable() const;
    // Carries every row of the common tables into the new copy in one transaction, the delivered
    // triggers set aside meanwhile; checks the account and SQLite's check of the copy; closes
    // both and flushes the copy to the disk. Each table's CopyData result goes into `status`.
    // Throws Failure.
    void carryRows(Status& status);
    // Appends every row of table `fromtb` of the installed database to table `totb` of the new
    // copy, each field into the field of its name (db::pairFields). A row that collides on a
    // unique key with a delivered row is left out and counted; a collision with another
    // installed row, a field that finds no place, or any other row failure throws a Failure
    // naming the table and the rows.
    // Returns -1 ("every row copied"): a failing row throws instead of returning 0, so a
    // lost row never passes for success.
    std::int16_t CopyData(const std::string& fromtb, const std::string& totb);
    // Closes both databases without keeping anything and removes the half-built copy.
    void discard() noexcept;
    // The copy was swapped in: nothing is left to discard.
    void swapped() { settled_ = true; }

    // Asks carryRows for the new copy's digest as well, read while SQLite checks the copy.
    void digestNewCopy() { digestWanted_ = true; }
    // That digest, once carryRows has returned.
    const std::optional<FileDigest>& newCopyDigest() const { return newDigest_; }

    // The new copy while it is open (testing aid), or null.
    db::Database* newCopy() { return NewDb ? &*NewDb : nullptr; }

private:
    // The rows of one table copy, for checkAccounts.
    struct TableAccount {
        std::string fromtb, totb;
        std::int64_t installed = 0, delivered = 0, carried = 0, kept = 0;
    };

    // Calls CopyData for every pair of same-named tables, then keeps their AUTOINCREMENT
    // counters from falling back.
    void pairTables(Status& status);
    // Row-by-row copy of one table; throws on any row failure other than a collision with a
    // delivered row.
    std::int64_t copyRowByRow(const std::string& fromtb, const std::string& totb, std::int64_t& kept);
    // The position (from 1) of the installed row of `fromtb`, before `before`, that was
    // carried as row `row` of `totb`; 0 when none is found.
    std::int64_t carriedFrom(const std::string& fromtb, const std::string& totb, const std::vector<int>& place,
                             const std::vector<db::Value>& row, std::int64_t before);
    // Fails unless every table copied holds its delivered rows and the rows carried, and every
    // installed row was carried or kept as delivered; then runs SQLite's check.
    void checkAccounts();
    void sendProgress() { ui_.Progress(progress_); }

    db::Workspace& DbWorkspace;
    UserDialogs& ui_;
    ProgressStep& progress_;
    std::string newPath_;
    std::optional<db::Database> OldDb;  // the installed database: the read side
    std::optional<db::Database> NewDb;  // its new copy: the write side
    std::vector<TableAccount> accounts_;
    bool settled_ = false;  // swapped in or discarded
    bool digestWanted_ = false;
    std::optional<FileDigest> newDigest_;
};

}  // namespace nelvo
