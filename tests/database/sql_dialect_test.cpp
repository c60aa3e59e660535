// The statements of the Access dialect (and of SQLite through ODBC) as exact text: what a
// driver is sent is fixed here, character for character.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/sql_dialect.h"
#include "failure_of.h"

namespace nelvo::test {
namespace {

using db::FieldType;
using db::SqlStatement;
using Statements = std::vector<SqlStatement>;

// Calls the two dialect objects and compares the SQL, type names and connect strings they return
// with fixed text; no database is opened. Both objects are constant and shared by all the tests
// here. Statements come back as a list of SQL texts with bound parameters, in the order they must
// run. The tests are tables of cases whose lambdas are called inside the loop, so that a failure
// is reported with the case's description. Input that a dialect cannot express exactly has to
// throw a Failure with a given number and message.
const db::AccessDialect kAccess;
const db::SqliteOdbcDialect kSqlite;

// Unwraps a result that should be one statement with no bound values. The EXPECT checks do not
// stop the test, so an empty list is handled by returning "" instead of calling front() on it.
std::string one(const Statements& s) {
    EXPECT_EQ(1u, s.size());
    EXPECT_TRUE(s.empty() || s.front().parameters.empty());
    return s.empty() ? "" : s.front().sql;
}

TEST(SqlDialect, StatementsAsExactText) {
    struct Case {
        const char* what;
        // Called in the loop and not while the table is built, so each call runs under its own
        // trace.
        std::function<std::string()> make;
        std::string expected;
    };
    // TEXT without a size becomes TEXT(255), the longest allowed. For SQLite the AutoNumber type
    // already contains PRIMARY KEY, so whoever builds a CREATE TABLE from it must not add a second
    // key clause.
    const Case cases[] = {
        // Names.
        {"plain name", [] { return kAccess.name("Orders"); }, "[Orders]"},
        {"name with a space", [] { return kAccess.name("Order Lines"); }, "[Order Lines]"},
        {"name with quotes", [] { return kAccess.name("it's \"x\""); }, "[it's \"x\"]"},
        {"Hebrew name", [] { return kAccess.name("לקוחות"); }, "[לקוחות]"},
        {"SQLite: quotes doubled", [] { return kSqlite.name("a\"b"); }, "\"a\"\"b\""},
        {"SQLite: brackets are plain", [] { return kSqlite.name("[x]"); }, "\"[x]\""},
        {"SQLite: Hebrew name", [] { return kSqlite.name("לקוחות"); }, "\"לקוחות\""},
        // Types.
        {"Text", [] { return kAccess.typeName(FieldType::Text, 50); }, "TEXT(50)"},
        {"Text, longest", [] { return kAccess.typeName(FieldType::Text); }, "TEXT(255)"},
        {"Memo", [] { return kAccess.typeName(FieldType::Memo); }, "MEMO"},
        {"Byte", [] { return kAccess.typeName(FieldType::Byte); }, "BYTE"},
        {"Integer", [] { return kAccess.typeName(FieldType::Integer); }, "SHORT"},
        {"Long", [] { return kAccess.typeName(FieldType::Long); }, "LONG"},
        {"Single", [] { return kAccess.typeName(FieldType::Single); }, "SINGLE"},
        {"Double", [] { return kAccess.typeName(FieldType::Double); }, "DOUBLE"},
        {"Currency", [] { return kAccess.typeName(FieldType::Currency); }, "CURRENCY"},
        {"Date/Time", [] { return kAccess.typeName(FieldType::DateTime); }, "DATETIME"},
        {"Yes/No", [] { return kAccess.typeName(FieldType::YesNo); }, "BIT"},
        {"AutoNumber", [] { return kAccess.typeName(FieldType::AutoNumber); }, "COUNTER"},
        {"OLE", [] { return kAccess.typeName(FieldType::Ole); }, "LONGBINARY"},
        {"SQLite: Currency", [] { return kSqlite.typeName(FieldType::Currency); }, "NUMERIC"},
        {"SQLite: AutoNumber", [] { return kSqlite.typeName(FieldType::AutoNumber); },
         "INTEGER PRIMARY KEY AUTOINCREMENT"},
        {"SQLite: OLE", [] { return kSqlite.typeName(FieldType::Ole); }, "BLOB"},
        // Connect strings.
        {"Access connect string",
         [] {
             // Only the driver name is put in braces. The path and password follow bare, with the
             // blanks and commas of the path left as they are, which is why a semicolon or brace
             // in them has to be refused elsewhere.
             return kAccess.connectString("Microsoft Access Driver (*.mdb, *.accdb)",
                                          "C:\\Program Files\\VORTELAN\\INVOICES.MDB", "Ab1$");
         },
         "Driver={Microsoft Access Driver (*.mdb, *.accdb)};DBQ=C:\\Program Files\\VORTELAN\\INVOICES.MDB;PWD=Ab1$"},
        {"Access connect string, no password",
         [] { return kAccess.connectString("Microsoft Access Driver (*.mdb)", "C:\\a\\USERS.MDB", ""); },
         "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\a\\USERS.MDB;PWD="},
        {"Access connect string, Hebrew path and password",
         [] { return kAccess.connectString("Microsoft Access Driver (*.mdb)", "C:\\חברה\\a.mdb", "סוד1"); },
         "Driver={Microsoft Access Driver (*.mdb)};DBQ=C:\\חברה\\a.mdb;PWD=סוד1"},
        {"SQLite connect string carries no password",
         [] { return kSqlite.connectString("SQLite3", "/tmp/x/INVOICES.MDB", "pw12"); },
         "Driver={SQLite3};Database=/tmp/x/INVOICES.MDB"},
        // The carry.
        {"carry with a password",
         [] {
             // Destination and source fields are paired by position, and each list keeps its own
             // spelling: [Name] is filled from [name]. The source file, with its password, is
             // named in the bracketed part after IN ''.
             return one(kAccess.bulkCarry("ORDERS", {"Id", "Name", "Total Sum"}, "Orders", {"Id", "name", "Total Sum"},
                                          "C:\\Data\\INVOICES.MDB", "Ab1$"));
         },
         "INSERT INTO [ORDERS] ([Id], [Name], [Total Sum]) SELECT [Id], [name], [Total Sum] FROM [Orders] IN '' "
         "[MS Access;PWD=Ab1$;DATABASE=C:\\Data\\INVOICES.MDB]"},
        {"carry without a password, Hebrew names",
         [] { return one(kAccess.bulkCarry("לקוחות", {"שם"}, "לקוחות", {"שם"}, "C:\\Data\\USERS.MDB", "")); },
         "INSERT INTO [לקוחות] ([שם]) SELECT [שם] FROM [לקוחות] IN '' [MS Access;PWD=;DATABASE=C:\\Data\\USERS.MDB]"},
        // Counters.
        {"counter", [] { return one(kAccess.counterFrom("Orders", "Id", 1001)); },
         "ALTER TABLE [Orders] ALTER COLUMN [Id] COUNTER(1001, 1)"},
        {"counter, Hebrew names", [] { return one(kAccess.counterFrom("חשבוניות", "מספר", 7)); },
         "ALTER TABLE [חשבוניות] ALTER COLUMN [מספר] COUNTER(7, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.make());
    }
}

// Texts such as a file path or table name used as a value are bound, so the apostrophe in
// /tmp/it's.mdb needs no escaping. Identifiers cannot be bound and are quoted instead.
TEST(SqlDialect, SqliteStatementsBindTheirValues) {
    // The order matters: the source must be attached before the INSERT can read it, and is
    // detached at the end. OR ABORT overrides any conflict clause of the table itself, so a
    // duplicate raises an error and is not skipped or replaced. The password 'pw' appears in none
    // of the statements.
    EXPECT_EQ((Statements{{"ATTACH DATABASE ? AS \"nelvo_src\"", {"/tmp/it's.mdb"}},
                          {"INSERT OR ABORT INTO \"T\" (\"a\", \"b\") SELECT \"A\", \"b\" FROM \"nelvo_src\".\"t\"",
                           {}},
                          {"DETACH DATABASE \"nelvo_src\"", {}}}),
              kSqlite.bulkCarry("T", {"a", "b"}, "t", {"A", "b"}, "/tmp/it's.mdb", "pw"));
    // sqlite_sequence keeps the last id used, so a next id of 42 is stored as 41. The UPDATE only
    // raises a lower entry. The INSERT adds one if there is none; the check is needed because the
    // table has no unique key on name. The name is bound once for the UPDATE and twice for the
    // INSERT.
    EXPECT_EQ((Statements{{"UPDATE sqlite_sequence SET seq = 41 WHERE name = ? AND seq < 41", {"it's"}},
                          {"INSERT INTO sqlite_sequence (name, seq) SELECT ?, 41 WHERE NOT EXISTS "
                           "(SELECT 1 FROM sqlite_sequence WHERE name = ?)",
                           {"it's", "it's"}}}),
              kSqlite.counterFrom("it's", "Id", 42));
}

// What the quoting or the connect string cannot carry exactly is refused, and the message
// never holds the password.
TEST(SqlDialect, WhatCannotBeCarriedIsRefused) {
    // Built into each refused password so that the loop can search the error message for it. It
    // has no forbidden character itself; the character added in each case causes the refusal.
    const std::string secretTail = "Zx9";
    struct Case {
        const char* what;
        std::function<void()> make;
        int number;
        // Text that the message must contain, so the reader learns which name, path or limit was
        // wrong. For passwords it is only the word 'password'.
        const char* mentions;
    };
    // Bad names give InvalidName and other bad input gives InvalidArgument. The limits are tested
    // one step outside: 65 characters for a name, 256 for a Text, and 0 and 2147483648 for a
    // counter, since a Long ends at 2147483647. The name with a NUL is given its length of 3,
    // because without it the string would end at the NUL and be the valid name 'a'.
    const Case cases[] = {
        {"closing bracket in a name", [] { kAccess.name("a]b"); }, db::dberr::InvalidName, "'a]b'"},
        {"opening bracket in a name", [] { kAccess.name("a[b"); }, db::dberr::InvalidName, "not a valid name"},
        {"dot in a name", [] { kAccess.name("a.b"); }, db::dberr::InvalidName, "not a valid name"},
        {"exclamation mark in a name", [] { kAccess.name("a!b"); }, db::dberr::InvalidName, "not a valid name"},
        {"back quote in a name", [] { kAccess.name("a`b"); }, db::dberr::InvalidName, "not a valid name"},
        {"leading space in a name", [] { kAccess.name(" a"); }, db::dberr::InvalidName, "not a valid name"},
        {"control character in a name", [] { kAccess.name("a\nb"); }, db::dberr::InvalidName, "not a valid name"},
        {"empty name", [] { kAccess.name(""); }, db::dberr::InvalidName, "not a valid name"},
        {"name longer than 64", [] { kAccess.name(std::string(65, 'n')); }, db::dberr::InvalidName, "not a valid name"},
        {"name that is not UTF-8", [] { kAccess.name("a\xff"); }, db::dberr::InvalidName, "not a valid name"},
        {"SQLite: NUL in a name", [] { kSqlite.name(std::string("a\0b", 3)); }, db::dberr::InvalidName,
         "not a valid name"},
        {"Text longer than 255", [] { kAccess.typeName(FieldType::Text, 256); }, err::InvalidArgument, "255"},
        {"semicolon in a password",
         [&] { kAccess.connectString("Microsoft Access Driver (*.mdb)", "C:\\a.mdb", "a;" + secretTail); },
         err::InvalidArgument, "password"},
        {"brace in a password", [&] { kAccess.connectString("D", "C:\\a.mdb", "{" + secretTail); },
         err::InvalidArgument, "password"},
        {"closing brace in a password", [&] { kAccess.connectString("D", "C:\\a.mdb", secretTail + "}"); },
         err::InvalidArgument, "password"},
        {"bracket in a password, in the carry",
         [&] { kAccess.bulkCarry("t", {"a"}, "t", {"a"}, "C:\\a.mdb", secretTail + "]"); }, err::InvalidArgument,
         "password"},
        {"password not UTF-8", [&] { kAccess.connectString("D", "C:\\a.mdb", secretTail + "\xe0"); },
         err::InvalidArgument, "password"},
        {"control character in a password", [&] { kAccess.connectString("D", "C:\\a.mdb", secretTail + "\t"); },
         err::InvalidArgument, "password"},
        {"space at the end of a password", [&] { kAccess.connectString("D", "C:\\a.mdb", secretTail + " "); },
         err::InvalidArgument, "password"},
        {"SQLite: semicolon in a password", [&] { kSqlite.connectString("SQLite3", "/a.mdb", ";" + secretTail); },
         err::InvalidArgument, "password"},
        {"semicolon in a path", [] { kAccess.connectString("D", "C:\\a;b\\x.mdb", ""); }, err::InvalidArgument,
         "'C:\\a;b\\x.mdb'"},
        {"bracket in the carried file", [] { kAccess.bulkCarry("t", {"a"}, "t", {"a"}, "C:\\a]\\x.mdb", ""); },
         err::InvalidArgument, "'C:\\a]\\x.mdb'"},
        {"brace in a driver name", [] { kAccess.connectString("Bad}Driver", "C:\\a.mdb", ""); }, err::InvalidArgument,
         "AccessDriver="},
        {"fields that do not pair",
         [] {
             // Two destination fields against one source field: pairing by position would leave b
             // without a source.
             kAccess.bulkCarry("t", {"a", "b"}, "t", {"a"}, "C:\\a.mdb", "");
         },
         err::InvalidArgument, "'t'"},
        {"counter beyond a Long", [] { kAccess.counterFrom("t", "Id", 2147483648LL); }, err::InvalidArgument,
         "2147483648"},
        {"counter below 1", [] { kAccess.counterFrom("t", "Id", 0); }, err::InvalidArgument, "'Id'"},
        {"counter of a bad name", [] { kAccess.counterFrom("t]", "Id", 5); }, db::dberr::InvalidName, "'t]'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda must throw; the checks then look at the number, the expected mention and the
        // absence of the password in one message.
        const Failure f = failureOf(c.make);
        EXPECT_EQ(c.number, f.number());
        EXPECT_NE(std::string::npos, f.description().find(c.mentions)) << f.description();
        EXPECT_EQ(std::string::npos, f.description().find(secretTail)) << f.description();
    }
}

// Names are matched by prefix in any letter case. MSys counts for both dialects, even as the whole
// name, while sqlite_ counts for SQLite only. 'MSy' is too short, 'XMSys' has the prefix in the
// wrong place, and 'sqlitex' lacks the underscore.
TEST(SqlDialect, SystemTablesAreSkipped) {
    struct Case {
        const char* table;
        bool access;
        bool sqlite;
    };
    const Case cases[] = {
        {"MSysObjects", true, true},
        {"msysACEs", true, true},
        {"MSYS", true, true},
        {"MSy", false, false},
        {"Orders", false, false},
        {"XMSys", false, false},
        {"sqlite_sequence", false, true},
        {"SQLITE_stat1", false, true},
        {"sqlitex", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(c.access, kAccess.isSystemTable(c.table));
        EXPECT_EQ(c.sqlite, kSqlite.isSystemTable(c.table));
    }
}

}  // namespace
}  // namespace nelvo::test
