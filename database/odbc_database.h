// The database engine over ODBC: an Access file through an Access driver, or (for the tests of
// this path and access-check) a SQLite file through the SQLite ODBC driver. Database and
// Recordset hand every call to these when their Impl holds an ODBC connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"
#include "database/odbc_connection.h"
#include "database/sql_dialect.h"

namespace nelvo::db::detail {

struct OdbcDatabase {
    std::unique_ptr<odbc::Connection> connection;
    std::unique_ptr<SqlDialect> dialect;
    // The SQLite dialect: SQLite's own SQL (pragmas, sqlite_master) is there to be used.
    bool sqlite = false;
    std::string driver;
    std::string driverPath;  // the file as the driver reads it
    std::string password;    // for a second connection and the carry; never logged or shown
    bool exclusive = false;
    bool readOnly = false;
    int transactionDepth = 0;
    // The driver undid the whole transaction after a failure: nothing more is written as if
    // it still stood.
    bool lost = false;
    std::vector<std::string> tables;
    bool tablesRead = false;
    // Checks values against a field's type with the same functions as SQLite files are
    // checked with (an in-memory database of its own).
    sqlite3* checker = nullptr;
    sqlite3_stmt* unfit = nullptr;

    ~OdbcDatabase();
    // The connect string of this file; as secret as the password.
    std::string connectString() const;
    // A second connection to the same file (the source of a row-by-row carry).
    std::unique_ptr<odbc::Connection> connectAgain() const;
    const std::vector<std::string>& tableList();
    // Fails with ReadOnly, naming `table`, for a file opened read-only.
    void refuseIfReadOnly(std::string_view table) const;
    // Fails when the transaction was undone as a whole (lost).
    void refuseIfLost() const;
    // Undoes the whole transaction after a failure that cannot be undone alone.
    void loseTransaction() noexcept;
    // True when `v` goes into the field `c` as it is (see Database::appendAll).
    bool fits(const Value& v, const odbc::ColumnInfo& c);
};

struct OdbcRecordset {
    std::vector<odbc::ColumnInfo> columns;
    std::unique_ptr<odbc::Cursor> cursor;
    // The unique keys of the table (SQLStatistics), by field positions, and what identifies a
    // row: the primary key, else the first unique index.
    struct Key {
        std::string label;
        std::vector<size_t> fields;
        // How the key compares each field, where the engine tells it (SQLite); empty: as the
        // field itself compares.
        std::vector<std::string> collations;
    };
    bool keysRead = false;
    bool keysComplete = true;  // false when a unique key could not be looked into
    std::vector<Key> keys;
    std::vector<size_t> identity;
    bool remembering = false;
    std::vector<std::vector<Value>> remembered;
};

// The backend's side of Database and Recordset.
struct OdbcBackend {
    // Opens `impl` (name, exclusive, readOnly set) through `driver` with `dialect`; the
    // driver reads the file as `driverPath`.
    static void open(Database::Impl& impl, std::unique_ptr<SqlDialect> dialect, std::string driver,
                     std::string driverPath, std::string_view connect);
    static int tableCount(Database::Impl& d);
    static std::int64_t rowCount(Database::Impl& d, std::string_view table);
    static void openRecordset(Database::Impl& d, Recordset::Impl& r);
    static void begin(Database::Impl& d);
    static void commit(Database::Impl& d);
    static void rollback(Database::Impl& d);
    // Checks that a transaction is open; true when the driver has already given it up, which
    // leaves none open.
    static bool transactionGivenUp(Database::Impl& d, OdbcDatabase& o);
    static std::int64_t appendAll(Database::Impl& d, Database::Impl& from, std::string_view fromTable,
                                  std::string_view toTable);
    static void close(Database::Impl& d);
    static void step(Recordset::Impl& r);
    static void update(Recordset::Impl& r);
    static void rememberRows(Recordset::Impl& r);
    static std::vector<Collision> collisions(Recordset::Impl& r, bool& complete);
    static bool holds(Recordset::Impl& r, const std::vector<Value>& row);
    // The unique keys and the identity of the table of `r`; `complete` false when a key could
    // not be looked into.
    static void readKeys(Recordset::Impl& r, bool& complete);
    // The value of field k of the current row of `r`.
    static const Value& field(const Recordset::Impl& r, int k);
};

// The check of a database through ODBC (see quickCheck): SQLite's own quick check through the
// driver; for Access, every row of `tables` (all tables when empty) read back through the
// driver, any failure to read one a finding. Empty when sound.
std::string odbcQuickCheck(OdbcDatabase& o, std::string_view path, const std::vector<std::string>& tables);

// The failure of something that cannot be known or done through ODBC: `what` says what; the
// database `path` was left as it was.
Failure notThroughOdbc(std::string_view path, std::string_view what);

}  // namespace nelvo::db::detail
