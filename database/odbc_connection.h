// One connection to a database through ODBC (unixODBC, or odbc32 on Windows), with the W API:
// statements with every value bound as a parameter, transactions, the structure from the
// driver's catalogue calls, and the driver's errors as the engine's failure numbers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"
#include "database/sql_dialect.h"

namespace nelvo::db::odbc {

struct ColumnInfo {
    std::string name;
    int sqlType = 0;       // SQL_INTEGER, SQL_WVARCHAR, …
    std::string typeName;  // as the driver names it
    long long size = 0;    // COLUMN_SIZE
    bool nullable = true;
};

struct IndexInfo {
    std::string name;
    bool unique = false;
    std::vector<std::string> fields;  // in the index's order
};

class Cursor;

class Connection {
public:
    // Connects with `connect`. `file` names the database in failures; `secret` (the password)
    // is cut out of every text that comes from the driver. The connect string itself is
    // never logged or shown. Fails with the engine's numbers: 3031 wrong password, 3343 not
    // a database, 3045 in use, 3024 missing, 3170 no such driver.
    Connection(std::string_view connect, std::string file, std::string secret = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement, its parameters bound as text. Returns the rows it changed (-1 when
    // the driver does not say).
    long long execute(const SqlStatement& statement);
    // Runs one statement with values bound by type: integers, reals, text (SQL_C_WCHAR),
    // bytes, and NULL.
    long long execute(std::string_view sql, const std::vector<Value>& values, std::string_view table = {});
    // Runs a query and calls `row` for each row in order, with the values of its fields.
    void query(const SqlStatement& statement, const std::function<void(const std::vector<Value>&)>& row);
    // The same with values bound by type (as execute), failures naming `table`.
    void query(std::string_view sql, const std::vector<Value>& values, std::string_view table,
               const std::function<void(const std::vector<Value>&)>& row);
    // A query whose rows are read one at a time (Cursor::next); it keeps a statement of this
    // connection open until it goes.
    std::unique_ptr<Cursor> open(const SqlStatement& statement, std::string_view table);
    // The field names of a query's result, without reading its rows.
    std::vector<std::string> resultColumns(const SqlStatement& statement);

    // A transaction where the driver offers one; supportsTransactions() says which.
    bool supportsTransactions() const { return transactions_; }
    void begin();
    void commit();
    void rollback();

    // The tables (TABLE_TYPE "TABLE", not views or the engine's "SYSTEM TABLE"s), in the
    // driver's order.
    std::vector<std::string> tables();
    std::vector<ColumnInfo> columns(std::string_view table);
    // Every index the driver reports for `table` (SQLStatistics), the primary key included.
    std::vector<IndexInfo> indexes(std::string_view table);
    std::vector<std::string> primaryKey(std::string_view table);

    const std::string& file() const { return file_; }

private:
    struct Handles;
    std::unique_ptr<Handles> h_;
    std::string file_;
    std::string secret_;
    bool transactions_ = false;
    bool inTransaction_ = false;
};

// The rows of one query, read forward. Values come by the column's type as the driver
// describes it (see Connection::query).
class Cursor {
public:
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    // Reads the next row; false past the last one.
    bool next();
    const std::vector<Value>& row() const { return row_; }
    const std::vector<std::string>& columns() const { return columns_; }

private:
    friend class Connection;
    struct State;
    explicit Cursor(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
    std::vector<Value> row_;
    std::vector<std::string> columns_;
};

// The engine's failure for an ODBC diagnostic: its SQLSTATE, the driver's native error and
// message (the password already cut out), about `file` and `table`.
Failure failureOf(std::string_view state, long nativeError, const std::string& message, std::string_view file,
                  std::string_view table);

}  // namespace nelvo::db::odbc
