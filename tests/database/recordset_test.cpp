// TableDefs and recordsets: listing tables, reading rows forward and adding rows.
#include <sqlite3.h>

#include "db_test_support.h"

namespace nelvo::test {
namespace {

using db::Blob;
using db::Value;

class RecordsetTest : public DatabaseTest {};

// Lists the names by index from 0, in the order tableName gives them, asking for the count again
// on each step.
std::vector<std::string> tableNames(const db::Database& d) {
    std::vector<std::string> names;
    for (int i = 0; i < d.tableCount(); ++i) names.push_back(d.tableName(i));
    return names;
}

// The order is that of creation, not of the alphabet. Views, indexes and SQLite's internal tables
// are left out, while MSysObjects is listed, being an ordinary table to SQLite.
TEST_F(RecordsetTest, TableDefsListTablesInOrderWithoutSqlitesOwn) {
    // AUTOINCREMENT makes SQLite add sqlite_sequence and ANALYZE adds sqlite_stat1, the two
    // internal tables that must stay hidden.
    const std::string path = make("C:\\data\\a.mdb",
                                  "CREATE TABLE Zeta (Id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT);"
                                  "CREATE TABLE alpha (x);"
                                  "CREATE INDEX alpha_x ON alpha (x);"
                                  "CREATE VIEW v_alpha AS SELECT * FROM alpha;"
                                  "CREATE TABLE MSysObjects (Name TEXT);"
                                  "CREATE TABLE \"Order\" (n);"
                                  "INSERT INTO Zeta (v) VALUES ('a');"
                                  "INSERT INTO alpha VALUES (1), (2);"
                                  "ANALYZE;");
    ASSERT_EQ(rows(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite%'"),
              std::vector<std::string>{"2"});  // sqlite_sequence and sqlite_stat1 exist
    db::Database d = open(path);
    EXPECT_EQ(tableNames(d), (std::vector<std::string>{"Zeta", "alpha", "MSysObjects", "Order"}));
    EXPECT_EQ(d.tableName(3), "Order");
    // With four tables the valid indexes are 0 to 3, so 4 and -1 are the nearest wrong ones on
    // either side.
    EXPECT_EQ(failureOf([&] { d.tableName(4); }).number(), db::dberr::ItemNotFound);
    EXPECT_EQ(failureOf([&] { d.tableName(-1); }).number(), db::dberr::ItemNotFound);

    // A table made meanwhile is listed at its place in the schema.
    sqlite3_exec(d.handle(), "DROP TABLE alpha; CREATE TABLE Beta (y);", nullptr, nullptr, nullptr);
    // The list follows the schema without a reopen, so an index is good only until the schema
    // changes: "Order" moves from 3 to 2 once alpha is dropped.
    EXPECT_EQ(tableNames(d), (std::vector<std::string>{"Zeta", "MSysObjects", "Order", "Beta"}));
}

TEST_F(RecordsetTest, ReadsEveryRowForwardWithItsValues) {
    const std::string path = make("C:\\data\\a.mdb",
                                  "CREATE TABLE Customers (Id INTEGER, Name TEXT, Balance REAL, Photo BLOB, Note);"
                                  "INSERT INTO Customers VALUES (1, 'משה כהן', 12.5, x'00ff10', NULL);"
                                  "INSERT INTO Customers VALUES (-9000000000, '', -0.25, x'', 'free');"
                                  "INSERT INTO Customers VALUES (NULL, NULL, NULL, NULL, 7);");
    db::Database d = open(path);
    EXPECT_EQ(d.rowCount("customers"), 3);
    db::Recordset r = d.OpenRecordset("Customers");
    ASSERT_EQ(r.fieldCount(), 5);
    EXPECT_EQ(r.table(), "Customers");

    // A value's type comes from what is stored in the row, not from the column: Note, declared
    // without a type, gives NULL, text and an integer in turn. Empty text and empty bytes must
    // stay distinct from NULL, and -9000000000 needs more than 32 bits.
    const std::vector<std::vector<Value>> expected = {
        {std::int64_t{1}, std::string("משה כהן"), 12.5, Blob{{0x00, 0xff, 0x10}}, std::monostate{}},
        {std::int64_t{-9000000000}, std::string(), -0.25, Blob{}, std::string("free")},
        {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::int64_t{7}},
    };
    size_t row = 0;
    // A new recordset already stands on its first row, so the loop reads before it moves.
    for (; !r.EOF_(); r.MoveNext(), ++row) {
        // Stops the test if there are too many rows, before expected[row] would be read past its
        // end.
        ASSERT_LT(row, expected.size());
        for (int k = 0; k < r.fieldCount(); ++k)
            EXPECT_EQ(r.field(k), expected[row][k]) << "row " << row << " field " << k;
    }
    EXPECT_EQ(row, expected.size());
    EXPECT_EQ(failureOf([&] { r.MoveNext(); }).number(), db::dberr::NoCurrentRecord);
    EXPECT_EQ(failureOf([&] { r.field(0); }).number(), db::dberr::NoCurrentRecord);
    // The recordset is past its last row, yet a bad index still gives ItemNotFound: the index is
    // checked before the current row is.
    EXPECT_EQ(failureOf([&] { r.field(5); }).number(), db::dberr::ItemNotFound);

    ASSERT_EQ(sqlite3_exec(d.handle(), "CREATE TABLE Empty (a, b)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(d.handle());
    db::Recordset none = d.OpenRecordset("Empty");
    // An empty table starts at its end, but its fields are known all the same.
    EXPECT_TRUE(none.EOF_());
    EXPECT_EQ(none.fieldCount(), 2);
}

TEST_F(RecordsetTest, AddsRowsWithDefaultsForUnsetFields) {
    const std::string path =
        make("C:\\data\\a.mdb",
             "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT DEFAULT 'ללא שם', Qty INTEGER DEFAULT 7,"
             " Price REAL, Data BLOB, Stamp TEXT DEFAULT (lower('ABC')));");
    db::Database d = open(path);
    db::Recordset r = d.OpenRecordset("Items");

    r.AddNew();
    r.setField(0, std::int64_t{10});
    r.setField(1, std::string("שולחן"));
    r.setField(3, 99.75);
    // The zero byte in the middle shows that bytes are stored by length and not cut at the first
    // zero.
    r.setField(4, Blob{{1, 2, 0, 3}});
    r.Update();

    r.AddNew();
    r.setField(0, std::int64_t{11});
    r.setField(1, std::monostate{});  // set to NULL is not the same as unset
    r.Update();

    r.AddNew();  // nothing set: every field takes its default
    r.Update();

    // Id is unset here and in the row before, so SQLite takes the largest id plus one: 12 after
    // 11, then 13.
    r.AddNew();
    r.setField(2, std::int64_t{1});
    r.setField(2, std::int64_t{2});  // the last value set wins
    r.Update();

    // rows() joins the fields with '|' and shows NULL as <null>. Data shows up empty instead,
    // because SQLite's hex() turns NULL into empty text. Row 11 keeps its NULL name but takes 7
    // and 'abc' from the defaults.
    EXPECT_EQ(rows(path, "SELECT Id, Name, Qty, Price, hex(Data), Stamp FROM Items ORDER BY rowid"),
              (std::vector<std::string>{"10|שולחן|7|99.75|01020003|abc", "11|<null>|7|<null>||abc",
                                        "12|ללא שם|7|<null>||abc", "13|ללא שם|2|<null>||abc"}));
    // Checks the storage class as well, since the text printed above would look the same for a
    // price stored as text.
    EXPECT_EQ(rows(path, "SELECT typeof(Price), typeof(Data) FROM Items WHERE Id = 10"),
              std::vector<std::string>{"real|blob"});
}

TEST_F(RecordsetTest, WriteMistakesFailWithJetNumbers) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE Items (a, b);");
    db::Database d = open(path);
    db::Recordset r = d.OpenRecordset("Items");

    // AddNew must come first: without a begun row neither Update nor setField has anything to work
    // on.
    EXPECT_EQ(failureOf([&] { r.Update(); }).number(), db::dberr::NoAddNew);
    EXPECT_EQ(failureOf([&] { r.setField(0, std::int64_t{1}); }).number(), db::dberr::NoAddNew);
    r.AddNew();
    // The table has the fields 0 and 1, so 2 is just past the end. The row stays begun after this
    // failure, and the index -1 below is refused in the same way.
    const Failure f = failureOf([&] { r.setField(2, std::int64_t{1}); });
    EXPECT_EQ(f.number(), db::dberr::ItemNotFound);
    EXPECT_TRUE(contains(f.description(), "Item not found in this collection")) << f.description();
    EXPECT_TRUE(contains(f.description(), "'Items'")) << f.description();
    EXPECT_EQ(failureOf([&] { r.setField(-1, std::int64_t{1}); }).number(), db::dberr::ItemNotFound);

    const Failure missing = failureOf([&] { d.OpenRecordset("Orders"); });
    EXPECT_EQ(missing.number(), db::dberr::TableNotFound);
    EXPECT_TRUE(contains(missing.description(), "'Orders'")) << missing.description();
    EXPECT_EQ(failureOf([&] { d.rowCount("Orders"); }).number(), db::dberr::TableNotFound);

    // A recordset outliving its database refuses work instead of touching a closed handle.
    d.Close();
    // A row is still begun here, so NoAddNew is not the reason; the closed database is what stops
    // Update.
    EXPECT_EQ(failureOf([&] { r.Update(); }).number(), db::dberr::ObjectInvalid);
    EXPECT_EQ(failureOf([&] { r.EOF_(); }).number(), db::dberr::ObjectInvalid);
}

TEST_F(RecordsetTest, WriteWhileAnotherProgramWritesFailsAsLocked) {
    const std::string path = make("C:\\data\\a.mdb", "CREATE TABLE Items (a);");
    db::Database d = open(path);
    OtherConnection other(native(path));
    // BEGIN IMMEDIATE shuts out other writers but not readers. Until the commit readers see the
    // old state, hence the count of 0 on the next line.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO Items VALUES ('theirs')"), SQLITE_OK);
    EXPECT_EQ(d.rowCount("Items"), 0) << "reading goes on meanwhile";
    db::Recordset r = d.OpenRecordset("Items");
    r.AddNew();
    r.setField(0, std::string("ours"));
    // AddNew and setField touch no lock; the clash comes at Update, and its description must name
    // both the table and the file.
    const Failure f = failureOf([&] { r.Update(); });
    EXPECT_EQ(f.number(), db::dberr::Locked) << f.description();
    EXPECT_TRUE(contains(f.description(), "'Items'")) << f.description();
    EXPECT_TRUE(contains(f.description(), path)) << f.description();
    // In rollback-journal mode SQLite can't finish a commit while another connection is still
    // reading. The recordset, at the end of a table that is empty to it, must hold no read lock by
    // now, or the rows compared below would not be there.
    other.exec("COMMIT");
    r.Update();  // the row stayed begun and goes in once the other program is done
    EXPECT_EQ(rows(path, "SELECT a FROM Items ORDER BY rowid"), (std::vector<std::string>{"theirs", "ours"}));
}

// Copies by field position, so the two tables need not share field names. The target's extra field
// w is never set and takes its default.
TEST_F(RecordsetTest, PositionalCopyKeepsEveryValueAsItIs) {
    const std::string from = make("C:\\data\\old.mdb",
                                  "CREATE TABLE T (a, b TEXT, c INTEGER, d BLOB, e REAL);"
                                  "INSERT INTO T VALUES (1, '0012', 5, x'0a0b', 0.1);"
                                  "INSERT INTO T VALUES ('x', 'עברית', NULL, NULL, 1e300);");
    // Other names and one more field on the new side.
    const std::string to =
        make("C:\\data\\new.mdb", "CREATE TABLE t (p, q TEXT, r INTEGER, s BLOB, u REAL, w DEFAULT 'w');");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    db::Recordset src = oldDb.OpenRecordset("T");
    db::Recordset dst = newDb.OpenRecordset("t");
    while (!src.EOF_()) {
        dst.AddNew();
        // The arguments are the target field, the source recordset and the source field.
        for (int k = 0; k < src.fieldCount(); ++k) dst.setFieldFrom(k, src, k);
        src.MoveNext();  // the values were taken when set
        dst.Update();
    }
    // typeof() shows that nothing was converted on the way: '0012' keeps its zeros as text, and
    // the untyped first field stays an integer in one row and text in the other.
    EXPECT_EQ(rows(to, "SELECT typeof(p), p, typeof(q), q, r, hex(s), u, w FROM t ORDER BY rowid"),
              (std::vector<std::string>{"integer|1|text|0012|5|0A0B|0.1|w", "text|x|text|עברית|<null>||1.0e+300|w"}));
    // The target's last field is 5, so 6 is refused. The source is at its end by now, but the bad
    // target index is what gets reported.
    EXPECT_EQ(failureOf([&] {
                  dst.AddNew();
                  dst.setFieldFrom(6, src, 0);
              }).number(),
              db::dberr::ItemNotFound);
}

// Table names that need quoting in SQL.
const char* const kAwkwardNames[] = {"Order Details", "O'Brien \"Co\"", "Order", "select", "חשבוניות", "group by;--"};

TEST_F(RecordsetTest, AwkwardTableNamesWork) {
    for (const char* name : kAwkwardNames) {
        SCOPED_TRACE(name);
        // The names hold spaces, both kinds of quotes, keywords and Hebrew, so the SQL that
        // creates the table needs the quoted form, while the calls on d take the plain name.
        const std::string q = db::quoteIdentifier(name);
        const std::string path = make("C:\\data\\names.mdb", "CREATE TABLE " + q +
                                                                 " (\"Key\" INTEGER PRIMARY KEY, \"from\" TEXT);"
                                                                 "INSERT INTO " +
                                                                 q + " VALUES (1, 'a');");
        db::Database d = open(path);
        // The file holds a single table, so the last entry of the list is the one just made, with
        // its name unquoted.
        EXPECT_EQ(d.tableName(d.tableCount() - 1), name);
        EXPECT_EQ(d.rowCount(name), 1);
        db::Recordset r = d.OpenRecordset(name);
        EXPECT_EQ(r.field(1), Value(std::string("a")));
        r.AddNew();
        r.setField(1, std::string("b"));
        r.Update();
        EXPECT_EQ(d.rowCount(name), 2);
        // Every pass makes its table in the same names.mdb, so the database is closed and the file
        // removed before the next name is tried.
        d.Close();
        std::filesystem::remove(native(path));
    }
    // A double quote within a name is doubled and the whole is put in double quotes, as standard
    // SQL asks: a"b becomes "a""b".
    EXPECT_EQ(db::quoteIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST_F(RecordsetTest, ReadingManyRowsKeepsMemoryFlat) {
    // '%0200d' pads each number with zeros to 200 characters, so the text alone comes to 30
    // million bytes.
    const std::string path = make("C:\\data\\big.mdb",
                                  "CREATE TABLE Big (Id INTEGER PRIMARY KEY, Text TEXT);"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
                                  "INSERT INTO Big SELECT i, printf('%0200d', i) FROM n;");
    db::Database d = open(path);
    sqlite3_int64 current = 0, highest = 0;
    // The last argument, 1, resets SQLite's high-water mark to the present use, so the second call
    // reports the peak of the loop alone and not of the inserts before it.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 1);
    std::int64_t seen = 0;
    // The recordset lives only as long as the loop, but the peak it caused stays in the high-water
    // mark until it is read below.
    for (db::Recordset r = d.OpenRecordset("Big"); !r.EOF_(); r.MoveNext()) ++seen;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
    EXPECT_EQ(seen, 150000);
    // The file is about 35 MB; a forward pass needs no more than the page cache.
    EXPECT_LT(highest, 12 * 1024 * 1024) << "memory grew with the rows read";
}

}  // namespace
}  // namespace nelvo::test
