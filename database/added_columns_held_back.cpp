#include "database/added_columns_held_back.h"

#include <algorithm>

#include "database/database_impl.h"
#include "database/schema_rules.h"

namespace nelvo::db {

namespace {

using detail::fail;
using detail::prepare;
using detail::Statement;

// Rows of text columns of a query with the table's name as its one parameter.
std::vector<std::vector<std::string>> rowsOf(Database& db, const std::string& sql, std::string_view table) {
    Statement s = prepare(db, sql, table);
    sqlite3_bind_text(s.st, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int k = 0; k < sqlite3_column_count(s.st); ++k) row.push_back(detail::columnText(s.st, k));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail(db, rc, table);
    return rows;
}

std::string tableText(Database& db, std::string_view table) {
    const auto rows = rowsOf(db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1", table);
    return rows.empty() ? std::string() : rows.front().front();
}

const char* const kIndexesOf =
    "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
    " AND tbl_name = ?1 COLLATE NOCASE ORDER BY rowid";

// The column definitions that the delivered text adds to the installed one, where that is
// all it adds: delivered = installed up to the end of its last column, ", ", the added
// definitions, and the rest of the installed text. Empty otherwise.
std::vector<std::string> addedColumns(const std::string& installed, const std::string& delivered) {
    if (installed.rfind("CREATE TABLE ", 0) != 0 || delivered.size() <= installed.size()) return {};
    const size_t prefix =
        std::mismatch(installed.begin(), installed.end(), delivered.begin()).first - installed.begin();
    const size_t suffix =
        std::min<size_t>(installed.size() - prefix,
                         std::mismatch(installed.rbegin(), installed.rend(), delivered.rbegin()).first -
                             installed.rbegin());
    if (prefix + suffix != installed.size()) return {};
    std::string middle = delivered.substr(prefix, delivered.size() - installed.size());
    // Where the installed text goes on with ", " the added text may be found one comma on.
    if (middle.rfind(", ", 0) == 0)
        middle.erase(0, 2);
    else if (middle.size() > 2 && middle.compare(middle.size() - 2, 2, ", ") == 0)
        middle.erase(middle.size() - 2);
    else
        return {};
    // Split at the commas outside parentheses and quotes.
    std::vector<std::string> columns;
    std::string current;
    int depth = 0;
    char quote = 0;
    for (char c : middle) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            columns.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    columns.push_back(current);
    for (std::string& column : columns) {
        const size_t first = column.find_first_not_of(' ');
        if (first == std::string::npos) return {};
        column = column.substr(first, column.find_last_not_of(' ') - first + 1);
    }
    return columns;
}

bool hasStatistics(Database& db, std::string_view table) {
    for (const auto& stat : rowsOf(db,
                                   "SELECT name FROM main.sqlite_master WHERE type = 'table'"
                                   " AND name LIKE 'sqlite\\_stat%' ESCAPE '\\' AND ?1 IS NOT NULL",
                                   table)) {
        if (!rowsOf(db, "SELECT 1 FROM main." + quoteIdentifier(stat[0]) + " WHERE tbl = ?1 COLLATE NOCASE LIMIT 1",
                    table)
                 .empty())
            return true;
    }
    return false;
}

}  // namespace

AddedColumnsHeldBack::AddedColumnsHeldBack(Database& db, std::string_view table, Database& from,
                                           std::string_view fromTable)
    : db_(db), table_(table) {
    // Through ODBC the table's definition is not there as text: the rows go in as they are.
    if (db.isOpen() && from.isOpen() && (db.odbc() || from.odbc())) return;
    if (!db.handle() || !from.handle())
        throw Failure(dberr::ObjectInvalid, "Object invalid or no longer set: the database '" +
                                                (db.handle() ? from.name() : db.name()) + "' is closed.");
    delivered_ = tableText(db, table);
    installed_ = tableText(from, fromTable);
    added_ = addedColumns(installed_, delivered_);
    if (added_.empty() || sqlite3_get_autocommit(db.handle())) return;
    if (!rowsOf(db, "SELECT 1 FROM main." + quoteIdentifier(table) + " LIMIT 1", table).empty()) return;
    if (hasAutoincrement(db, table) || hasStatistics(db, table)) return;
    // Dropping the table for a while would take its triggers with it.
    if (!rowsOf(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE", table)
             .empty())
        return;

    const auto installedIndexes = rowsOf(from, kIndexesOf, fromTable);
    for (const auto& row : rowsOf(db, kIndexesOf, table)) {
        indexes_.push_back({row[0], row[1]});
        early_.push_back(std::find(installedIndexes.begin(), installedIndexes.end(), row) != installedIndexes.end());
    }

    // Some columns SQLite adds to an empty table only; the trial holds one installed record.
    Statement sample = prepare(from, "SELECT * FROM main." + quoteIdentifier(fromTable) + " LIMIT 1", fromTable);
    int rc = sqlite3_step(sample.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(from, rc, fromTable);
    const bool hasSample = rc == SQLITE_ROW;

    exec("SAVEPOINT nelvo_columns");
    open_ = true;
    // A trial: whatever SQLite refuses, or any word that would come out otherwise than
    // delivered, leaves the table as it is.
    bool exact = false;
    try {
        exec("SAVEPOINT nelvo_columns_trial");
        standIn();
        if (hasSample) {
            std::string marks;
            for (int k = 0; k < sqlite3_column_count(sample.st); ++k) marks += k ? ",?" : "?";
            Statement insert =
                prepare(db, "INSERT INTO main." + quoteIdentifier(table) + " VALUES(" + marks + ")", table);
            for (int k = 0; k < sqlite3_column_count(sample.st); ++k)
                sqlite3_bind_value(insert.st, k + 1, sqlite3_column_value(sample.st, k));
            if (sqlite3_step(insert.st) != SQLITE_DONE) fail(db, sqlite3_extended_errcode(db.handle()), table);
        }
        exact = addBack();
    } catch (const Failure&) {
        exact = false;
    }
    if (!sqlite3_get_autocommit(db.handle()))
        sqlite3_exec(db.handle(), "ROLLBACK TO nelvo_columns_trial; RELEASE nelvo_columns_trial", nullptr, nullptr,
                     nullptr);
    try {
        if (!exact) {
            open_ = false;
            exec("RELEASE nelvo_columns");
            return;
        }
        standIn();
    } catch (...) {
        undo();
        throw;
    }
}

AddedColumnsHeldBack::~AddedColumnsHeldBack() { undo(); }

void AddedColumnsHeldBack::exec(const std::string& sql) {
    // One statement only: the texts come from the files, and a statement hidden after the
    // first one is no part of any table's definition.
    const char* tail = nullptr;
    sqlite3* h = db_.handle();
    Statement s = detail::prepare(h, sql, db_.name(), table_, nullptr, &tail);
    if (!s.st || (tail && std::string_view(tail).find_first_not_of(" \t\r\n") != std::string_view::npos))
        throw Failure(dberr::Generic,
                      "Table '" + table_ + "' of '" + db_.name() + "' has a definition that is not one statement.");
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db_, sqlite3_extended_errcode(h), table_);
}

void AddedColumnsHeldBack::standIn() {
    exec("DROP TABLE main." + quoteIdentifier(table_));
    detail::runDefinition(db_.handle(), installed_, detail::DefinitionKind::Table, table_, table_, db_.name());
    for (size_t k = 0; k < indexes_.size(); ++k)
        if (early_[k]) runIndex(k);
}

void AddedColumnsHeldBack::runIndex(size_t k) {
    detail::runDefinition(db_.handle(), indexes_[k].sql, detail::DefinitionKind::Index, indexes_[k].name, table_,
                          db_.name());
}

bool AddedColumnsHeldBack::addBack() {
    for (const std::string& column : added_)
        exec("ALTER TABLE main." + quoteIdentifier(table_) + " ADD COLUMN " + column);
    for (size_t k = 0; k < indexes_.size(); ++k)
        if (!early_[k]) runIndex(k);
    if (tableText(db_, table_) != delivered_) return false;
    std::vector<std::vector<std::string>> wanted, now = rowsOf(db_, kIndexesOf, table_);
    for (const Index& index : indexes_) wanted.push_back({index.name, index.sql});
    std::sort(wanted.begin(), wanted.end());
    std::sort(now.begin(), now.end());
    return wanted == now;
}

void AddedColumnsHeldBack::finish() {
    if (!open_) return;
    try {
        if (!addBack())
            throw Failure(dberr::Generic, "Table '" + table_ + "' of '" + db_.name() +
                                              "' did not come out as its new structure defines it.");
        exec("RELEASE nelvo_columns");
        open_ = false;
    } catch (...) {
        undo();
        throw;
    }
}

void AddedColumnsHeldBack::undo() noexcept {
    if (!open_) return;
    open_ = false;
    sqlite3* h = db_.handle();
    if (h && !sqlite3_get_autocommit(h))
        sqlite3_exec(h, "ROLLBACK TO nelvo_columns; RELEASE nelvo_columns", nullptr, nullptr, nullptr);
}

}  // namespace nelvo::db
