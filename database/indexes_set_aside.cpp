/*
 * Drops a table's secondary indexes and later creates them again, all inside one savepoint.
 * Construction reads the indexes' names and SQL text, opens the savepoint, copies their statistics
 * rows and drops them; rebuild() replays the text, puts the statistics back and releases the
 * savepoint. open_ is true while that savepoint stands, and undo() rolls back to it when rebuild()
 * fails or is never called. If nothing was set aside, open_ stays false and both rebuild() and the
 * destructor do nothing.
 */
#include "database/indexes_set_aside.h"

#include <algorithm>
#include <thread>

#include "database/database_impl.h"

namespace nelvo::db {

namespace {

using detail::Statement;

// A helper thread that sorts parts of an index while the rows are read. On two cores
// shared with other work it took a core from the reading itself and doubled the build;
// only with cores to spare does it shorten it.
int sortHelpers() { return std::thread::hardware_concurrency() >= 4 ? 1 : 0; }

// The SQL text of a table and of its indexes, in a fixed order.
std::vector<std::string> definitionOf(Database& db, std::string_view table) {
    // Descending type order puts the table's row before its index rows, and each row adds three
    // strings: type, name, sql. indexesCarried() relies on that layout.
    Statement s = detail::prepare(
        db,
        "SELECT type, name, sql FROM main.sqlite_master WHERE (type = 'table' AND name = ?1 COLLATE NOCASE)"
        " OR (type = 'index' AND tbl_name = ?1 COLLATE NOCASE) ORDER BY type DESC, name",
        table);
    sqlite3_bind_text(s.st, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    std::vector<std::string> out;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
        for (int k = 0; k < 3; ++k) out.push_back(detail::columnText(s.st, k));
    if (rc != SQLITE_DONE) detail::fail(db, rc, table);
    return out;
}

// True when the two definitions are of one table and each index of `here` is one of `there`'s:
// a copy of whole records then carries each index over in its own order (the others of
// `there` are not wanted).
bool indexesCarried(const std::vector<std::string>& here, const std::vector<std::string>& there) {
    // Fewer than three strings means that the table was not found. The first three must match
    // exactly, so tables whose names or SQL text differ never count as alike.
    if (here.size() < 3 || there.size() < 3 || !std::equal(here.begin(), here.begin() + 3, there.begin())) return false;
    // Steps by whole rows: a table with two indexes gives nine strings, so k is 3 and then 6. The
    // order of the indexes in `there` does not matter.
    for (size_t k = 3; k + 2 < here.size(); k += 3) {
        bool found = false;
        for (size_t j = 3; j + 2 < there.size() && !found; j += 3)
            found = std::equal(here.begin() + static_cast<std::ptrdiff_t>(k),
                               here.begin() + static_cast<std::ptrdiff_t>(k + 3),
                               there.begin() + static_cast<std::ptrdiff_t>(j));
        if (!found) return false;
    }
    return true;
}

// One step decides it: a row means the table has content, SQLITE_DONE means it has none. Any other
// result is thrown, so a failed read is not taken for an empty table.
bool isEmpty(Database& db, std::string_view table) {
    Statement s = detail::prepare(db, "SELECT 1 FROM main." + quoteIdentifier(table) + " LIMIT 1", table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) detail::fail(db, sqlite3_extended_errcode(db.handle()), table);
    return rc == SQLITE_DONE;
}

}  // namespace

// Owns copies of one statistics row's values. Moving empties the source's vector, so each value is
// freed once; the declared move constructor also rules out copying, which would free the values
// twice.
struct IndexesSetAside::StatRow {
    std::vector<sqlite3_value*> values;
    StatRow() = default;
    StatRow(StatRow&& o) noexcept : values(std::move(o.values)) {}
    ~StatRow() {
        for (sqlite3_value* v : values) sqlite3_value_free(v);
    }
};

IndexesSetAside::IndexesSetAside(Database& db, std::string_view table, Database& from, std::string_view fromTable)
    : db_(db), table_(table) {
    // Through ODBC an index's text is not there to build it again: the indexes stay.
    if (db.isOpen() && from.isOpen() && (db.odbc() || from.odbc())) return;
    // A closed database falls through the test above and is reported here; when both are closed,
    // the message names `db`.
    if (!db.handle() || !from.handle())
        throw Failure(dberr::ObjectInvalid, "Object invalid or no longer set: the database '" +
                                                (db.handle() ? from.name() : db.name()) + "' is closed.");
    const std::vector<std::string> here = definitionOf(db, table);
    // More than three strings means at least one index. The tests run from left to right, so the
    // other database is read only if there is an index to compare. Returning here leaves open_
    // false, and rebuild() then has nothing to do.
    if (here.size() > 3 && indexesCarried(here, definitionOf(from, fromTable)) && isEmpty(db, table)) return;
    setAside();
}

IndexesSetAside::IndexesSetAside(Database& db, std::string_view table) : db_(db), table_(table) { setAside(); }

void IndexesSetAside::setAside() {
    Database& db = db_;
    if (db.odbc()) return;
    sqlite3* h = db.handle();
    if (!h)
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database '" + db.name() + "' is closed.");
    auto fail = [&](int rc) { detail::fail(db, rc, table_); };
    auto prepare = [&](const std::string& sql) { return detail::prepare(db, sql, table_); };
    {
        // Indexes without SQL text belong to the table's own definition and cannot be dropped.
        Statement s = prepare(
            "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
            " AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid");
        sqlite3_bind_text(s.st, 1, table_.data(), static_cast<int>(table_.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            names_.push_back(detail::columnText(s.st, 0));
            sql_.push_back(detail::columnText(s.st, 1));
        }
        if (rc != SQLITE_DONE) fail(rc);
    }
    if (names_.empty()) return;
    // Autocommit on means that no transaction is open. A savepoint would then start one itself,
    // and releasing it in rebuild() would commit.
    if (sqlite3_get_autocommit(h))
        throw Failure(dberr::NoTransaction, "The indexes of table '" + table_ + "' of '" + db.name() +
                                                "' can only be set aside within a transaction.");
    const int rc = sqlite3_exec(h, "SAVEPOINT nelvo_indexes", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    open_ = true;
    // A constructor that throws never gets its destructor run, so a failure after the savepoint is
    // opened has to be undone here.
    try {
        std::vector<std::string> statTables;
        {
            Statement s = prepare(
                "SELECT name FROM main.sqlite_master WHERE type = 'table'"
                " AND name LIKE 'sqlite\\_stat%' ESCAPE '\\' ORDER BY rowid");
            int step;
            while ((step = sqlite3_step(s.st)) == SQLITE_ROW) statTables.push_back(detail::columnText(s.st, 0));
            if (step != SQLITE_DONE) fail(step);
        }
        for (const std::string& stat : statTables) {
            // One statement serves all the index names of this statistics table: it is bound,
            // stepped to the end and reset for each name.
            Statement s = prepare("SELECT * FROM main." + quoteIdentifier(stat) + " WHERE idx = ?1");
            std::vector<StatRow> rows;
            for (const std::string& name : names_) {
                sqlite3_bind_text(s.st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
                int step;
                while ((step = sqlite3_step(s.st)) == SQLITE_ROW) {
                    // The values SQLite hands out last only until the next step or reset, hence
                    // the duplicates.
                    StatRow row;
                    for (int k = 0; k < sqlite3_column_count(s.st); ++k)
                        row.values.push_back(sqlite3_value_dup(sqlite3_column_value(s.st, k)));
                    rows.push_back(std::move(row));
                }
                if (step != SQLITE_DONE) fail(step);
                sqlite3_reset(s.st);
            }
            // Only tables with at least one row are kept; rebuild() counts the columns from
            // rows.front() and depends on this.
            if (!rows.empty()) stats_.emplace_back(stat, std::move(rows));
        }
        // The drops come last because they delete the statistics rows just copied.
        for (const std::string& name : names_) {
            const int drop =
                sqlite3_exec(h, ("DROP INDEX main." + quoteIdentifier(name)).c_str(), nullptr, nullptr, nullptr);
            if (drop != SQLITE_OK) fail(drop);
        }
    } catch (...) {
        undo();
        throw;
    }
}

IndexesSetAside::~IndexesSetAside() { undo(); }

// Clears open_ first, so a second call, such as the destructor's after a failed rebuild(), does
// nothing. ROLLBACK TO leaves the savepoint itself in place, so RELEASE must follow to remove it.
void IndexesSetAside::undo() noexcept {
    if (!open_) return;
    open_ = false;
    sqlite3* h = db_.handle();
    // When SQLite has already given the transaction up there is nothing left to undo.
    if (h && !sqlite3_get_autocommit(h))
        sqlite3_exec(h, "ROLLBACK TO nelvo_indexes; RELEASE nelvo_indexes", nullptr, nullptr, nullptr);
}

void IndexesSetAside::rebuild() {
    if (!open_) return;
    sqlite3* h = db_.handle();
    // sqlite3_limit returns the former setting, which the guard below restores on return and on a
    // throw alike.
    const int helpersBefore = sqlite3_limit(h, SQLITE_LIMIT_WORKER_THREADS, sortHelpers());
    struct RestoreHelpers {
        sqlite3* h;
        int n;
        ~RestoreHelpers() { sqlite3_limit(h, SQLITE_LIMIT_WORKER_THREADS, n); }
    } restore{h, helpersBefore};
    try {
        auto run = [&](const std::string& sql) {
            const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) detail::fail(db_, rc, table_);
        };
        // Runs in the order the names were read, oldest index first; names_ and sql_ share their
        // positions.
        for (size_t k = 0; k < sql_.size(); ++k)
            detail::runDefinition(h, sql_[k], detail::DefinitionKind::Index, names_[k], table_, db_.name());
        for (const auto& [stat, rows] : stats_) {
            std::string marks;
            // Makes one placeholder per column: three values give "?,?,?".
            for (size_t k = 0; k < rows.front().values.size(); ++k) marks += k ? ",?" : "?";
            Statement s =
                detail::prepare(db_, "INSERT INTO main." + quoteIdentifier(stat) + " VALUES(" + marks + ")", stat);
            int rc = SQLITE_OK;
            for (const StatRow& row : rows) {
                if (rc != SQLITE_OK) break;
                for (size_t k = 0; k < row.values.size(); ++k)
                    sqlite3_bind_value(s.st, static_cast<int>(k + 1), row.values[k]);
                rc = sqlite3_step(s.st);
                // A successful step gives SQLITE_DONE, and the reset turns that into SQLITE_OK for
                // the next row. Any other code stays in rc and ends the loop.
                if (rc == SQLITE_DONE) rc = sqlite3_reset(s.st);
            }
            if (rc != SQLITE_OK) detail::fail(db_, sqlite3_extended_errcode(h), stat);
        }
        run("RELEASE nelvo_indexes");
        // Cleared only after the release has succeeded, so a failing RELEASE still reaches undo()
        // with the savepoint marked open.
        open_ = false;
    } catch (...) {
        undo();
        throw;
    }
}

}  // namespace nelvo::db
