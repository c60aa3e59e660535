// A delivered table that only adds columns at its end takes the installed records whole.
#include "database/added_columns_held_back.h"

#include "database/indexes_set_aside.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// Takes in the table together with its indexes and triggers, since SQLite records the table's name
// in tbl_name for each of them. NOCASE lets the same query serve the case whose delivered table is
// called ITEMS. The fixed order makes two results comparable entry by entry, definition texts
// included.
const char* const kSchema =
    "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = 'Items' COLLATE NOCASE ORDER BY type, name";

// The 300 records keep the table's own constraints: 7 and 300 share no factor, so i * 7 % 300
// gives each record a Code of its own (1 gives C7, 300 gives C0), while the names repeat after 101
// records. IX_Gone is in none of the delivered definitions, so it must not turn up in a schema
// read after a copy.
const char* const kInstalledItems =
    "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40), Price REAL CHECK (Price >= 0));"
    "CREATE INDEX IX_Name ON Items(Name COLLATE NOCASE DESC);"
    "CREATE INDEX IX_Gone ON Items(Price);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
    " INSERT INTO Items SELECT i, 'C' || (i * 7 % 300), 'שם ' || (i * 37 % 101), i * 1.5 FROM n;";

// The tests build an installed and a delivered file, copy inside a transaction on the delivered
// one and judge mostly by reading that file afresh. Two of them go through copy(). The other two
// make AddedColumnsHeldBack themselves, because they leave out finish(), catch its failure or
// question the connection while the transaction is open.
class AddedColumnsTest : public DatabaseTest {
public:
    struct Result {
        // Tells whether the columns were really held back. The schema cannot show it, because both
        // ways of copying must end with the delivered definitions.
        bool active = false;
        Strings schema;  // of Items after the copy
    };
    // Copies Items of an installed file into a delivered one as the upgrade does, the
    // columns held back for the copy where that can be done.
    Result copy(const std::string& folder, const std::string& deliveredSql, const std::string& table = "Items") {
        const std::string from = make(folder + "INVOICES.MDB", kInstalledItems);
        const std::string to = make(folder + "newINVOICES.MDB", deliveredSql);
        Result r;
        db::Database newDb = open(to);
        db::Database oldDb = open(from);
        newDb.setPrivate();
        newDb.BeginTrans();
        {
            // The two helpers nest: columns is made before indexes and finished after
            // indexes.rebuild(), and both are gone before CommitTrans. Should a call between
            // throw, C++ destroys them in reverse order, indexes first.
            db::AddedColumnsHeldBack columns(newDb, table, oldDb, "Items");
            r.active = columns.active();
            db::IndexesSetAside indexes(newDb, table, oldDb, "Items");
            newDb.appendAll(oldDb, "Items", table);
            indexes.rebuild();
            columns.finish();
        }
        newDb.CommitTrans();
        newDb.Close();
        // Read only after the commit and Close, so it shows what the file holds and not what the
        // writing connection saw.
        r.schema = rows(to, kSchema);
        return r;
    }
};

TEST_F(AddedColumnsTest, ColumnsAddedAtTheEndComeBackAsDeliveredOverTheWholeRecords) {
    const std::string delivered =
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40), Price REAL CHECK (Price >= 0),"
        " Unit TEXT(10) DEFAULT 'יח''', Stock REAL, Store INTEGER NOT NULL DEFAULT (3) CHECK (Store > 0));"
        "CREATE INDEX IX_Name ON Items(Name COLLATE NOCASE DESC);"
        "CREATE INDEX IX_Store ON Items(Store, Code);"
        "CREATE INDEX IX_Price ON Items(Price DESC);";
    const std::string folder = "C:\\data\\";
    // A second file gets the delivered SQL and no copy, so its schema holds the definitions just
    // as SQLite stores them. The comparison is of text: a definition that merely means the same
    // would fail.
    make("C:\\data\\expected.mdb", delivered);
    const Strings expectedSchema = rows("C:\\data\\expected.mdb", kSchema);

    const Result r = copy(folder, delivered);

    EXPECT_TRUE(r.active);
    EXPECT_EQ(expectedSchema, r.schema);
    const std::string to = folder + "newINVOICES.MDB";
    EXPECT_EQ(Strings{"ok"}, rows(to, "PRAGMA integrity_check"));
    // Each installed record is expected with the three defaults behind it: the text literal with
    // its doubled quote read as one, NULL for Stock, which has no default, and 3 for Store. Record
    // 1 thus starts with 1, C7 and ends with NULL, 3.
    EXPECT_EQ(rows(folder + "INVOICES.MDB", "SELECT *, 'יח''', NULL, 3 FROM Items ORDER BY Id"),
              rows(to, "SELECT * FROM Items ORDER BY Id"));
    // Every index holds every row: the kept one, the one built on an added column, the new one.
    const std::pair<const char*, const char*> indexes[] = {{"IX_Name", "Name > ''"},
                                                           {"IX_Store", "Store > 0"},
                                                           {"IX_Price", "Price >= 0"},
                                                           {"sqlite_autoindex_Items_1", "Code > ''"}};
    // INDEXED BY makes SQLite use the named index or refuse the statement, so an index that lacks
    // entries shows up as a count below 300. Each condition is true of all the records and names
    // the first column of its index.
    for (const auto& [index, where] : indexes)
        EXPECT_EQ(Strings{"300"},
                  rows(to, std::string("SELECT count(*) FROM Items INDEXED BY ") + index + " WHERE " + where))
            << index;
}

TEST_F(AddedColumnsTest, AnyOtherChangeCopiesTheRowsAsBefore) {
    // Left without its closing parenthesis, so that a case can put further columns behind Price
    // before closing the definition itself.
    const std::string same =
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40), Price REAL CHECK (Price >= 0)";
    const struct {
        const char* what;
        std::string delivered;
        const char* table;  // the delivered table's name
        // The 300 installed records plus what was delivered: 301 where the delivered table came
        // with record 9000, whose key lies beyond the installed 1 to 300.
        int rows;           // in it after the copy
    } cases[] = {
        {"nothing added", same + ");", "Items", 300},
        {"a delivered row", same + ", Unit TEXT); INSERT INTO Items VALUES (9000, 'D', 'delivered', 1, 'x');", "Items",
         301},
        {"an added column that ALTER TABLE cannot add", same + ", Unit TEXT UNIQUE);", "Items", 300},
        {"an added column whose default is not a constant", same + ", Added DATETIME DEFAULT CURRENT_TIMESTAMP);",
         "Items", 300},
        {"a changed column as well",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(60),"
         " Price REAL CHECK (Price >= 0), Unit TEXT);",
         "Items", 300},
        {"a column put in between",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Unit TEXT,"
         " Name TEXT(40), Price REAL CHECK (Price >= 0));",
         "Items", 300},
        {"another letter case of the name",
         "CREATE TABLE ITEMS (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40),"
         " Price REAL CHECK (Price >= 0), Unit TEXT);",
         "ITEMS", 300},
        {"AUTOINCREMENT",
         "CREATE TABLE Items (Id INTEGER PRIMARY KEY AUTOINCREMENT, Code TEXT UNIQUE, Name TEXT(40),"
         " Price REAL CHECK (Price >= 0), Unit TEXT);",
         "Items", 300},
        {"statistics of the table",
         same + ", Unit TEXT); CREATE INDEX IX_Name ON Items(Name COLLATE NOCASE DESC);"
                "ANALYZE; INSERT INTO sqlite_stat1 VALUES ('Items', 'IX_Name', '300 3');",
         "Items", 300},
        {"triggers of the table",
         same + ", Unit TEXT); CREATE TRIGGER Stamp AFTER INSERT ON Items BEGIN"
                " UPDATE Items SET Unit = 'new' WHERE Id = new.Id; END;",
         "Items", 300},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "C:\\data\\" + std::to_string(++k) + "\\";
        // Each case has a numbered folder to itself, so its expected, installed and delivered
        // files never meet those of another case.
        make(folder + "expected.mdb", c.delivered);
        const Strings expectedSchema = rows(folder + "expected.mdb", kSchema);

        const Result r = copy(folder, c.delivered, c.table);

        // Holding back must be declined here, yet the copy has to succeed all the same: the checks
        // below want the delivered schema, a sound file and the full number of records.
        EXPECT_FALSE(r.active);
        EXPECT_EQ(expectedSchema, r.schema);
        const std::string to = folder + "newINVOICES.MDB";
        EXPECT_EQ(Strings{"ok"}, rows(to, "PRAGMA integrity_check"));
        EXPECT_EQ(Strings{std::to_string(c.rows)}, rows(to, "SELECT count(*) FROM Items"));
    }
}

// Only the table's own statement of its definition is run: a statement after it, which
// SQLite passes over when it reads the schema, is not.
TEST_F(AddedColumnsTest, ADefinitionIsRunAsOneStatementOnly) {
    // With writable_schema on, SQLite lets the stored text of a definition be changed directly.
    // The update adds a second statement behind the CREATE TABLE of Items, in both files, so the
    // two definitions carry the same tail.
    const std::string hidden =
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_master SET sql = sql || '; PRAGMA writable_schema = ON' WHERE name = 'Items';"
        "PRAGMA writable_schema = OFF;";
    const std::string from = make("C:\\data\\INVOICES.MDB", kInstalledItems + hidden);
    const std::string to = make("C:\\data\\newINVOICES.MDB",
                                "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40),"
                                " Price REAL CHECK (Price >= 0), Unit TEXT);" +
                                    hidden);
    db::Database newDb = open(to);
    db::Database oldDb = open(from);
    newDb.BeginTrans();
    db::AddedColumnsHeldBack columns(newDb, "Items", oldDb, "Items");
    EXPECT_FALSE(columns.active());
    // The setting belongs to the connection, so it is asked of newDb's own handle. It reads 1 if
    // the added statement was run while columns was being made, and 0 if it was not.
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(newDb.handle(), "PRAGMA writable_schema", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ(0, sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
}

TEST_F(AddedColumnsTest, WithoutFinishEverythingSinceIsUndone) {
    // Price is 1.5 times the Id, so the default 'x' passes the check up to record 266 (399) and
    // fails from record 267 (400.5). Trying the default on the first records alone would not show
    // the failure.
    const std::string delivered =
        "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code TEXT UNIQUE, Name TEXT(40), Price REAL CHECK (Price >= 0),"
        " Unit TEXT DEFAULT 'x' CHECK (Unit <> 'x' OR Price < 400));"
        "CREATE INDEX IX_Name ON Items(Name COLLATE NOCASE DESC);"
        "CREATE TABLE Other (X); INSERT INTO Other VALUES ('delivered');";
    const struct {
        const char* what;
        bool finish;
    } cases[] = {
        {"no finish at all", false},
        {"the added column's default breaks its own check for a later record", true},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = "C:\\data\\" + std::to_string(++k) + "\\";
        const std::string from =
            make(folder + "INVOICES.MDB",
                 std::string(kInstalledItems) + "CREATE TABLE Other (X); INSERT INTO Other VALUES ('installed');");
        const std::string to = make(folder + "newINVOICES.MDB", delivered);
        // Covers the whole file and not just Items, so that anything left behind by a copy that
        // was given up would show as a difference.
        const Strings schemaBefore = rows(to, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
        {
            db::Database newDb = open(to);
            db::Database oldDb = open(from);
            newDb.BeginTrans();
            newDb.appendAll(oldDb, "Other", "Other");  // work before the copy stays
            {
                db::AddedColumnsHeldBack columns(newDb, "Items", oldDb, "Items");
                EXPECT_TRUE(columns.active());
                newDb.appendAll(oldDb, "Items", "Items");
                if (c.finish) {
                    // The failure is caught inside the scope of columns, which then ends just as
                    // it does without finish(). Both cases therefore rely on the same undoing when
                    // columns is destroyed.
                    const Failure f = failureOf([&] { columns.finish(); });
                    EXPECT_NE(0, f.number());
                    EXPECT_TRUE(contains(f.description(), "CHECK")) << f.description();
                }
            }
            // The commit must still work after the undoing, which takes back the copy of Items but
            // not the transaction around it.
            newDb.CommitTrans();
        }
        EXPECT_EQ(schemaBefore, rows(to, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"));
        EXPECT_EQ(Strings{"0"}, rows(to, "SELECT count(*) FROM Items"));
        // The delivered row and the installed one appended before columns was made. A count of 1
        // would mean that the undoing had reached back too far.
        EXPECT_EQ(Strings{"2"}, rows(to, "SELECT count(*) FROM Other"));
    }
}

}  // namespace
}  // namespace nelvo::test
