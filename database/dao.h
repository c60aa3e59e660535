// The database engine over SQLite, in the shape of the Jet/DAO objects the updater uses:
// DBEngine -> Workspace -> Database -> TableDefs / Recordset -> Fields.
// Paths are Windows text (see platform/paths.h). Every failure is a nelvo::Failure whose
// description names the file or table.
#pragma once

#include <cstdint>
#include <memory>
#include <future>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nelvo::db {

namespace detail {
struct OdbcBackend;
struct OdbcDatabase;
}  // namespace detail

// Jet error numbers used in failures.
namespace dberr {
inline constexpr int NotValidPassword = 3031;    // "Not a valid password."
inline constexpr int CouldNotFindFile = 3024;    // "Could not find file '…'."
inline constexpr int FileInUse = 3045;           // "Could not use '…'; file already in use."
inline constexpr int UnrecognizedFormat = 3343;  // "Unrecognized database format '…'."
inline constexpr int DuplicateKey = 3022;        // unique index or primary key collision
inline constexpr int NullNotAllowed = 3314;
inline constexpr int ConversionError = 3421;  // "Data type conversion error."
inline constexpr int ItemNotFound = 3265;     // "Item not found in this collection."
inline constexpr int TableNotFound = 3078;
inline constexpr int DiskFull = 3035;  // "System resource exceeded." / disk full
inline constexpr int Generic = 3000;
inline constexpr int NoAddNew = 3020;         // "Update or CancelUpdate without AddNew or Edit."
inline constexpr int NoCurrentRecord = 3021;  // "No current record."
inline constexpr int ReadOnly = 3027;         // "Cannot update. Database or object is read-only."
inline constexpr int NoTransaction = 3034;    // commit or rollback without a transaction
inline constexpr int Locked = 3218;           // "Could not update; currently locked."
inline constexpr int ValidationRule = 3317;   // a CHECK constraint refused the row
inline constexpr int ObjectInvalid = 3420;    // "Object invalid or no longer set."
}  // namespace dberr

struct Blob {
    std::vector<unsigned char> bytes;
    bool operator==(const Blob&) const = default;
};
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// Connect string: "MS Access;PWD=<password>"; other ";"-separated parts are ignored.
// Returns the password part (empty when none).
std::string passwordOf(std::string_view connect);

// The stored verifier of a password: "pbkdf2_sha256$<iterations>$<salt>$<base64 hash>".
std::string makePasswordVerifier(std::string_view password, int iterations = 10000);
bool checkPasswordVerifier(std::string_view password, std::string_view verifier);
// Protects a database file with a password (writes or replaces the verifier row); an empty
// password removes the protection. Fails like OpenDatabase for a missing or foreign file.
// Used by tests and the demo; the updater itself never changes passwords.
void setDatabasePassword(std::string_view path, std::string_view password);

// Quotes a table name as an SQL identifier: "a""b".
std::string quoteIdentifier(std::string_view name);

// Where the fields of an installed table go in a new table: for each name of `from`, the
// index of its field in `to`. Fields of the same name pair, ASCII letter case aside; then a
// field left over takes the new field at its own position when that one is left over too
// (a field renamed in place). A new field left over gets its default. Fails with
// ItemNotFound, naming `table` and the field, when an installed field finds no place.
std::vector<int> pairFields(const std::vector<std::string>& from, const std::vector<std::string>& to,
                            std::string_view table);

class Database;

// A row already in a table that a row being added collides with under a unique index or key.
struct Collision {
    std::string key;          // the index and its fields: "ByCode (Code)", "primary key (Id)"
    std::vector<Value> row;   // what identifies the row met (its row id, or its primary key)
    bool remembered = false;  // the row was there when rememberRows was called
};

// A forward set of rows of one table; on the write side it appends rows.
class Recordset {
public:
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;

    bool EOF_() const;  // true past the last row
    void MoveNext();
    int fieldCount() const;                     // number of fields (the table's columns)
    const std::string& fieldName(int k) const;  // throws ItemNotFound when k >= fieldCount()
    Value field(int k) const;                   // value of field k of the current row
    const std::string& table() const;

    void AddNew();                         // begins a new row: every field unset (engine default)
    void setField(int k, const Value& v);  // throws ItemNotFound when k >= fieldCount()
    void Update();                         // stores the row begun by AddNew

    // Copies field k of the current row of `from` into field k of the row begun here,
    // without converting the value (the fast path of a positional copy).
    void setFieldFrom(int k, const Recordset& from, int fromK);

    // Notes which rows the table holds now, so that collisions() can tell them from rows
    // added later. The note lives as long as the set.
    void rememberRows();
    // Every row already in the table that the row begun here collides with, one for each
    // unique index or key it breaks. `complete` is false when a unique index could not be
    // looked into (one over an expression or with a condition); a collision there is missing.
    std::vector<Collision> collisions(bool& complete);
    // True when the table's row `row` (as a Collision names it) holds the values of the
    // fields set on the row begun here, compared as the table compares them.
    bool holds(const std::vector<Value>& row);

private:
    friend class Database;
    friend struct detail::OdbcBackend;
    struct Impl;
    explicit Recordset(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A database and its recordsets may move between threads but serve one at a time.
class Database {
public:
    ~Database();  // closes without throwing; a pending transaction is rolled back
    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;

    const std::string& name() const;  // the path it was opened with

    // TableDefs: all tables in sqlite_master order, without SQLite's own sqlite_* tables
    // (MSys* tables included).
    int tableCount() const;
    std::string tableName(int i) const;  // throws ItemNotFound for a bad index
    std::int64_t rowCount(std::string_view table) const;
    // The rows of each of `tables`, counted as rowCount counts them. A SQLite file is counted on a
    // connection and a thread of their own, so that this connection may go on reading meanwhile;
    // it must hold no uncommitted change. Through ODBC the rows are counted when get() is called.
    std::future<std::vector<std::int64_t>> rowCountsApart(std::vector<std::string> tables) const;

    // The set "select * from " + quoted `table`: all rows and all fields in column order.
    Recordset OpenRecordset(std::string_view table);

    // One transaction over many row appends (for a private file); Commit writes it.
    // Nested calls nest. A failing Update or appendAll undoes only its own rows and the
    // transaction goes on. CommitTrans fails when SQLite had to give the transaction up
    // (e.g. the disk became full), so lost rows never pass for saved.
    void BeginTrans();
    void CommitTrans();
    void Rollback();

    // The file is nobody else's until the caller swaps it in: writes skip the disk syncs
    // and keep the rollback journal in memory. The caller flushes the file
    // (platform::flushFile) after Close and before anyone else uses it. Call it before
    // BeginTrans: SQLite keeps the journal mode of a running transaction.
    void setPrivate();

    // Appends every row of `fromTable` in `from` to `toTable` here with one
    // INSERT … SELECT, its fields placed by pairFields, with the same value checks as
    // Update. All or nothing: on any failure nothing is appended and a Failure is thrown.
    // `from` may be this database. Fails with ItemNotFound when a field of `fromTable` finds
    // no place. Returns the number of rows appended.
    std::int64_t appendAll(Database& from, std::string_view fromTable, std::string_view toTable);

    // SQLite's quick check of the whole file: empty when it is sound, else its findings
    // (db::quickCheck in database/quick_check.h checks part of it).
    std::string quickCheck();

    // Closes; later calls fail. Pending transaction is committed.
    void Close();
    bool isOpen() const;
    // The SQLite connection; null for a database opened through ODBC.
    sqlite3* handle() const;
    // The ODBC connection and dialect of a database opened through ODBC; else null.
    detail::OdbcDatabase* odbc() const;

private:
    friend class Workspace;
    friend class Recordset;
    friend struct detail::OdbcBackend;
    struct Impl;
    explicit Database(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class Workspace {
public:
    // Opens a database file, shared (not exclusive) or exclusive, read-write or read-only,
    // with a connect string. Fails when the file is missing (CouldNotFindFile), not a
    // database (UnrecognizedFormat), locked (FileInUse) or the password does not match the
    // stored verifier (NotValidPassword, "Not a valid password."). A file without a verifier
    // opens whatever the password.
    // Which engine serves a file is told by its first bytes, never by its name; an Access
    // file is opened through ODBC with the driver of setAccessDriver.
    Database OpenDatabase(std::string_view name, bool exclusive, bool readOnly, std::string_view connect);

    // AccessDriver=: the ODBC driver for Access files; empty: the first installed Access driver.
    void setAccessDriver(std::string driver) { accessDriver_ = std::move(driver); }
    const std::string& accessDriver() const { return accessDriver_; }

    // SQLite files through ODBC, with the SQLite dialect and the ODBC driver `driver` (on Linux
    // "SQLite3" of libsqliteodbc), as Access files are opened: the ODBC backend proven on
    // files that can be made here. Empty: SQLite natively. In builds made for testing an
    // empty setting takes the environment variable NELVO_TEST_ODBC_SQLITE; the shipped build
    // ignores the variable.
    void setSqliteThroughOdbc(std::string driver) { sqliteThroughOdbc_ = std::move(driver); }
    // The driver SQLite files are opened through; empty: natively.
    std::string sqliteThroughOdbc() const;

private:
    std::string accessDriver_;
    std::string sqliteThroughOdbc_;
};

class DBEngine {
public:
    // Workspaces(0).
    Workspace& defaultWorkspace() { return workspace_; }

private:
    Workspace workspace_;
};

}  // namespace nelvo::db
