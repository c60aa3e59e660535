// The ODBC connection against real SQLite files through the SQLite ODBC driver
// (libsqliteodbc, registered as "SQLite3"): bound values, transactions, the catalogue, the
// driver's errors as the engine's numbers, and the SQLite dialect's carry and counter run for
// real.
#ifdef _WIN32
#include <windows.h>
#endif
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "database/odbc_connection.h"
#include "database/odbc_drivers.h"
#include "database/sql_dialect.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

namespace fs = std::filesystem;
using db::Value;
using db::odbc::Connection;

// The same name is looked up among the registered drivers and put into the connection string, so
// the two cannot drift apart.
constexpr const char* kDriver = "SQLite3";
const db::SqliteOdbcDialect kSqlite;

class OdbcConnection : public DatabaseTest {
protected:
    // A skip in SetUp keeps the test body from running, so a machine without the driver reports
    // skipped tests rather than failed connections.
    void SetUp() override {
        // The SQLite driver turns names in the W calls into its UTF-8 by the locale.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        const std::vector<std::string> drivers = db::installedOdbcDrivers();
        if (std::find(drivers.begin(), drivers.end(), kDriver) == drivers.end())
            GTEST_SKIP() << "the SQLite ODBC driver (" << kDriver << ") is not registered with the driver manager";
#ifdef _WIN32
        // Wine's kernel32 exports this function and Windows' own does not, which tells the two
        // apart at run time.
        if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"))
            GTEST_SKIP() << "the SQLite ODBC driver of a Windows test machine is Wine's host's alone";
#endif
    }
    // The driver reads paths verbatim: give it the host's own (under Wine, odbc32 hands the
    // calls to the host's unixODBC).
    std::string host(const std::string& win) {
#ifdef _WIN32
        using UnixName = char*(__cdecl*)(const wchar_t*);
        const auto unixName = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (!unixName) return platform::utf8Of(native(win));
        // The returned string is allocated on the process heap and belongs to the caller. It is
        // copied into path before HeapFree releases it, and a null result becomes an empty path.
        char* name = unixName(native(win).wstring().c_str());
        const std::string path = name ? name : "";
        if (name) HeapFree(GetProcessHeap(), 0, name);
        return path;
#else
        return platform::utf8Of(native(win));
#endif
    }
    // The driver gets the host's path inside the connection string, while the Windows path goes
    // along separately as the second argument.
    Connection connect(const std::string& win) {
        return Connection(kSqlite.connectString(kDriver, host(win), ""), win);
    }
    // The callback sees each row by reference, so push_back copies it and the collected rows can
    // be used after the query has ended.
    std::vector<std::vector<Value>> all(Connection& c, const std::string& sql, std::vector<std::string> params = {}) {
        std::vector<std::vector<Value>> rows;
        c.query({sql, std::move(params)}, [&](const std::vector<Value>& r) { rows.push_back(r); });
        return rows;
    }
};

// One customer, Id 1 with code 'A1', is already there. The tests rely on it: for reading past it,
// for a duplicate key and as the first row of an expected list.
const char* const kSchema =
    "CREATE TABLE Customers(Id INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT NOT NULL, Code TEXT, Balance REAL, "
    "Photo BLOB);"
    "CREATE UNIQUE INDEX ByCode ON Customers(Code);"
    "CREATE INDEX ByNameBalance ON Customers(Name, Balance);"
    "CREATE TABLE [לקוחות ישנים](שם TEXT);"
    "INSERT INTO Customers(Name, Code, Balance) VALUES('משה כהן', 'A1', 10.5);";

TEST_F(OdbcConnection, ValuesTravelAsBoundParametersAndComeBackExactly) {
    const std::string win = make("C:\\data\\a.mdb", kSchema);
    Connection c = connect(win);
    // Text that would change a statement if it were put into SQL; Hebrew; a long memo; bytes
    // with a zero; NULL; integers beyond 32 bits.
    const std::string hostile = "x'); DROP TABLE Customers; --";
    const std::string memo(3000, 'm');
    // Zero bytes at the start and at the end show whether the length is carried along: treated as
    // text, the value would be empty.
    const db::Blob bytes{{0x00, 0xFF, 0x10, 0x00}};
    struct Row {
        Value name, code, balance, photo;
    };
    const Row added[] = {
        {hostile, std::string("B2"), 1.25, std::monostate{}},
        {std::string("שלום עולם \"ציטוט\""), std::monostate{}, std::int64_t{5000000000}, bytes},
        {memo, std::string("קוד"), -0.5, db::Blob{{0x7E}}},
    };
    for (const Row& r : added)
        EXPECT_EQ(1, c.execute("INSERT INTO Customers(Name, Code, Balance, Photo) VALUES(?, ?, ?, ?)",
                               {r.name, r.code, r.balance, r.photo}));
    // The parameter is the text "1", but SQLite converts it to a number when comparing it with an
    // INTEGER column. The row from the schema is left out and the three added ones come back in
    // the order of insertion.
    const auto back = all(c, "SELECT Name, Code, Balance, Photo FROM Customers WHERE Id > ? ORDER BY Id", {"1"});
    ASSERT_EQ(3u, back.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(added[i].name, back[i][0]);
        EXPECT_EQ(added[i].code, back[i][1]);
        EXPECT_EQ(added[i].photo, back[i][3]);
    }
    // Balance is left out of the loop because the column is REAL: the integer 5000000000 bound for
    // the second row is stored as a floating-point number and need not come back as the integer it
    // was.
    EXPECT_EQ(Value{1.25}, back[0][2]);
    // The file as SQLite itself reads it: the same rows, the table still there.
    EXPECT_EQ((std::vector<std::string>{"null|", "null|", "blob|00FF1000", "blob|7E"}),
              rows(win, "SELECT typeof(Photo), hex(Photo) FROM Customers ORDER BY Id"));
    EXPECT_EQ((std::vector<std::string>{"משה כהן|A1", hostile + "|B2", "שלום עולם \"ציטוט\"|<null>", memo + "|קוד"}),
              rows(win, "SELECT Name, Code FROM Customers ORDER BY Id"));
}

TEST_F(OdbcConnection, TheStructureComesFromTheCatalogue) {
    const std::string win = make("C:\\data\\a.mdb", kSchema);
    Connection c = connect(win);
    std::vector<std::string> tables = c.tables();
    // AUTOINCREMENT makes SQLite keep a table of its own, sqlite_sequence. Filtering with the
    // dialect's own rule makes the comparison hold whether or not the driver lists it.
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const std::string& t) { return kSqlite.isSystemTable(t); }),
                 tables.end());
    EXPECT_EQ((std::vector<std::string>{"Customers", "לקוחות ישנים"}), tables);

    std::vector<std::string> names;
    for (const db::odbc::ColumnInfo& col : c.columns("Customers")) names.push_back(col.name);
    EXPECT_EQ((std::vector<std::string>{"Id", "Name", "Code", "Balance", "Photo"}), names);
    // Position 1 is Name, the column declared NOT NULL; the list checked just before fixes that
    // order.
    EXPECT_FALSE(c.columns("Customers")[1].nullable);
    EXPECT_EQ("שם", c.columns("לקוחות ישנים").at(0).name);

    EXPECT_EQ(std::vector<std::string>{"Id"}, c.primaryKey("Customers"));
    std::vector<std::string> indexes;
    for (const db::odbc::IndexInfo& i : c.indexes("Customers")) {
        // Turns an index into one line, with its fields in key order: "ByNameBalance
        // Name,Balance", or "ByCode unique Code" for a unique one. The two are then searched for,
        // so further indexes the driver may report do not matter.
        std::string fields;
        for (const std::string& f : i.fields) fields += (fields.empty() ? "" : ",") + f;
        indexes.push_back(i.name + (i.unique ? " unique " : " ") + fields);
    }
    std::sort(indexes.begin(), indexes.end());
    EXPECT_NE(indexes.end(), std::find(indexes.begin(), indexes.end(), "ByCode unique Code"));
    EXPECT_NE(indexes.end(), std::find(indexes.begin(), indexes.end(), "ByNameBalance Name,Balance"));
    // An unknown table has to be an error; an empty list of columns could be taken for a table
    // without any.
    EXPECT_EQ(db::dberr::TableNotFound, failureOf([&] { c.columns("Nothing"); }).number());
}

TEST_F(OdbcConnection, ATransactionIsKeptOrUndoneWhole) {
    const std::string win = make("C:\\data\\a.mdb", kSchema);
    Connection c = connect(win);
    ASSERT_TRUE(c.supportsTransactions());
    c.begin();
    c.execute("INSERT INTO Customers(Name) VALUES(?)", {std::string("undone")});
    c.rollback();
    // A second transaction on the same connection shows that rollback really ended the first. The
    // rows are then read past the ODBC connection, so only what was committed can appear.
    c.begin();
    c.execute("INSERT INTO Customers(Name) VALUES(?)", {std::string("kept")});
    c.commit();
    EXPECT_EQ((std::vector<std::string>{"משה כהן", "kept"}), rows(win, "SELECT Name FROM Customers ORDER BY Id"));
}

TEST_F(OdbcConnection, DriverErrorsBecomeTheEngineNumbers) {
    const std::string win = make("C:\\data\\a.mdb", kSchema);
    // 4096 letters do not start with SQLite's file header, so the file exists and can be opened
    // but is not a database.
    prefix.write(native("C:\\data\\text.mdb"), std::string(4096, 'x'));
    Connection c = connect(win);
    struct Case {
        const char* what;
        std::function<void()> run;
        int number;
    };
    // Each insert breaks one rule only: 'A1' is taken but the name is given, while 'Z9' is free
    // and the name is missing. Both run on the same connection, so the first error must not keep
    // the second statement from running.
    const Case cases[] = {
        {"a key already there",
         [&] {
             c.execute("INSERT INTO Customers(Code, Name) VALUES(?, ?)", {std::string("A1"), std::string("x")});
         },
         db::dberr::DuplicateKey},
        {"a required field left empty",
         [&] { c.execute("INSERT INTO Customers(Code) VALUES(?)", {std::string("Z9")}); }, db::dberr::NullNotAllowed},
        {"a driver that is not installed",
         [&] { Connection(kSqlite.connectString("Nelvo No Such Driver", host(win), ""), win); },
         db::dberr::NoInstallableIsam},
        {"a file that is no database",
         [&] {
             // SQLite reads a file at first use rather than on opening it, so connecting may well
             // succeed. The calls after it force a read, and the failure may come from any of the
             // three.
             Connection t = connect("C:\\data\\text.mdb");
             t.tables();
             t.columns("x");
         },
         db::dberr::UnrecognizedFormat},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Failure f = failureOf(k.run);
        EXPECT_EQ(k.number, f.number()) << f.description();
    }
}

TEST_F(OdbcConnection, TheSqliteDialectsCarryAndCounterRunThroughTheDriver) {
    // The apostrophe in the file name tests the quoting, since the path becomes part of the SQL
    // that attaches the file. The two tables also differ in the case of their names.
    const std::string from = make("C:\\data\\old'one.mdb",
                                  "CREATE TABLE Orders(Id INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT);"
                                  "INSERT INTO Orders(Id, Name) VALUES(3, 'שלוש'), (40, 'ארבעים');");
    // Deleting the row leaves the AUTOINCREMENT counter at 100. The Note column has no counterpart
    // in the old table, so it must be NULL in the carried rows.
    const std::string to = make("C:\\data\\new.mdb",
                                "CREATE TABLE ORDERS(Id INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Note TEXT);"
                                "INSERT INTO ORDERS(Id, Name) VALUES(100, 'delivered'); DELETE FROM ORDERS;");
    Connection c = connect(to);
    // SQLite attaches a file only outside a transaction.
    for (const db::SqlStatement& s :
         kSqlite.bulkCarry("ORDERS", {"Id", "Name"}, "Orders", {"Id", "Name"}, host(from), ""))
        c.execute(s);
    // The counter is set after the carry, whose rows bring their own Ids 3 and 40. The value given
    // is the next Id itself: the insert below must get 500, not 101 as the old counter would give,
    // nor 501.
    for (const db::SqlStatement& s : kSqlite.counterFrom("ORDERS", "Id", 500)) c.execute(s);
    c.execute("INSERT INTO ORDERS(Name) VALUES(?)", {std::string("next")});
    EXPECT_EQ((std::vector<std::string>{"3|שלוש|<null>", "40|ארבעים|<null>", "500|next|<null>"}),
              rows(to, "SELECT * FROM ORDERS ORDER BY Id"));
}

}  // namespace
}  // namespace nelvo::test
