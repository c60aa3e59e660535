#include "engine/engine.h"
#include "engine/names.h"
#include "engine/structure_objects.h"
#include "engine/user_message.h"

#include <filesystem>

#include "database/added_columns_held_back.h"
#include "database/database_kind.h"
#include "database/indexes_set_aside.h"
#include "database/quick_check.h"
#include "database/schema_rules.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

// Rows between two progress reports of a row-by-row copy.
constexpr std::int64_t kProgressEvery = 4096;

bool isDiskFull(const Failure& f) { return f.number() == err::DiskFull || f.number() == db::dberr::DiskFull; }

// A write that found no room: the disk is full, whichever row or table was being written.
Failure diskFull(const Failure& f, const std::string& targetFile) {
    return Failure(f.number(), "אין די מקום בדיסק לעותק החדש של " + targetFile +
                                   ". יש לפנות מקום בכונן ולהפעיל את העדכון שוב; מסד נתונים זה לא שונה.\n"
                                   "The disk is full: the new copy of '" + targetFile + "' could not be written (" +
                                   f.description() + "). Nothing of this database was changed.");
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(platform::toNative(a), platform::toNative(b), ec) && !ec;
}

}  // namespace

void Engine::UpgradeBase(const std::string& structureFile, const std::string& targetFile,
                         const std::string& fileName) {
    if (names::lastComponent(targetFile).empty())
        throw Failure(err::InvalidArgument, "The database path '" + targetFile + "' names no file.");
    // The copy and the previous file lie in the installed database's own folder.
    const std::string folder = names::folderPart(targetFile);
    const std::string newPath = folder + "new" + fileName;
    const std::string oldPath = folder + "old" + fileName;
    const std::string connect =
        "MS Access;PWD=" + (names::upper(fileName) == "INVOICES.MDB" ? settings_.invoicesPassword : std::string());

    startDatabaseProgress(targetFile);
    copyAndSwap(structureFile, targetFile, newPath, oldPath, connect);
    endProgressOutsidePass();

    if (status.failed()) {
        noteFailure(status);
        ui_.SystemMessage(hebrewFirst(status.number, status.description), mb::Critical);
    }
}

void Engine::copyAndSwap(const std::string& structureFile, const std::string& targetFile,
                         const std::string& newPath, const std::string& oldPath, const std::string& connect) {
    // Without an installed database there is nothing to upgrade, and nothing may be written
    // or deleted beside a path that names no database (a missing setting gives "No").
    if (!platform::fileExists(targetFile))
        throw Failure(db::dberr::CouldNotFindFile, "Could not find file '" + targetFile + "'.");
    // Rebuilding a database on itself would append every row to its own copy: keyed rows give
    // way to themselves and rows of a table without a key are doubled.
    if (sameFile(structureFile, targetFile))
        throw Failure(err::InvalidArgument, "The new structure of '" + targetFile +
                                                "' is the installed database itself; nothing was changed. "
                                                "Check the database paths in the settings file.");
    db::requireOneKind(structureFile, targetFile);
    // Said before the work starts; checked again at the swap, which is what counts.
    refuseIfHeldOpen(targetFile, HeldFile::Database);
    if (platform::fileExists(newPath)) platform::deleteFile(newPath);

    ui_.Note("Upgrading " + targetFile + " on the structure of " + structureFile);
    try {
        platform::copyFile(structureFile, newPath);
        // The user's data goes into this file: nobody may read it who could not read the
        // installed one (the backup is the installed file itself, under another name).
        platform::takeOwnerAndMode(newPath, targetFile);
        DbWorkspace = &dbEngine.defaultWorkspace();
        bringLogIntoDatabase(*DbWorkspace, targetFile, connect);
        OldDb.emplace(DbWorkspace->OpenDatabase(targetFile, false, false, connect));
        // The installed database is read shared; a write by another program after this
        // point would be lost with the swap, so the swap checks that none came. Taken after
        // the open, which rolls back a journal left by a crash and so may write the file.
        const WriteMarks marksAsRead = writeMarksOf(targetFile);
        try {
            NewDb.emplace(DbWorkspace->OpenDatabase(newPath, false, false, connect));
        } catch (const Failure& f) {
            // The copy is gone by the time the user reads this; the file to look at is its source.
            throw Failure(f.number(), "The database with the new structure, " + structureFile +
                                          ", cannot be opened: " + f.description());
        }
        // A company's database is built on the template: a file with none of its tables is
        // some other file, whose rows the template's structure would leave only in the backup.
        if (!foreignCompanyFile_.empty()) {
            std::vector<std::string> installed, delivered;
            for (int j = 0; j < OldDb->tableCount(); ++j) installed.push_back(OldDb->tableName(j));
            for (int i = 0; i < NewDb->tableCount(); ++i) delivered.push_back(NewDb->tableName(i));
            if (pairTablesByName(installed, delivered).empty())
                throw Failure(err::InvalidArgument, foreignCompanyFile_);
        }
        // The new file is nobody else's until the swap: all of its rows go in one transaction,
        // without syncs of its own; it is flushed once before the swap.
        NewDb->setPrivate();
        NewDb->BeginTrans();
        // The delivered triggers are the product's rules for its own new rows; carried rows
        // are already what those rules made them. They come back exactly as delivered.
        const std::vector<db::Trigger> triggers = db::dropTriggers(*NewDb);
        pairTables();
        db::createTriggers(*NewDb, triggers);
        NewDb->CommitTrans();
        checkAccounts();
        OldDb->Close();
        NewDb->Close();
        OldDb.reset();
        NewDb.reset();
        platform::flushFile(newPath);

        // Holding the installed database exclusively shows that no other program uses it,
        // and keeps it so until the swap is done.
        db::Database guard = DbWorkspace->OpenDatabase(targetFile, true, false, connect);
        if (!(writeMarksOf(targetFile) == marksAsRead))
            throw Failure(db::dberr::FileInUse, "Could not use '" + targetFile +
                                                    "'; another program changed it during the upgrade. It was left "
                                                    "as it was; run the update again with the program closed.");
        settleBeforeSwap(guard, targetFile);
        if (platform::fileExists(oldPath)) platform::deleteFile(oldPath);
        // Where the hold itself would stop the swap, it ends just before it; a program that
        // opens the file in that moment makes the swap fail as "file in use", changing nothing.
        if (!platform::kOpenFilesCanBeReplaced) {
            guard.Close();
            removeSettledLog(targetFile);
        }
        // A program started during the upgrade counts as well.
        refuseIfHeldOpen(targetFile, HeldFile::Database);
        platform::replaceKeepingBackup(newPath, targetFile, oldPath);
        try {
            guard.Close();
        } catch (const std::exception&) {
            // The swap is done; the handle goes with its object.
        }
    } catch (const Failure& f) {
        discardNewCopy(newPath);
        if (isDiskFull(f)) throw diskFull(f, targetFile);
        throw;
    } catch (...) {
        discardNewCopy(newPath);
        throw;
    }
    ui_.Note("Upgraded " + targetFile + "; the previous file is kept at " + oldPath);
    keepDatabase(targetFile, oldPath);
}

void Engine::discardNewCopy(const std::string& newPath) noexcept {
    if (NewDb) {
        try {
            if (NewDb->isOpen()) NewDb->Rollback();
        } catch (const std::exception&) {
        }
        try {
            if (NewDb->isOpen()) NewDb->Close();
        } catch (const std::exception&) {
        }
        NewDb.reset();
    }
    if (OldDb) {
        try {
            if (OldDb->isOpen()) OldDb->Close();
        } catch (const std::exception&) {
        }
        OldDb.reset();
    }
    try {
        if (platform::fileExists(newPath)) platform::deleteFile(newPath);
    } catch (const std::exception& e) {
        ui_.Note(std::string("Could not remove the unfinished copy: ") + e.what());
    }
}

void Engine::pairTables() {
    accounts_.clear();
    std::vector<std::string> oldNames;
    const int oldCount = OldDb->tableCount();
    for (int j = 0; j < oldCount; ++j) oldNames.push_back(OldDb->tableName(j));
    std::vector<std::string> newNames;
    const int newCount = NewDb->tableCount();
    for (int i = 0; i < newCount; ++i) newNames.push_back(NewDb->tableName(i));

    const std::vector<TablePair> pairs = pairTablesByName(oldNames, newNames);
    for (const TablePair& p : pairs) status.number = CopyData(p.fromtb, p.totb);
    keepAutoincrementCounters(*OldDb, *NewDb, pairs);
}

std::int16_t Engine::CopyData(const std::string& fromtb, const std::string& totb) {
    status.clear();
    if (!OldDb || !NewDb)
        throw Failure(err::InvalidArgument, "No databases are open to copy table '" + fromtb + "'.");
    progress_.table = totb;
    progress_.rowsDone = progress_.rowsTotal = 0;
    sendProgress();

    TableAccount account{fromtb, totb, 0, NewDb->rowCount(totb), 0, 0};
    try {
        // Whole records where the new table only adds columns at its end.
        db::AddedColumnsHeldBack columns(*NewDb, totb, *OldDb, fromtb);
        // Built once after the rows are in, an index is sorted instead of grown row by row;
        // a unique index that the rows break is back in place for the row-by-row copy.
        db::IndexesSetAside indexes(*NewDb, totb, *OldDb, fromtb);
        account.carried = NewDb->appendAll(*OldDb, fromtb, totb);
        // The copy read every installed row and wrote each one or none at all: its own count
        // is the installed table's, without a second pass over the installed file.
        account.installed = account.carried;
        indexes.rebuild();
        columns.finish();
    } catch (const Failure& f) {
        // No row is to blame for a full disk, and SQLite may have given up the transaction.
        if (isDiskFull(f)) throw;
        // Some row does not go in as it is; row by row finds it and says which.
        account.installed = OldDb->rowCount(fromtb);
        account.carried = copyRowByRow(fromtb, totb, account.kept);
    }
    accounts_.push_back(account);
    progress_.rowsDone = progress_.rowsTotal = account.carried + account.kept;
    sendProgress();
    ui_.Note("Table " + totb + ": " + std::to_string(account.carried) + " rows carried, " +
             std::to_string(account.kept) + " rows kept as delivered");
    return -1;
}

std::int64_t Engine::copyRowByRow(const std::string& fromtb, const std::string& totb, std::int64_t& kept) {
    // A key collision can only be with a delivered row when the table holds some; which
    // rows those are is noted before any installed row goes in.
    const bool hasDelivered = NewDb->rowCount(totb) > 0;
    progress_.rowsTotal = OldDb->rowCount(fromtb);
    db::Recordset from = OldDb->OpenRecordset(fromtb);
    db::Recordset to = NewDb->OpenRecordset(totb);
    if (hasDelivered) to.rememberRows();

    std::int64_t position = 0;
    std::int64_t carried = 0;
    auto rowFailure = [&](const Failure& f) {
        if (isDiskFull(f)) return f;
        return Failure(f.number(), "Row " + std::to_string(position) + " of table '" + fromtb + "' of " +
                                       OldDb->name() + " cannot be carried into table '" + totb + "': " +
                                       f.description());
    };
    // Placed as the bulk copy places them; a table without rows has no value to lose.
    std::vector<int> place;
    if (!from.EOF_()) {
        std::vector<std::string> fromNames, toNames;
        for (int k = 0; k < from.fieldCount(); ++k) fromNames.push_back(from.fieldName(k));
        for (int k = 0; k < to.fieldCount(); ++k) toNames.push_back(to.fieldName(k));
        try {
            place = db::pairFields(fromNames, toNames, fromtb);
        } catch (const Failure& f) {
            throw Failure(f.number(), "Table '" + fromtb + "' of " + OldDb->name() + " cannot be carried into table '" +
                                          totb + "': " + f.description());
        }
    }
    while (!from.EOF_()) {
        ++position;
        try {
            to.AddNew();
            for (size_t k = 0; k < place.size(); ++k) to.setFieldFrom(place[k], from, static_cast<int>(k));
        } catch (const Failure& f) {
            throw rowFailure(f);
        }
        try {
            to.Update();
            ++carried;
        } catch (const Failure& f) {
            if (f.number() != db::dberr::DuplicateKey) throw rowFailure(f);
            bool complete = false;
            const std::vector<db::Collision> met = to.collisions(complete);
            for (const db::Collision& c : met) {
                if (c.remembered) continue;
                // Two of the user's rows that the new structure cannot both hold: keeping
                // either would silently drop the other.
                const std::int64_t earlier = carriedFrom(fromtb, totb, place, c.row, position);
                const std::string rows = earlier > 0 ? "rows " + std::to_string(earlier) + " and " + std::to_string(position)
                                                     : "row " + std::to_string(position) + " and an earlier row";
                throw Failure(f.number(), "The installed " + rows + " of table '" + fromtb + "' of " + OldDb->name() +
                                              " are the same under the " + c.key + " of table '" + totb +
                                              "' in the new structure, which holds only one of them. Nothing was "
                                              "changed; correct one of the rows and run the update again.");
            }
            // The delivered row stays; the installed one is counted, not lost unnoticed.
            // Without a delivered row found for certain, it is a failure like any other.
            if (met.empty() || !complete) throw rowFailure(f);
            ++kept;
        }
        from.MoveNext();
        if (position % kProgressEvery == 0) {
            progress_.rowsDone = position;
            sendProgress();
        }
    }
    return carried;
}

std::int64_t Engine::carriedFrom(const std::string& fromtb, const std::string& totb, const std::vector<int>& place,
                                 const std::vector<db::Value>& row, std::int64_t before) {
    db::Recordset scan = OldDb->OpenRecordset(fromtb);
    db::Recordset probe = NewDb->OpenRecordset(totb);
    for (std::int64_t position = 1; position < before && !scan.EOF_(); ++position, scan.MoveNext()) {
        probe.AddNew();
        for (size_t k = 0; k < place.size(); ++k) probe.setFieldFrom(place[k], scan, static_cast<int>(k));
        if (probe.holds(row)) return position;
    }
    return 0;
}

void Engine::checkAccounts() {
    const std::string installed = OldDb->name();
    // The whole new copy: a delivered table that no installed one pairs with is not written by
    // the upgrade, but a damaged one would still be swapped in with it.
    const std::string findings = db::quickCheck(*NewDb, {});
    if (!findings.empty())
        throw Failure(db::dberr::Generic, "The upgraded copy of " + installed +
                                              " did not pass SQLite's check (" + findings + "). Nothing was changed.");
    for (const TableAccount& a : accounts_) {
        const std::int64_t holds = NewDb->rowCount(a.totb);
        if (holds != a.delivered + a.carried)
            throw Failure(db::dberr::Generic,
                          "Table '" + a.totb + "' of the upgraded copy of " + installed + " holds " +
                              std::to_string(holds) + " rows; " + std::to_string(a.delivered + a.carried) +
                              " were expected (" + std::to_string(a.delivered) + " delivered + " +
                              std::to_string(a.carried) + " carried). Nothing was changed.");
        if (a.carried + a.kept != a.installed)
            throw Failure(db::dberr::Generic,
                          "Table '" + a.fromtb + "' of " + installed + " holds " + std::to_string(a.installed) +
                              " rows, but " + std::to_string(a.carried) + " were carried and " +
                              std::to_string(a.kept) + " kept as delivered. Nothing was changed.");
    }
}

}  // namespace nelvo
