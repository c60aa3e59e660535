// Appending all rows of a table of one database to a table of another: all or nothing.
#include <sqlite3.h>

#include "database/quick_check.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

// The tests append from an installed file to a delivered one through appendAll, which returns the
// number of rows added or fails with an error number and a description. They check the rows that
// arrive, what a failure leaves behind, and how the call gets on with open transactions, exclusive
// opening, passwords and awkward names. Results are mostly read from the file after the writing
// connection is closed.
class AppendTest : public DatabaseTest {
public:
    // The rows go in as 3, 1, 7, but Id is the rowid, so a scan of the table meets them as 1, 3,
    // 7. Row 7 has no price, which the case of the required field depends on. The extra SQL runs
    // last and can add rows to Items or further tables.
    std::string installed(const std::string& extraSql = "") {
        return make("C:\\data\\INVOICES.MDB",
                    "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL);"
                    "INSERT INTO Items VALUES (3, 'כיסא', 10.5), (1, 'שולחן', 99), (7, 'מנורה', NULL);" +
                        extraSql);
    }
    std::string delivered(const std::string& sql) { return make("C:\\data\\newINVOICES.MDB", sql); }
};

// Three source fields meet four differently named ones, so only their position can pair them.
// Stock has no partner and takes its default 0, while the delivered row keeps its 5.
TEST_F(AppendTest, AppendsEveryRowAfterTheDeliveredOnesByPosition) {
    const std::string from = installed();
    // New names, a field added at the end, and one delivered row.
    const std::string to = delivered(
        "CREATE TABLE ITEMS (Code INTEGER PRIMARY KEY, Title TEXT, Cost REAL, Stock INTEGER DEFAULT 0);"
        "INSERT INTO ITEMS VALUES (100, 'delivered', 1, 5);");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    EXPECT_EQ(newDb.appendAll(oldDb, "Items", "ITEMS"), 3);
    newDb.Close();
    // The keys travel unchanged, which is why the delivered row 100 comes last here. The price 99
    // reads as 99.0 because the field is REAL.
    EXPECT_EQ(rows(to, "SELECT * FROM ITEMS ORDER BY rowid"),
              (std::vector<std::string>{"1|שולחן|99.0|0", "3|כיסא|10.5|0", "7|מנורה|<null>|0", "100|delivered|1.0|5"}));
    EXPECT_EQ(rows(from, "SELECT count(*) FROM Items"), std::vector<std::string>{"3"}) << "the source is only read";
}

TEST_F(AppendTest, AllOrNothing) {
    // Each case gives a source and a target that cannot be joined, the error number expected and a
    // piece of the description that names the table or field at fault. SQLite keeps the text
    // 'free' in a REAL column, so the source can hold a value that the target must refuse.
    const struct {
        const char* what;
        const char* extraSource;  // more SQL on the installed database
        const char* target;       // the delivered table
        int number;
        const char* inDescription;
    } cases[] = {
        {"a value the last row's field cannot hold", "INSERT INTO Items VALUES (9, 'last', 'free');",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL);", db::dberr::ConversionError,
         "'Price' of table 'Items'"},
        {"a key that a delivered row has", "",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL); INSERT INTO Items VALUES (7, 'x', 0);",
         db::dberr::DuplicateKey, "'Items'"},
        {"a unique index the rows collide on", "INSERT INTO Items VALUES (8, 'כיסא', 1);",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT UNIQUE, Price REAL);", db::dberr::DuplicateKey,
         "'Items'"},
        {"a required field left empty", "",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL NOT NULL);", db::dberr::NullNotAllowed,
         "'Items.Price'"},
        {"fewer fields on the new side", "", "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT);",
         db::dberr::ItemNotFound, "'Items'"},
        {"no such table on the new side", "", "CREATE TABLE Other (x);", db::dberr::TableNotFound, "'Items'"},
    };
    // A source held exclusively is read through its own connection, row by row.
    for (const bool exclusiveSource : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (exclusiveSource ? ", source held exclusively" : ""));
            // Both files are made anew for each case, so rows or tables of the case before cannot
            // affect the result.
            std::filesystem::remove(native("C:\\data\\INVOICES.MDB"));
            std::filesystem::remove(native("C:\\data\\newINVOICES.MDB"));
            const std::string from = installed(c.extraSource);
            const std::string to = delivered(c.target);
            const std::vector<std::string> before = rows(to, "SELECT * FROM sqlite_master");
            db::Database oldDb = ws.OpenDatabase(from, exclusiveSource, false, "");
            db::Database newDb = open(to);
            // Counting needs the table to exist, so the case without a delivered Items skips it
            // here and again after the failure.
            const std::int64_t rowsBefore = c.number == db::dberr::TableNotFound ? 0 : newDb.rowCount("Items");

            const Failure f = failureOf([&] { newDb.appendAll(oldDb, "Items", "Items"); });
            EXPECT_EQ(f.number(), c.number) << f.description();
            EXPECT_TRUE(contains(f.description(), c.inDescription)) << f.description();
            if (c.number != db::dberr::TableNotFound) {
                // In the case of the taken key this stays at 1, the delivered row, although keys 1
                // and 3 of the source are free and could have gone in before 7 collided.
                EXPECT_EQ(newDb.rowCount("Items"), rowsBefore) << "nothing appended";
            }
            newDb.Close();
            oldDb.Close();
            // The definitions must be as before too: a failed append may not leave a table or
            // index added, dropped or changed.
            EXPECT_EQ(rows(to, "SELECT * FROM sqlite_master"), before);
        }
}

TEST_F(AppendTest, FailureInsideATransactionKeepsEarlierWork) {
    const std::string from = installed("CREATE TABLE Notes (t TEXT); INSERT INTO Notes VALUES ('n1'), ('n2');");
    // Only key 1 is taken in advance, so of the source rows 1, 3 and 7 one collides and two can
    // still go in singly.
    const std::string to = delivered(
        "CREATE TABLE Notes (t TEXT);"
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL); INSERT INTO Items VALUES (1, 'd', 0);");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    newDb.setPrivate();
    newDb.BeginTrans();
    EXPECT_EQ(newDb.appendAll(oldDb, "Notes", "Notes"), 2);
    // The failure must undo this append alone. The two notes appended earlier in the same
    // transaction are checked after the commit.
    EXPECT_EQ(failureOf([&] { newDb.appendAll(oldDb, "Items", "Items"); }).number(), db::dberr::DuplicateKey);
    // The transaction goes on: the rows can still be carried one by one.
    db::Recordset src = oldDb.OpenRecordset("Items");
    db::Recordset dst = newDb.OpenRecordset("Items");
    int kept = 0;
    for (; !src.EOF_(); src.MoveNext()) {
        dst.AddNew();
        // Fields are carried by position here as well, matching the way appendAll pairs them.
        for (int k = 0; k < src.fieldCount(); ++k) dst.setFieldFrom(k, src, k);
        try {
            dst.Update();
        } catch (const Failure&) {
            // Counts the rows that Update refuses, for which the delivered row is kept. The loop
            // goes on with the next AddNew, so one refused row does not stop the others.
            ++kept;
        }
    }
    EXPECT_EQ(kept, 1);
    newDb.CommitTrans();
    oldDb.Close();
    newDb.Close();
    EXPECT_EQ(rows(to, "SELECT count(*) FROM Notes"), std::vector<std::string>{"2"});
    // Row 1 still has the delivered name 'd', while 3 and 7 came through the loop.
    EXPECT_EQ(rows(to, "SELECT Id, Name FROM Items ORDER BY Id"),
              (std::vector<std::string>{"1|d", "3|כיסא", "7|מנורה"}));
}

TEST_F(AppendTest, SourceLockedOrMidTransactionIsStillRead) {
    const std::string from = installed();
    const std::string to = delivered("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL);");
    {
        // The source is opened exclusively, so nothing but its own connection can be counted on to
        // read it.
        db::Database oldDb = ws.OpenDatabase(from, true, false, "");
        db::Database newDb = open(to);
        EXPECT_EQ(newDb.appendAll(oldDb, "Items", "Items"), 3);
        // The source connection must remain usable after the append. Adding key 1 again has to end
        // in the ordinary duplicate key error and not in one about a lock.
        const Failure f = failureOf([&] {
            db::Recordset r = oldDb.OpenRecordset("Items");
            r.AddNew();
            r.setField(0, std::int64_t{1});
            r.Update();
        });
        EXPECT_EQ(f.number(), db::dberr::DuplicateKey);
    }
    {
        db::Database oldDb = open(from);
        // Row 50 exists only inside this open transaction, so a reader with another connection to
        // the file would find three rows instead of four.
        oldDb.BeginTrans();
        db::Recordset r = oldDb.OpenRecordset("Items");
        r.AddNew();
        r.setField(0, std::int64_t{50});
        r.Update();
        db::Database newDb = open(to);
        // The first block left rows 1, 3 and 7 in the target. Without emptying it, the append
        // would fail on those keys before it could show anything about row 50.
        sqlite3_exec(newDb.handle(), "DELETE FROM Items", nullptr, nullptr, nullptr);
        EXPECT_EQ(newDb.appendAll(oldDb, "Items", "Items"), 4) << "the source's own uncommitted row is seen";
        oldDb.Rollback();
    }
    {
        // A table appended to itself within one database.
        db::Database d = open(to);
        // Every row meets its own key, so the duplicate key error is the right end, and the call
        // must reach it even though source and target are one connection.
        EXPECT_EQ(failureOf([&] { d.appendAll(d, "Items", "Items"); }).number(), db::dberr::DuplicateKey);
    }
}

TEST_F(AppendTest, RowsNotYetCommittedAreCheckedToo) {
    for (const bool sameDatabase : {false, true}) {
        SCOPED_TRACE(sameDatabase ? "within one database" : "between two databases");
        std::filesystem::remove(native("C:\\data\\INVOICES.MDB"));
        std::filesystem::remove(native("C:\\data\\newINVOICES.MDB"));
        // Loose declares no type for v, so it accepts numbers and text alike. Counts is in this
        // file as well as in the delivered one because either can be the target.
        const std::string from = make("C:\\data\\INVOICES.MDB",
                                      "CREATE TABLE Loose (v); INSERT INTO Loose VALUES (1), (2);"
                                      "CREATE TABLE Counts (n INTEGER);");
        const std::string to = delivered("CREATE TABLE Counts (n INTEGER);");
        db::Database oldDb = open(from);
        db::Database newDb = open(to);
        db::Database& target = sameDatabase ? oldDb : newDb;
        // This append succeeds while Loose holds numbers only. The text row comes afterwards, so
        // what was found out about the values here no longer holds for the second append.
        EXPECT_EQ(target.appendAll(oldDb, "Loose", "Counts"), 2);

        oldDb.BeginTrans();
        db::Recordset r = oldDb.OpenRecordset("Loose");
        r.AddNew();
        r.setField(0, std::string("many"));
        r.Update();
        const Failure f = failureOf([&] { target.appendAll(oldDb, "Loose", "Counts"); });
        EXPECT_EQ(f.number(), db::dberr::ConversionError) << f.description();
        EXPECT_TRUE(contains(f.description(), "'n' of table 'Counts'")) << f.description();
        // The 2 are the rows of the first append. The second saw 1, 2 and 'many', and must not
        // have left the two good ones behind.
        EXPECT_EQ(target.rowCount("Counts"), 2);
        oldDb.Rollback();
    }
}

TEST_F(AppendTest, ClosingReleasesTheSourceFile) {
    const std::string from = installed();
    const std::string to = delivered("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL);");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    newDb.setPrivate();
    newDb.BeginTrans();
    EXPECT_EQ(newDb.appendAll(oldDb, "Items", "Items"), 3);
    // The source is closed while the target's transaction is still open, so the append may not
    // keep hold of the source until the commit.
    oldDb.Close();
    // No CommitTrans comes before this Close, and yet the three rows are expected in the file at
    // the end: closing has to keep them.
    newDb.Close();
    // The swap that follows needs the installed file to itself.
    db::Database guard = ws.OpenDatabase(from, true, false, "");
    // Opening exclusively works only once no other connection holds the file, so success shows
    // that the append left none open.
    EXPECT_TRUE(guard.isOpen());
    EXPECT_EQ(rows(to, "SELECT count(*) FROM Items"), std::vector<std::string>{"3"});
}

TEST_F(AppendTest, ProtectedSourceAndAwkwardNames) {
    const char* const names[] = {"Order Details", "O'Brien \"Co\"", "Order", "select", "חשבוניות"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The quoted form is for the SQL written by the test. appendAll is given the plain name
        // and has to do its own quoting, also for the fields, whose names are SQL keywords.
        const std::string q = db::quoteIdentifier(name);
        std::filesystem::remove(native("C:\\data\\INVOICES.MDB"));
        std::filesystem::remove(native("C:\\data\\newINVOICES.MDB"));
        const std::string from = make("C:\\data\\INVOICES.MDB", "CREATE TABLE " + q +
                                                                    " (\"Key\" INTEGER, \"where\" TEXT);"
                                                                    "INSERT INTO " +
                                                                    q + " VALUES (1, 'a'), (2, 'ב');");
        const std::string to =
            make("C:\\data\\newINVOICES.MDB", "CREATE TABLE " + q + " (\"Key\" INTEGER, \"where\" TEXT);");
        // The passwords are set once the tables are in place, and both connections then give
        // theirs when opening. The append must therefore reach a protected source from a protected
        // target.
        db::setDatabasePassword(from, "abcd");
        db::setDatabasePassword(to, "abcd");
        db::Database oldDb = open(from, "MS Access;PWD=abcd");
        db::Database newDb = open(to, "MS Access;PWD=abcd");
        EXPECT_EQ(newDb.appendAll(oldDb, name, name), 2);
        newDb.Close();
        EXPECT_EQ(rows(to, "SELECT * FROM " + q), (std::vector<std::string>{"1|a", "2|ב"}));
    }
}

TEST_F(AppendTest, AwkwardFileNames) {
    // The signs # and % have a meaning of their own in SQLite's URI file names, and the apostrophe
    // ends an SQL string, so a path put into either without escaping would lead elsewhere or fail.
    const std::string from = make("C:\\Program Files\\VORTELAN\\חברה #1 100% 'א'.mdb",
                                  "CREATE TABLE T (x TEXT); INSERT INTO T VALUES ('a'), ('b');");
    const std::string to = make("C:\\Program Files\\VORTELAN\\new חברה #1 100% 'א'.mdb", "CREATE TABLE T (x TEXT);");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    EXPECT_EQ(newDb.appendAll(oldDb, "T", "T"), 2);
    newDb.Close();
    EXPECT_EQ(rows(to, "SELECT x FROM T"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AppendTest, ManySourcesIntoOneDatabase) {
    const std::string to = delivered("CREATE TABLE T (x INTEGER, y TEXT);");
    db::Database newDb = open(to);
    newDb.BeginTrans();
    std::vector<db::Database> sources;
    // Fourteen is more than the ten databases SQLite attaches to one connection by default. The
    // sources stay open in the vector and the target's transaction runs on, so an append that left
    // its source attached would reach that limit.
    for (int k = 0; k < 14; ++k) {
        const std::string from =
            make("C:\\data\\co" + std::to_string(k) + ".mdb",
                 "CREATE TABLE T (x INTEGER, y TEXT); INSERT INTO T VALUES (" + std::to_string(k) + ", 'r');");
        sources.push_back(open(from));
        EXPECT_EQ(newDb.appendAll(sources.back(), "T", "T"), 1) << k;
    }
    // A bad value from a later source still fails the append and leaves the rest.
    const std::string bad = make("C:\\data\\bad.mdb", "CREATE TABLE T (x, y); INSERT INTO T VALUES ('x', 'r');");
    db::Database badDb = open(bad);
    EXPECT_EQ(failureOf([&] { newDb.appendAll(badDb, "T", "T"); }).number(), db::dberr::ConversionError);
    newDb.CommitTrans();
    // One row from each of the fourteen sources; the failed append has neither added to them nor
    // spoilt the transaction they were written in.
    EXPECT_EQ(newDb.rowCount("T"), 14);
}

TEST_F(AppendTest, ManyRowsKeepMemoryFlat) {
    // Numbering starts at 10 to stay clear of keys 1, 3 and 7. That makes 149991 rows, and 149994
    // with the first three. Each name is 200 characters long, about 30 million bytes in all, well
    // above the limit tested at the end.
    const std::string from = installed(
        "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) "
        "INSERT INTO Items SELECT i, printf('%0200d', i), i / 3.0 FROM n;");
    const std::string to = delivered(
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT, Price REAL);"
        "CREATE INDEX Items_Name ON Items (Name);");
    db::Database oldDb = open(from);
    db::Database newDb = open(to);
    newDb.setPrivate();
    newDb.BeginTrans();
    sqlite3_int64 current = 0, highest = 0;
    // The last argument 1 resets the high-water mark to the memory now in use, so the later
    // reading covers just the append and the commit. The figure counts what SQLite has allocated
    // in the whole process.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 1);
    EXPECT_EQ(newDb.appendAll(oldDb, "Items", "Items"), 149994);
    newDb.CommitTrans();
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &highest, 0);
    EXPECT_LT(highest, 16 * 1024 * 1024) << "memory grew with the rows appended";
}

// The quick check looks at the tables it is given (and the AutoNumber counters), or at the
// whole file: a row spoilt past its table's own check is found only where it is looked for.
TEST_F(AppendTest, QuickCheckLooksWhereItIsTold) {
    // Ignoring the check constraints lets the amount -1 into Spoilt, where it breaks the table's
    // rule. Counted is AUTOINCREMENT, which makes SQLite keep its counter table in this file.
    const std::string file = make("C:\\data\\CHECKED.MDB",
                                  "CREATE TABLE Good (Id INTEGER PRIMARY KEY, Amount REAL CHECK (Amount >= 0));"
                                  "CREATE TABLE Spoilt (Id INTEGER PRIMARY KEY, Amount REAL CHECK (Amount >= 0));"
                                  "CREATE TABLE Counted (Id INTEGER PRIMARY KEY AUTOINCREMENT, Amount REAL);"
                                  "INSERT INTO Good VALUES (1, 5); INSERT INTO Counted VALUES (1, 5);"
                                  "PRAGMA ignore_check_constraints = 1; INSERT INTO Spoilt VALUES (1, -1);");
    db::Database db = open(file);
    // An empty list stands for the whole file and so finds the spoilt row. With names given, it is
    // found only if Spoilt is among them.
    const struct {
        std::vector<std::string> tables;
        bool found;
    } cases[] = {
        {{}, true},
        {{"Good"}, false},
        {{"Spoilt"}, true},
        {{"sqlite_schema", "Good", "Counted"}, false},
        {{"Good", "Spoilt"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tables));
        const std::string findings = db::quickCheck(db, c.tables);
        EXPECT_EQ(c.found, contains(findings, "CHECK constraint failed in Spoilt")) << findings;
        if (!c.found) {
            // No findings means an empty text, so a caller can test for that alone.
            EXPECT_EQ(findings, "");
        }
    }
    // An unknown table name is an error and not a finding, so a misspelt name cannot pass as a
    // table without faults.
    EXPECT_EQ(failureOf([&] { db::quickCheck(db, {"Missing"}); }).number(), db::dberr::TableNotFound);
}

}  // namespace
}  // namespace nelvo::test
