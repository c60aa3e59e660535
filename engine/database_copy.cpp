#include "engine/database_copy.h"

#include <future>

#include "database/added_columns_held_back.h"
#include "database/indexes_set_aside.h"
#include "database/quick_check.h"
#include "database/schema_rules.h"
#include "engine/names.h"
#include "engine/structure_objects.h"
#include "platform/files.h"

namespace nelvo {

namespace {

// Rows between two progress reports of a row-by-row copy.
constexpr std::int64_t kProgressEvery = 4096;

}  // namespace

bool isDiskFull(const Failure& f) { return f.number() == err::DiskFull || f.number() == db::dberr::DiskFull; }

DatabaseCopy::DatabaseCopy(db::Workspace& workspace, UserDialogs& ui, ProgressStep& progress, std::string newPath)
    : DbWorkspace(workspace), ui_(ui), progress_(progress), newPath_(std::move(newPath)) {}

void DatabaseCopy::openInstalled(const std::string& targetFile, const std::string& connect) {
    OldDb.emplace(DbWorkspace.OpenDatabase(targetFile, false, false, connect));
}

void DatabaseCopy::openNewCopy(const std::string& structureFile, const std::string& connect) {
    try {
        NewDb.emplace(DbWorkspace.OpenDatabase(newPath_, false, false, connect));
    } catch (const Failure& f) {
        throw Failure(f.number(), "The database with the new structure, " + structureFile +
                                      ", cannot be opened: " + f.description());
    }
    // Checked whole while it holds only what was delivered, which is little: a damaged table that
    // no installed one pairs with would be swapped in untouched. After the rows, only what the
    // upgrade wrote is checked again.
    const std::string findings = db::quickCheck(*NewDb, {});
    if (!findings.empty())
        throw Failure(db::dberr::Generic, "The database with the new structure, " + structureFile +
                                              ", did not pass SQLite's check (" + findings + "). Nothing was changed.");
}

bool DatabaseCopy::shareATable() const {
    std::vector<std::string> installed, delivered;
    for (int j = 0; j < OldDb->tableCount(); ++j) installed.push_back(OldDb->tableName(j));
    for (int i = 0; i < NewDb->tableCount(); ++i) delivered.push_back(NewDb->tableName(i));
    return !pairTablesByName(installed, delivered).empty();
}

void DatabaseCopy::carryRows(Status& status) {
    // The new file is nobody else's until the swap: all of its rows go in one transaction,
    // without syncs of its own; it is flushed once before the swap.
    NewDb->setPrivate();
    NewDb->BeginTrans();
    // The delivered triggers are the product's rules for its own new rows; carried rows
    // are already what those rules made them. They come back exactly as delivered.
    const std::vector<db::Trigger> triggers = db::dropTriggers(*NewDb);
    pairTables(status);
    db::createTriggers(*NewDb, triggers);
    NewDb->CommitTrans();
    std::future<void> written;
    if (!NewDb->odbc()) {
        // The file is whole now: the disk takes it, and its digest is read, while the checks
        // read it here.
        written = std::async(std::launch::async, [this, flush = platform::startFlushFile(newPath_)]() mutable {
            flush.get();
            if (digestWanted_) newDigest_ = digestFile(newPath_);
        });
    }
    checkAccounts();
    OldDb->Close();
    NewDb->Close();
    OldDb.reset();
    NewDb.reset();
    if (written.valid()) {
        written.get();
    } else {
        // A driver may hold its file so that nobody else can open it: flushed and read once closed.
        platform::flushFile(newPath_);
        if (digestWanted_) newDigest_ = digestFile(newPath_);
    }
}

void DatabaseCopy::discard() noexcept {
    settled_ = true;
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
        if (platform::fileExists(newPath_)) platform::deleteFile(newPath_);
    } catch (const std::exception& e) {
        ui_.Note(std::string("Could not remove the unfinished copy: ") + e.what());
    }
}

void DatabaseCopy::pairTables(Status& status) {
    accounts_.clear();
    std::vector<std::string> oldNames;
    const int oldCount = OldDb->tableCount();
    for (int j = 0; j < oldCount; ++j) oldNames.push_back(OldDb->tableName(j));
    std::vector<std::string> newNames;
    const int newCount = NewDb->tableCount();
    for (int i = 0; i < newCount; ++i) newNames.push_back(NewDb->tableName(i));

    const std::vector<TablePair> pairs = pairTablesByName(oldNames, newNames);
    for (const TablePair& p : pairs) {
        status.clear();
        status.number = CopyData(p.fromtb, p.totb);
    }
    keepAutoincrementCounters(*OldDb, *NewDb, pairs);
}

std::int16_t DatabaseCopy::CopyData(const std::string& fromtb, const std::string& totb) {
    if (!OldDb || !NewDb) throw Failure(err::InvalidArgument, "No databases are open to copy table '" + fromtb + "'.");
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

std::int64_t DatabaseCopy::copyRowByRow(const std::string& fromtb, const std::string& totb, std::int64_t& kept) {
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
                                       OldDb->name() + " cannot be carried into table '" + totb +
                                       "': " + f.description());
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
                const std::string rows = earlier > 0
                                             ? "rows " + std::to_string(earlier) + " and " + std::to_string(position)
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

std::int64_t DatabaseCopy::carriedFrom(const std::string& fromtb, const std::string& totb,
                                       const std::vector<int>& place, const std::vector<db::Value>& row,
                                       std::int64_t before) {
    db::Recordset scan = OldDb->OpenRecordset(fromtb);
    db::Recordset probe = NewDb->OpenRecordset(totb);
    for (std::int64_t position = 1; position < before && !scan.EOF_(); ++position, scan.MoveNext()) {
        probe.AddNew();
        for (size_t k = 0; k < place.size(); ++k) probe.setFieldFrom(place[k], scan, static_cast<int>(k));
        if (probe.holds(row)) return position;
    }
    return 0;
}

void DatabaseCopy::checkAccounts() {
    const std::string installed = OldDb->name();
    std::vector<std::string> written;
    for (const TableAccount& a : accounts_) written.push_back(a.totb);
    // Counted apart while SQLite's check reads the same tables here.
    std::future<std::vector<std::int64_t>> counted = NewDb->rowCountsApart(written);
    const std::string findings = written.empty() ? std::string() : db::quickCheck(*NewDb, written);
    if (!findings.empty())
        throw Failure(db::dberr::Generic, "The upgraded copy of " + installed + " did not pass SQLite's check (" +
                                              findings + "). Nothing was changed.");
    std::vector<std::int64_t> counts;
    try {
        counts = counted.get();
    } catch (const Failure&) {
        // Not every file can be read on a second connection (one in WAL mode without its index
        // file beside it); such a file is counted here.
        counts.clear();
        for (const TableAccount& a : accounts_) counts.push_back(NewDb->rowCount(a.totb));
    }
    for (size_t k = 0; k < accounts_.size(); ++k) {
        const TableAccount& a = accounts_[k];
        const std::int64_t holds = counts[k];
        if (holds != a.delivered + a.carried)
            throw Failure(db::dberr::Generic, "Table '" + a.totb + "' of the upgraded copy of " + installed +
                                                  " holds " + std::to_string(holds) + " rows; " +
                                                  std::to_string(a.delivered + a.carried) + " were expected (" +
                                                  std::to_string(a.delivered) + " delivered + " +
                                                  std::to_string(a.carried) + " carried). Nothing was changed.");
        if (a.carried + a.kept != a.installed)
            throw Failure(db::dberr::Generic, "Table '" + a.fromtb + "' of " + installed + " holds " +
                                                  std::to_string(a.installed) + " rows, but " +
                                                  std::to_string(a.carried) + " were carried and " +
                                                  std::to_string(a.kept) + " kept as delivered. Nothing was changed.");
    }
}

}  // namespace nelvo
