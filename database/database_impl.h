// Internals shared by the database engine's source files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/dao.h"
#include "database/odbc_database.h"

namespace nelvo::db::detail {

// How a column takes a value, from its declared type (SQLite's affinity rules), with
// dates and times, which are stored as text, apart.
enum class Fit : int {
    Anything = 0,  // BLOB affinity or no declared type
    NotBlob = 1,   // TEXT affinity
    Number = 2,    // INTEGER or NUMERIC affinity: numbers, or text that is a number
    DateTime = 3,  // NUMERIC affinity naming DATE or TIME: anything but a blob
    Real = 4,      // REAL affinity: as Number, and every number becomes a real
};
// Whichever the kind, a value that the field would keep only approximately does not fit:
// a number in text with more significant digits than a real holds, or an integer that a
// real cannot hold exactly. (A real turned into text keeps the 15 digits SQLite writes, and
// text turned into a number loses its leading zeros; both are the change of type itself.)

Fit fitOfDeclaredType(const char* declared);

// The column layout of a table as "select *" shows it.
struct Column {
    std::string name;
    std::string declared;
    Fit fit = Fit::Anything;
};

// The SQL text of a string literal: 'it''s'.
std::string quoteLiteral(std::string_view text);

// Registers nelvo_fit(value, fit, table, field), which returns the value when the field
// can hold it and otherwise fails the statement, nelvo_check(…), the same giving 1, and
// nelvo_unfit(value, fit), which is 1 when the field cannot hold the value. The failing field is recorded through `lastUnfit`.
struct UnfitField {
    bool set = false;
    std::string table;
    std::string field;
};
void registerFitFunctions(sqlite3* db, UnfitField* lastUnfit);

// The expression that checks `expr` (already SQL text) for a field of `fit` and gives its value.
std::string fitExpression(const std::string& expr, Fit fit, std::string_view table, std::string_view field);
// The same check, giving 1 (true) instead of the value.
std::string checkExpression(const std::string& expr, Fit fit, std::string_view table, std::string_view field);

// The Failure for a failed SQLite call on `db` while working on `table` of the database at
// `path` (Windows text). `unfit` tells a failed value check apart (and is cleared).
Failure sqliteFailure(sqlite3* db, int rc, std::string_view path, std::string_view table, UnfitField* unfit);
// Throws sqliteFailure(…).
[[noreturn]] void throwSqliteFailure(sqlite3* db, int rc, std::string_view path, std::string_view table,
                                     UnfitField* unfit);

// Throws the Failure for a failed SQLite call on the open database `db`.
[[noreturn]] inline void fail(const Database& db, int rc, std::string_view table = {}) {
    throwSqliteFailure(db.handle(), rc, db.name(), table, nullptr);
}

// A prepared statement, finalized when it goes.
struct Statement {
    sqlite3_stmt* st = nullptr;

    Statement() = default;
    explicit Statement(sqlite3_stmt* prepared) : st(prepared) {}
    Statement(Statement&& other) noexcept : st(other.st) { other.st = nullptr; }
    Statement& operator=(Statement&& other) noexcept {
        std::swap(st, other.st);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(st); }

    // Hands the statement over to a caller that finalizes it.
    sqlite3_stmt* release() noexcept { return std::exchange(st, nullptr); }
};

// Prepares the first statement of `sql` on `db`. On failure throws the Failure for working on
// `table` of the database at `path`. Where `tail` is given it is set to the text after that
// statement.
Statement prepare(sqlite3* db, std::string_view sql, std::string_view path, std::string_view table,
                  UnfitField* unfit = nullptr, const char** tail = nullptr);
// The same on an open database.
inline Statement prepare(const Database& db, std::string_view sql, std::string_view table = {}) {
    return prepare(db.handle(), sql, db.name(), table);
}

// Column k of the statement's row as text; empty for NULL.
inline std::string columnText(sqlite3_stmt* st, int k) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
    return text ? text : "";
}

// True for the result codes that mean the file is not a (sound) database.
inline bool isFormatError(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// True when the file begins with a SQLite database header (an empty file does not).
bool hasSqliteHeader(const std::filesystem::path& file);

// Settings of every connection to a file: the file's schema is outside input, so its views and
// triggers call no function that has side effects (trusted_schema off), and nothing can write
// the schema itself or corrupt the file on purpose (SQLite's defensive mode).
void guardConnection(sqlite3* db);

// What a definition taken from a file's schema must create.
enum class DefinitionKind { Table, Index, Trigger };
// Runs `sql`, definition text as a file's schema holds it, only as what it must be: one
// statement (nothing after it) that creates, in main, the `kind` named `name` of the table
// `table` (for a Table: `table` itself, without a SELECT). Anything else is refused with
// nothing run: a file's schema is outside input, and text after the definition (a COMMIT, an
// ATTACH, a DELETE) is no part of it. Throws Failure naming the database `path` and `table`.
void runDefinition(sqlite3* db, const std::string& sql, DefinitionKind kind, std::string_view name,
                   std::string_view table, std::string_view path);

std::string unrecognizedFormat(std::string_view path);
std::string fileInUse(std::string_view path);
std::string tableNotFound(std::string_view table);

}  // namespace nelvo::db::detail

namespace nelvo::db {

struct Database::Impl {
    sqlite3* db = nullptr;
    // Set instead of `db` for a file opened through ODBC.
    std::unique_ptr<detail::OdbcDatabase> odbc;
    std::string name;  // Windows text, as opened
    std::string nativePath;
    bool exclusive = false;
    bool readOnly = false;
    int transactionDepth = 0;
    detail::UnfitField unfit;
    // Attached source files by native path -> schema name.
    std::map<std::string, std::string> attached;
    std::set<Recordset::Impl*> recordsets;
    // TableDefs, read again whenever the schema changes.
    std::vector<std::string> tables;
    int tablesSchemaVersion = -1;

    ~Impl();
    bool isOpen() const { return db || odbc; }
    void ensureOpen() const;
    Failure transactionLost() const;
    void ensureTransactionIntact() const;
    // Fails with NoTransaction outside a transaction.
    void requireTransaction() const;
    void exec(const char* sql, std::string_view table = {});
    [[noreturn]] void fail(int rc, std::string_view table);
    detail::Statement prepare(std::string_view sql, std::string_view table);
    // The columns of `table` in `schema` ("main" or an attached name); 3078 when missing.
    std::vector<detail::Column> columnsOf(std::string_view schema, std::string_view table);
    bool isEmpty(std::string_view table);
    void closeNoThrow() noexcept;

    // Opening a file, step by step (Workspace::OpenDatabase).
    // Opens the connection to `nativePath` as `readOnly` and `exclusive` say, with the settings
    // of every connection.
    void connect();
    // A failure while opening, told in the terms of the file rather than of SQL.
    Failure openFailure(int rc) const;
    // Reads the whole schema, which proves the file is a sound database (and, in exclusive
    // mode, takes the lock that keeps writers out). True when it has a MSysDbProperties table.
    bool readSchema();
    // Fails with NotValidPassword when the file holds a verifier that the password of
    // `connectString` does not match.
    void checkPassword(std::string_view connectString);
    // In exclusive mode: takes the lock that is then kept until the file is closed.
    void holdExclusively();

    // Appending a table's rows, step by step (Database::appendAll).
    struct AppendSource {
        // Where this connection reads the table: "main", or the name the file is attached as.
        std::string schema = "main";
        // A source read through its own connection instead: its rows.
        detail::Statement ownRows;
        std::vector<detail::Column> columns;
    };
    struct ColumnPairing {
        std::vector<detail::Column> target;       // the new table's columns
        std::vector<const detail::Column*> into;  // the new field of each source field, in source order
        bool inPlace = true;                      // each field keeps its position
        std::string columnList;                   // the SQL list of `into`
    };
    // Where and how the rows of `fromTable` of `from` are read.
    AppendSource sourceFor(Impl& from, std::string_view fromTable);
    // Pairs the source's fields with the new table's columns `target` (pairFields).
    ColumnPairing pairColumns(const AppendSource& source, std::vector<detail::Column> target,
                              std::string_view fromTable);
    // The rows of a source with its own connection, inserted one by one.
    std::int64_t appendRowByRow(Impl& from, AppendSource& source, const ColumnPairing& pairing,
                                std::string_view fromTable, std::string_view toTable);
    // The one INSERT … SELECT that carries the rows of an attached source. A copy of whole
    // records does not look at the values: `unfit` is then the condition of a row of the source
    // (`source`, as this connection names it) holding a value that does not fit, and `checked`
    // is the copy that stops at it.
    struct BulkCopy {
        std::string insert;
        std::string unfit;
        std::string source;
        std::string checked;
    };
    BulkCopy bulkInsert(const AppendSource& source, const ColumnPairing& pairing, std::string_view fromTable,
                        std::string_view toTable);
    // Runs `copy`; returns the rows it added.
    std::int64_t runBulkCopy(Impl& from, const BulkCopy& copy, std::string_view fromTable, std::string_view toTable);
};

struct Recordset::Impl {
    // A value assigned to a field of the row being added. The value stays when the slot
    // is cleared, so that its text buffer serves the next row.
    struct Slot {
        bool set = false;
        Value value;
    };

    Database::Impl* owner = nullptr;  // null once the database is closed
    std::string table;
    // Set for a table of a database opened through ODBC.
    std::unique_ptr<detail::OdbcRecordset> odbc;
    sqlite3_stmt* select = nullptr;
    std::vector<detail::Column> columns;
    bool started = false;  // the first row is read on first use, so a write-only set holds no lock
    bool eof = false;
    bool adding = false;
    std::vector<Slot> slots;
    // INSERT statements by the set of assigned fields ('1' assigned, '0' not).
    std::map<std::string, sqlite3_stmt*> inserts;

    // A unique index or key of the table, as collisions() looks into it.
    struct UniqueKey {
        std::string label;
        std::vector<size_t> fields;  // into `columns`
        std::vector<std::string> collations;
    };
    bool keysRead = false;
    bool keysComplete = true;
    std::vector<UniqueKey> keys;
    std::vector<std::string> defaults;  // each field's default, as SQL text (empty: NULL)
    std::vector<std::string> identity;  // what identifies a row: rowid, or the primary key
    std::string remembered;             // temporary table of the rows rememberRows saw

    ~Impl();
    void release() noexcept;  // finalizes the statements; the set is unusable afterwards
    void ensureUsable() const;
    void ensureStarted();
    void step();
    void clearSlots() noexcept;
    sqlite3_stmt* insertFor(const std::string& key);
    void readKeys();
    // The SQL value of field k of the row being added: a parameter bound by the caller, or
    // the field's default.
    std::string rowValue(size_t k, std::vector<const Value*>& binds) const;
};

}  // namespace nelvo::db
