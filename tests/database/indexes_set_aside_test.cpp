// A table's secondary indexes set aside during a bulk append and built again after it.
#include "database/indexes_set_aside.h"

#include "db_test_support.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// Covers the whole file, other tables included, and compares the defining text as well as the
// name. The fixed order lets two snapshots be compared as lists, even when rebuilding has moved
// the entries within the schema table.
const char* const kIndexes = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";

class IndexesSetAsideTest : public DatabaseTest {
public:
    // A delivered table with every kind of index, statistics for them, and one delivered row.
    std::string delivered(const std::string& win = "C:\\data\\newINVOICES.MDB") {
        // The one delivered row has Id 5000, Code 'D-1' and the pair (1.0, 'delivered'), and the
        // installed rows of each test are chosen to collide with it or to keep clear of it.
        // ANALYZE runs last, since it records statistics only for the rows and indexes already
        // there.
        return make(win,
                    "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT, Price REAL);"
                    "CREATE INDEX IX_Name ON Items(Name COLLATE NOCASE DESC);"
                    "CREATE UNIQUE INDEX \"IX Price\" ON Items(Price, Name) WHERE Price > 0;"
                    "CREATE INDEX IX_Upper ON Items(upper(Name));"
                    "CREATE TABLE Other (X TEXT); CREATE INDEX IX_Other ON Other(X);"
                    "INSERT INTO Items VALUES (5000, 'D-1', 'delivered', 1.0);"
                    "ANALYZE;");
    }
    std::string installed(const std::string& sql, const std::string& win = "C:\\data\\INVOICES.MDB") {
        return make(win, sql);
    }
};

// The good path: indexes set aside, rows appended, indexes rebuilt, transaction committed.
// Afterwards the file must differ from the delivered one only by the added rows.
TEST_F(IndexesSetAsideTest, RebuildPutsBackEveryIndexAsItWas) {
    const std::string to = delivered();
    // 7919 and 2000 share no factor, so i * 7919 % 2000 gives 2000 different codes and the UNIQUE
    // column, still indexed during the append, accepts them all; row 1 becomes 'C-1919'. Names
    // repeat every 97 rows, but each price differs, from 1.5 upwards, so "IX Price" can be built
    // again.
    const std::string from = installed(
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT, Name TEXT, Price REAL);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
        " INSERT INTO Items SELECT i, 'C-' || (i * 7919 % 2000), 'שם ' || (i * 31 % 97), i * 1.5 FROM n;");
    const Strings indexesBefore = rows(to, kIndexes);
    // Dropping an index makes SQLite delete its statistics as well, so they have to be put back
    // with it. They must be the delivered figures, taken over one row; a fresh ANALYZE over 2001
    // rows would give others.
    const Strings statsBefore = rows(to, "SELECT * FROM sqlite_stat1 ORDER BY tbl, idx");
    {
        db::Database newDb = open(to);
        db::Database oldDb = open(from);
        newDb.setPrivate();
        newDb.BeginTrans();
        {
            // The table is named in another case than in its definition, and its indexes must
            // still be found. The names are expected in the order of creation; sorted, "IX Price"
            // would come first, as a space sorts before an underscore.
            db::IndexesSetAside aside(newDb, "ITEMS");
            // The table's own key and UNIQUE column keep their indexes; other tables keep theirs.
            EXPECT_EQ((Strings{"IX_Name", "IX Price", "IX_Upper"}), aside.names());
            EXPECT_EQ(2000, newDb.appendAll(oldDb, "Items", "Items"));
            aside.rebuild();
        }
        // The set-aside has gone out of scope by now. After a successful rebuild its destructor
        // must undo nothing, or the commit would keep only the delivered row.
        newDb.CommitTrans();
    }
    EXPECT_EQ(indexesBefore, rows(to, kIndexes));
    EXPECT_EQ(statsBefore, rows(to, "SELECT * FROM sqlite_stat1 ORDER BY tbl, idx"));
    // The check also matches index entries against table rows, so an index built from part of the
    // rows would show up here.
    EXPECT_EQ(Strings{"ok"}, rows(to, "PRAGMA integrity_check"));
    // The rebuilt indexes hold every row.
    EXPECT_EQ(Strings{"2001"}, rows(to, "SELECT count(*) FROM Items INDEXED BY IX_Upper WHERE upper(Name) > ''"));
}

// Leaving the scope without a successful rebuild takes the table back to where it was when the
// set-aside began. The surrounding transaction lives on and can still be committed.
TEST_F(IndexesSetAsideTest, WithoutASuccessfulRebuildEverythingSinceIsUndone) {
    // The duplicates are in Name and Price only, which "IX Price" covers for prices above 0. Ids
    // and codes do not clash, so the append passes and the collision appears when the index is
    // built: ('same', 2.0) twice in the first case, ('delivered', 1.0) against the delivered row
    // in the second.
    const struct {
        const char* what;
        const char* installedSql;
        bool rebuild;
        int number;  // of the rebuild's failure, 0 when none
    } cases[] = {
        {"rows that break a unique index",
         "CREATE TABLE Items (Id, Code, Name, Price);"
         "INSERT INTO Items VALUES (1, 'a', 'same', 2.0), (2, 'b', 'same', 2.0);",
         true, db::dberr::DuplicateKey},
        {"a row that breaks a unique index against a delivered one",
         "CREATE TABLE Items (Id, Code, Name, Price); INSERT INTO Items VALUES (1, 'a', 'delivered', 1.0);", true,
         db::dberr::DuplicateKey},
        {"no rebuild at all", "CREATE TABLE Items (Id, Code, Name, Price); INSERT INTO Items VALUES (1, 'a', 'x', 2);",
         false, 0},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "C:\\data\\" + std::to_string(++k) + "\\";
        const std::string to = delivered(folder + "newINVOICES.MDB");
        const std::string from =
            installed(std::string("CREATE TABLE Other (X); INSERT INTO Other VALUES ('x');") + c.installedSql,
                      folder + "INVOICES.MDB");
        const Strings indexesBefore = rows(to, kIndexes);
        {
            db::Database newDb = open(to);
            db::Database oldDb = open(from);
            newDb.BeginTrans();
            newDb.appendAll(oldDb, "Other", "Other");  // work before the set-aside stays
            {
                db::IndexesSetAside aside(newDb, "Items");
                newDb.appendAll(oldDb, "Items", "Items");
                if (c.rebuild) {
                    // failureOf takes the exception here, so the scope ends in the ordinary way
                    // and the undoing is left to the destructor, just as in the case that never
                    // calls rebuild.
                    EXPECT_EQ(c.number, failureOf([&] { aside.rebuild(); }).number());
                }
            }
            newDb.CommitTrans();
        }
        EXPECT_EQ(indexesBefore, rows(to, kIndexes));
        EXPECT_EQ(Strings{"5000|D-1|delivered|1.0"}, rows(to, "SELECT * FROM Items"));
        // The row added to Other before the set-aside must survive, which shows that the undoing
        // stops at the set-aside and does not roll back the whole transaction.
        EXPECT_EQ(Strings{"1"}, rows(to, "SELECT count(*) FROM Other"));
    }
}

// An index's stored text is built only as that index on that table: text that goes on after
// it (which SQLite passes over when it reads the schema) or that is another statement is
// refused, nothing of it runs, and the set-aside is undone.
TEST_F(IndexesSetAsideTest, AnIndexsTextIsBuiltOnlyAsThatIndex) {
    // The ledger lies outside the folders the test works in and is reached only through the ATTACH
    // in the stored text. Its single row tells afterwards whether the DELETE ran.
    const std::string ledger = platform::utf8Of(native("C:\\outside\\LEDGER.DB"));
    make("C:\\outside\\LEDGER.DB", "CREATE TABLE Entries(Amount REAL); INSERT INTO Entries VALUES (10.5);");
    // Both texts begin with a valid definition of IX_Name, so looking at the start alone would let
    // them pass. The COMMIT in the second would end the transaction that the undoing depends on.
    const struct {
        const char* what;
        std::string sql;  // stored as the text of IX_Name
    } cases[] = {
        {"statements after it", "CREATE INDEX IX_Name ON Items(Name); ATTACH '" + ledger +
                                    "' AS x; DELETE FROM x.Entries; DELETE FROM main.Other"},
        {"a commit after it", "CREATE INDEX IX_Name ON Items(Name); COMMIT; DELETE FROM Other"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "C:\\data\\" + std::to_string(++k) + "\\";
        const std::string to = delivered(folder + "newINVOICES.MDB");
        // SQLite refuses an UPDATE of sqlite_master unless writable_schema is on. The lambda is
        // called on the spot and doubles each quote, so that the quotes around the ledger's path
        // stay inside the SQL literal.
        execSql(
            native(to), "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = '" + [&] {
                std::string q;
                for (char ch : c.sql) q += ch == '\'' ? std::string("''") : std::string(1, ch);
                return q;
            }() + "' WHERE name = 'IX_Name'; PRAGMA writable_schema = OFF;");
        const std::string from = installed(
            "CREATE TABLE Items (Id, Code, Name, Price);"
            "INSERT INTO Items VALUES (1, 'a', 'x', 2.0);",
            folder + "INVOICES.MDB");
        {
            db::Database newDb = open(to);
            db::Database oldDb = open(from);
            newDb.BeginTrans();
            {
                db::IndexesSetAside aside(newDb, "Items");
                newDb.appendAll(oldDb, "Items", "Items");
                const Failure f = failureOf([&] { aside.rebuild(); });
                // The message has to name both the index and its table, and say that the text was
                // not run, so that a reader can find the entry concerned.
                EXPECT_NE(f.description().find("index 'IX_Name' of table 'Items'"), std::string::npos)
                    << f.description();
                EXPECT_NE(f.description().find("it was not run"), std::string::npos) << f.description();
            }
            newDb.CommitTrans();
        }
        EXPECT_EQ(Strings{"5000|D-1|delivered|1.0"}, rows(to, "SELECT * FROM Items"));
        // Only the name is compared: the undoing brings back the entry with the text stored above,
        // not the definition that delivered() gave it.
        EXPECT_EQ(Strings{"IX_Name"}, rows(to, "SELECT name FROM sqlite_master WHERE name = 'IX_Name'"));
        EXPECT_EQ(Strings{"10.5"}, rows("C:\\outside\\LEDGER.DB", "SELECT * FROM Entries"));
    }
}

// Given the installed table as well, the set-aside compares the two definitions. It leaves the
// indexes in place when the delivered table is empty and each of its indexes is defined alike in
// the installed one.
TEST_F(IndexesSetAsideTest, AnUnchangedTableKeepsItsIndexesWhenNothingIsDelivered) {
    const std::string table =
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT);"
        "CREATE INDEX IX_Name ON Items(Name DESC);";
    const struct {
        const char* what;
        const char* delivered;  // the delivered file, after `table` where it says so
        bool sameTable;
        // The set-aside is all or nothing: with "one index more", IX_Name goes too although it is
        // defined alike in both files. An index that only the installed file has does not count,
        // so the last case sets nothing aside.
        Strings setAside;
        const char* installedMore = "";  // after `table` in the installed file
    } cases[] = {
        {"defined alike, no delivered rows", "", true, {}},
        {"defined alike, a delivered row", "INSERT INTO Items VALUES (9000, 'D', 'delivered');", true, {"IX_Name"}},
        {"an index defined otherwise",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT);"
         "CREATE INDEX IX_Name ON Items(Name);",
         false,
         {"IX_Name"}},
        {"one index more",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT);"
         "CREATE INDEX IX_Name ON Items(Name DESC); CREATE INDEX IX_Code ON Items(Code, Name);",
         false,
         {"IX_Name", "IX_Code"}},
        {"one index less than installed", "", true, {}, "CREATE INDEX IX_Code ON Items(Code, Name);"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "C:\\data\\" + std::to_string(++k) + "\\";
        const std::string from =
            installed(table + c.installedMore +
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
                          " INSERT INTO Items SELECT i, 'C' || i, 'שם ' || (i * 37 % 101) FROM n;",
                      folder + "INVOICES.MDB");
        // With sameTable the delivered file starts from the same text as the installed one;
        // otherwise the case's own SQL creates the table.
        const std::string to = make(folder + "newINVOICES.MDB", (c.sameTable ? table : std::string()) + c.delivered);
        const Strings indexesBefore = rows(to, kIndexes);
        {
            db::Database newDb = open(to);
            db::Database oldDb = open(from);
            newDb.setPrivate();
            newDb.BeginTrans();
            db::IndexesSetAside aside(newDb, "Items", oldDb, "Items");
            EXPECT_EQ(c.setAside, aside.names());
            EXPECT_EQ(500, newDb.appendAll(oldDb, "Items", "Items"));
            // Rebuild is called even where nothing was set aside and must then be harmless. Here
            // the object also outlives the commit, so its destructor runs with the transaction
            // already over.
            aside.rebuild();
            newDb.CommitTrans();
        }
        EXPECT_EQ(indexesBefore, rows(to, kIndexes));
        EXPECT_EQ(Strings{"ok"}, rows(to, "PRAGMA integrity_check"));
        // Every name is non-empty, so the count through IX_Name must equal the plain count: 500,
        // or 501 with the delivered row. INDEXED BY makes the query fail if that index cannot be
        // used.
        EXPECT_EQ(rows(to, "SELECT count(*) FROM Items"),
                  rows(to, "SELECT count(*) FROM Items INDEXED BY IX_Name WHERE Name > ''"));
    }
}

TEST_F(IndexesSetAsideTest, OnlyWithinATransaction) {
    const std::string to = delivered();
    const Strings indexesBefore = rows(to, kIndexes);
    db::Database newDb = open(to);
    // Undoing needs a transaction to go back in, so the constructor refuses before it touches an
    // index; the comparison at the end shows them all still there.
    EXPECT_EQ(db::dberr::NoTransaction, failureOf([&] { db::IndexesSetAside aside(newDb, "Items"); }).number());
    // A table without indexes of its own has nothing to set aside.
    make("C:\\data\\plain.mdb", "CREATE TABLE T (X);");
    db::Database plain = open("C:\\data\\plain.mdb");
    // No transaction is open here either, yet construction succeeds: the demand applies only when
    // there is an index to set aside.
    db::IndexesSetAside none(plain, "T");
    EXPECT_TRUE(none.names().empty());
    none.rebuild();
    newDb.Close();
    EXPECT_EQ(indexesBefore, rows(to, kIndexes));
}

}  // namespace
}  // namespace nelvo::test
