// Carrying rows: no installed row is lost without the user hearing of it.
#include <sqlite3.h>

#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// A successful upgrade leaves the replaced database at kOld, beside the target, so tests read the
// installed rows back from there. After a failure that name must be missing from the folder
// listing, or still hold whatever was there before.
const char* const kTarget = "C:\\Data\\USERS.MDB";
const char* const kStructure = "C:\\Upd\\USERS.MDB";
const char* const kOld = "C:\\Data\\oldusers.mdb";

using nelvo::test::contains;

// Three installed rows meet one delivered row on Id 2. Rows 1 and 3 go in and installed row 2
// stays out, which gives the note its figures: 2 carried, 1 kept as delivered.
TEST(CopyRows, AKeyCollisionKeepsTheDeliveredRowAndTheCopyGoesOn) {
    World w;
    w.db(kTarget,
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
         "INSERT INTO Orders VALUES(1, 'installed one'), (2, 'installed two'), (3, 'installed three');");
    w.db(kStructure,
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
         "INSERT INTO Orders VALUES(2, 'delivered two');");

    w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

    EXPECT_EQ((Strings{"1|installed one", "2|delivered two", "3|installed three"}), w.orders(kTarget));
    EXPECT_TRUE(contains(w.ui.allNotes(), "Table Orders: 2 rows carried, 1 rows kept as delivered"));
    // The row that gave way is still to be found in the old database, so the user can recover it
    // after reading the note.
    EXPECT_EQ((Strings{"2|installed two"}), w.rows(kOld, "SELECT * FROM Orders WHERE Id = 2"));
    // A collision with a delivered row is told as a note only: it neither counts as a failure nor
    // raises a message box.
    EXPECT_EQ(0, w.engine.failuresReported());
    EXPECT_TRUE(w.ui.messages.empty());
}

// The installed table has no index on Code, so the clash appears only under the delivered
// structure. Installed row 2 and delivered row 100 have different Ids but share code 'b', so it is
// the index and not the primary key that keeps row 2 out.
TEST(CopyRows, ACollisionOnADeliveredUniqueIndexKeepsTheDeliveredRow) {
    World w;
    w.db(kTarget,
         "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Code TEXT);"
         "INSERT INTO Items VALUES(1, 'a'), (2, 'b'), (3, 'c');");
    w.db(kStructure,
         "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Code TEXT); CREATE UNIQUE INDEX IX_Code ON Items(Code);"
         "INSERT INTO Items VALUES(100, 'b');");

    w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

    EXPECT_EQ((Strings{"1|a", "3|c", "100|b"}), w.rows(kTarget, "SELECT * FROM Items ORDER BY Id"));
    EXPECT_TRUE(contains(w.ui.allNotes(), "Table Items: 2 rows carried, 1 rows kept as delivered"));
    EXPECT_TRUE(w.ui.messages.empty());
}

TEST(CopyRows, TheUpgradedFileHoldsExactlyTheDeliveredIndexes) {
    World w;
    // The installed file indexes other columns, under other names, than the delivered one.
    w.db(kTarget,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer INTEGER, Issued DATETIME, Name TEXT);"
         "CREATE INDEX ByName ON Invoices(Name);"
         "CREATE TABLE Lines(Invoice INTEGER, Item TEXT, Qty REAL);"
         "CREATE INDEX IX_Lines_Invoice ON Lines(Invoice DESC);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
         " INSERT INTO Invoices SELECT i, i * 7 % 101, date('2020-01-01', '+' || (i * 13 % 900) || ' days'),"
         " 'לקוח ' || (i * 31 % 500) FROM n;"
         "INSERT INTO Lines SELECT Id, 'פריט ' || (Id % 40), Id % 9 FROM Invoices;");
    // The delivered indexes cover the forms whose definition is easily lost in a rebuild: a quoted
    // name with spaces, descending order, a collation, a WHERE clause, an expression, and the
    // automatic index behind UNIQUE(Invoice, Item). Fresh has no installed counterpart, and its
    // index must be there afterwards too.
    w.db(kStructure,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer INTEGER, Issued DATETIME, Name TEXT, Extra TEXT);"
         "CREATE INDEX IX_Invoices_Customer ON Invoices(Customer);"
         "CREATE INDEX \"IX Invoices Issued\" ON Invoices(Issued DESC, Name COLLATE NOCASE) WHERE Issued IS NOT NULL;"
         "CREATE UNIQUE INDEX IX_Invoices_IdName ON Invoices(Id, Name);"
         "CREATE TABLE Lines(Invoice INTEGER, Item TEXT, Qty REAL, UNIQUE(Invoice, Item));"
         "CREATE INDEX IX_Lines_Item ON Lines(upper(Item));"
         "CREATE TABLE Fresh(X TEXT); CREATE INDEX IX_Fresh ON Fresh(X);"
         "INSERT INTO Invoices VALUES(9000, 1, '2019-01-01', 'delivered', 'd');");
    // SQLite lists the automatic index of a UNIQUE constraint here with a NULL sql, so it is
    // compared along with the named ones. Sorting by name keeps the order in which the indexes
    // were created out of the comparison.
    const std::string indexes =
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const Strings delivered = w.rows(kStructure, indexes);

    w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

    // Equality works both ways: a delivered index that is missing fails the test, and so does an
    // installed one, such as ByName, that came along with the rows.
    EXPECT_EQ(delivered, w.rows(kTarget, indexes));
    // The integrity check also compares index entries with table rows, so an index that has the
    // right definition but lacks entries is caught here.
    EXPECT_EQ(Strings{"ok"}, w.rows(kTarget, "PRAGMA integrity_check"));
    // Invoices holds 3000 installed rows plus delivered row 9000, so 3001. Lines was delivered
    // empty and gets 3000; each Invoice value occurs once there, so UNIQUE(Invoice, Item) turns no
    // row away.
    EXPECT_EQ((Strings{"3001|3000"}),
              w.rows(kTarget, "SELECT (SELECT count(*) FROM Invoices), (SELECT count(*) FROM Lines)"));
    EXPECT_TRUE(w.ui.messages.empty());
}

// A table that the new structure extends at its end takes the installed records whole; the
// file still ends up exactly as delivered, and the rows that cannot go in are found as before.
TEST(CopyRows, ColumnsAddedAtTheEndOfATable) {
    // The formulas decide which rows the failing cases name. Item repeats every 500 rows, since 13
    // and 500 share no factor: row 1 gives 13 and row 501 gives 6513 % 500 = 13. Qty is i % 9, so
    // it first reaches 8 at row 8.
    const char* const installed =
        "CREATE TABLE Lines(Id INTEGER PRIMARY KEY, Invoice INTEGER, Item TEXT, Qty REAL);"
        "CREATE INDEX IX_Lines_Invoice ON Lines(Invoice);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
        " INSERT INTO Lines SELECT i, i * 7 % 300, 'פריט ' || (i * 13 % 500), i % 9 FROM n;";
    // The column list is left open on purpose: each case adds its own ending, which may be another
    // column, a CHECK on Store or just the closing bracket.
    const std::string delivered =
        "CREATE TABLE Lines(Id INTEGER PRIMARY KEY, Invoice INTEGER, Item TEXT, Qty REAL, Store INTEGER DEFAULT 1";
    // Store defaults to 1, so CHECK (Store > 1) already fails for row 1. With OR Qty < 8 added,
    // rows 1 to 7 pass on their Qty and row 8, with Qty 8, is the first to fail. The message must
    // name exactly that row.
    const struct {
        const char* what;
        std::string structure;
        const char* failure;  // nullptr: the upgrade goes through
    } cases[] = {
        {"a column with a default, an index kept and one added",
         delivered + ", Note TEXT); CREATE INDEX IX_Lines_Invoice ON Lines(Invoice);"
                     "CREATE INDEX IX_Lines_Store ON Lines(Store, Item);",
         nullptr},
        {"a new unique index that two installed rows share",
         delivered + "); CREATE UNIQUE INDEX IX_Lines_Item ON Lines(Item);", "rows 1 and 501 of table 'Lines'"},
        {"an added column whose default breaks its own check for the first row", delivered + " CHECK (Store > 1));",
         "Row 1 of table 'Lines'"},
        {"an added column whose default breaks its own check for a later row",
         delivered + " CHECK (Store > 1 OR Qty < 8));", "Row 8 of table 'Lines'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own temporary folder tree and engine, so an upgraded target, an old
        // database or a note from one case can't satisfy the checks of the next.
        World w;
        w.db(kTarget, installed);
        w.db(kStructure, c.structure);
        // A second database made from the same SQL, which the upgrade is not given, serves as the
        // reference for the schema.
        w.db("C:\\Upd\\expected.mdb", c.structure);
        const std::string before = w.bytes(kTarget);
        // The sql column is compared as text, so the upgraded file must hold the delivered CREATE
        // statements word for word, not merely an equivalent structure.
        const std::string schema = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name";
        if (c.failure) {
            try {
                w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
                ADD_FAILURE() << "the upgrade went through";
            } catch (const Failure& f) {
                EXPECT_TRUE(contains(f.description(), c.failure)) << f.description();
            }
            // The byte strings are compared inside EXPECT_TRUE so that a mismatch prints the short
            // message; EXPECT_EQ would print the contents of both databases.
            EXPECT_TRUE(before == w.bytes(kTarget)) << "the installed database changed";
            // The target must be the only name left in the folder: no old generation, which would
            // mean a swap had begun, and no half-made copy.
            EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
            continue;
        }
        w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

        EXPECT_EQ(w.rows("C:\\Upd\\expected.mdb", schema), w.rows(kTarget, schema));
        EXPECT_EQ(Strings{"ok"}, w.rows(kTarget, "PRAGMA integrity_check"));
        // The expected rows come from the old database with the two added columns filled in by
        // hand: 1 is the default of Store, and Note has no default, so it is NULL.
        EXPECT_EQ(w.rows(kOld, "SELECT *, 1, NULL FROM Lines ORDER BY Id"),
                  w.rows(kTarget, "SELECT * FROM Lines ORDER BY Id"));
        // INDEXED BY makes SQLite use this index or refuse the statement. The count therefore
        // comes from the index that the delivered structure added, and shows that it has an entry
        // for all 2000 carried rows.
        EXPECT_EQ(Strings{"2000"},
                  w.rows(kTarget, "SELECT count(*) FROM Lines INDEXED BY IX_Lines_Store WHERE Store = 1"));
        EXPECT_TRUE(contains(w.ui.allNotes(), "Table Lines: 2000 rows carried, 0 rows kept as delivered"));
        EXPECT_TRUE(w.ui.messages.empty());
    }
}

// The collision sits in the middle of a large table, at Id 5000 of 10000, so rows on both sides of
// it must still get through.
TEST(CopyRows, ManyRowsAroundACollisionAreAllCarried) {
    World w;
    w.db(kTarget,
         "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Label TEXT);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
         " INSERT INTO Items SELECT i, 'item ' || i FROM n;");
    w.db(kStructure,
         "CREATE TABLE Items(Id INTEGER PRIMARY KEY, Label TEXT, Extra INTEGER DEFAULT 7);"
         "INSERT INTO Items VALUES(5000, 'delivered', 1);");

    w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

    // The total stays 10000, as 9999 carried rows join 1 delivered. One label is 'delivered', and
    // the highest Extra is 7, the default that carried rows take, while the delivered row has 1.
    EXPECT_EQ((Strings{"10000|1|7"}),
              w.rows(kTarget, "SELECT count(*), sum(Label = 'delivered'), max(Extra) FROM Items"));
    EXPECT_TRUE(contains(w.ui.allNotes(), "Table Items: 9999 rows carried, 1 rows kept as delivered"));
    // Progress told how far the copy was, and never beyond the total.
    bool sawPart = false;
    for (const ProgressStep& s : w.ui.steps) {
        EXPECT_LE(s.rowsDone, s.rowsTotal);
        // Only a step strictly between nothing and all 10000 rows counts. A copy that reported
        // just its start and its end would leave sawPart false.
        if (s.table == "Items" && s.rowsDone > 0 && s.rowsDone < 10000) sawPart = true;
    }
    EXPECT_TRUE(sawPart);
}

// Fields pair by name, letter case aside; a field left over pairs with a left-over new field
// at its own position (renamed in place); an installed field with no place fails. The bulk
// copy and the row-by-row copy (forced by a delivered row on an installed key) agree.
TEST(CopyRows, FieldsPairByName) {
    const char* const installed =
        "CREATE TABLE T(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
        "INSERT INTO T VALUES(1, 'one', 1.5), (2, 'two', 2.5);";
    // Exactly one of row2 and failure is set in each case, and row2 being null is what sends the
    // case down the failure path.
    struct Case {
        const char* what;
        const char* delivered;
        const char* row2;     // Id 2 after the upgrade
        const char* failure;  // or the failure's text
    };
    // In the dropped-field case, Name is left over at position 2, but position 2 of the new table
    // is Amount, already paired by name. The new field left over, Note, is at position 3, so Name
    // has no partner and the upgrade must fail.
    const Case cases[] = {
        {"a field inserted in the middle",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Code TEXT DEFAULT 'c', Name TEXT, Amount REAL);", "2|c|two|2.5",
         nullptr},
        {"two fields reordered", "CREATE TABLE T(Id INTEGER PRIMARY KEY, Amount REAL, Name TEXT);", "2|2.5|two",
         nullptr},
        {"names in another letter case", "CREATE TABLE T(ID INTEGER PRIMARY KEY, name TEXT, AMOUNT REAL);", "2|two|2.5",
         nullptr},
        {"a field renamed in place",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Title TEXT, Amount REAL, Note TEXT DEFAULT 'n');", "2|two|2.5|n",
         nullptr},
        {"renamed in place among reordered fields", "CREATE TABLE T(Amount REAL, Title TEXT, Id INTEGER PRIMARY KEY);",
         "2.5|two|2", nullptr},
        {"a field dropped and another added",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Amount REAL, Note TEXT DEFAULT 'n');", nullptr,
         "the new structure has no place for field 'Name'"},
        {"an installed field more than the new table has", "CREATE TABLE T(Id INTEGER PRIMARY KEY, Name TEXT);",
         nullptr, "the new structure has no place for field 'Amount'"},
    };
    for (const bool rowByRow : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (rowByRow ? ", row by row" : ""));
            World w;
            w.db(kTarget, installed);
            // The added row takes Id 1, which installed row 1 also has. Only Id is given, so its
            // other fields take their defaults.
            w.db(kStructure, std::string(c.delivered) + (rowByRow ? "INSERT INTO T(Id) VALUES(1);" : ""));
            const std::string before = w.bytes(kTarget);
            if (c.row2) {
                w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
                EXPECT_EQ((Strings{c.row2}), w.rows(kTarget, "SELECT * FROM T WHERE Id = 2"));
                // Two rows are right in both modes: in bulk both installed rows are carried, and
                // row by row the delivered Id 1 stays while installed row 2 joins it.
                EXPECT_EQ((Strings{"2"}), w.rows(kTarget, "SELECT count(*) FROM T"));
                continue;
            }
            try {
                w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
                ADD_FAILURE() << "the upgrade went through";
            } catch (const Failure& f) {
                // The error number must be right as well as the text, and the text must name both
                // the field and its table.
                EXPECT_EQ(db::dberr::ItemNotFound, f.number());
                EXPECT_TRUE(contains(f.description(), c.failure)) << f.description();
                EXPECT_TRUE(contains(f.description(), "table 'T'")) << f.description();
            }
            EXPECT_TRUE(before == w.bytes(kTarget)) << "the installed database changed";
            EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
        }
}

// A collision with a delivered row is the one row failure that the upgrade settles by itself.
// These cases cover others, each of which must stop the upgrade with its own error number and the
// row or field at fault.
TEST(CopyRows, AnyOtherRowFailureFailsTheUpgradeBeforeTheSwap) {
    struct Case {
        const char* what;
        const char* installed;
        const char* delivered;
        int expected;
        const char* where;
    };
    // Good rows come before the bad one, so the message must find the right row. In the conversion
    // case, the text '5' fits an INTEGER field and row 1 passes, while 'five' does not and row 2
    // is named.
    const Case cases[] = {
        {"the write side lacks a field",
         "CREATE TABLE T(A INTEGER, B TEXT, C TEXT); INSERT INTO T VALUES(1, 'b', 'c');",
         "CREATE TABLE T(A INTEGER, B TEXT);", db::dberr::ItemNotFound, "no place for field 'C'"},
        {"a NULL where the field takes none",
         "CREATE TABLE T(Id INTEGER, Name TEXT); INSERT INTO T VALUES(1, 'x'), (2, NULL), (3, 'z');",
         "CREATE TABLE T(Id INTEGER, Name TEXT NOT NULL);", db::dberr::NullNotAllowed, "Row 2 of table 'T'"},
        {"a value the field cannot hold",
         "CREATE TABLE T(Id INTEGER, Qty TEXT); INSERT INTO T VALUES(1, '5'), (2, 'five');",
         "CREATE TABLE T(Id INTEGER, Qty INTEGER);", db::dberr::ConversionError, "Row 2 of table 'T'"},
        {"installed rows collide with each other under a new unique key",
         "CREATE TABLE T(Code TEXT); INSERT INTO T VALUES('a'), ('b'), ('a');", "CREATE TABLE T(Code TEXT UNIQUE);",
         db::dberr::DuplicateKey, "rows 1 and 3 of table 'T'"},
        {"installed rows collide with each other under a delivered unique index",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Code TEXT); INSERT INTO T VALUES(1, 'a'), (2, 'b'), (3, 'c'), (4, 'b');",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Code TEXT); CREATE UNIQUE INDEX IX_Code ON T(Code);",
         db::dberr::DuplicateKey, "rows 2 and 4 of table 'T'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // Fine sits beside T in both databases and could be copied without trouble. One bad table
        // must still fail the database as a whole, not leave an upgrade with only the good tables
        // done.
        w.db(kTarget, std::string(c.installed) + "CREATE TABLE Fine(X TEXT); INSERT INTO Fine VALUES('x');");
        w.db(kStructure, std::string(c.delivered) + "CREATE TABLE Fine(X TEXT);");
        // An old database from an earlier upgrade is already in place. A failed upgrade must leave
        // it alone, since overwriting it would cost the user that generation with nothing gained.
        w.file(kOld, "previous generation");
        const std::string installed = w.bytes(kTarget);
        try {
            w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
            ADD_FAILURE() << "the upgrade went through";
        } catch (const Failure& f) {
            EXPECT_EQ(c.expected, f.number());
            EXPECT_TRUE(contains(f.description(), c.where)) << f.description();
        }
        EXPECT_EQ(installed, w.bytes(kTarget));
        EXPECT_EQ("previous generation", w.bytes(kOld));
        EXPECT_EQ((Strings{"USERS.MDB", "oldusers.mdb"}), w.listing("C:\\Data"));
    }
}

// Under a unique index that the new structure adds, an installed row that meets a
// delivered row gives way to it; one that meets another installed row fails the database,
// since one of the user's rows would be dropped in favour of another of them.
TEST(CopyRows, CollisionsAreToldApartByTheRowTheyMeet) {
    const char* const installedBanks = "CREATE TABLE Banks(Id INTEGER PRIMARY KEY, Code TEXT);";
    // Delivered row 100 is the only delivered bank unless a case adds more, so MIZRAHI is the one
    // code on which an installed row gives way on the new index.
    const char* const deliveredBanks =
        "CREATE TABLE Banks(Id INTEGER PRIMARY KEY, Code TEXT); CREATE UNIQUE INDEX ByCode ON Banks(Code);"
        "INSERT INTO Banks VALUES(100, 'MIZRAHI');";
    struct Case {
        const char* what;
        const char* installedRows;
        const char* deliveredMore;
        const char* failure;  // null: the upgrade goes through
        Strings upgraded;
    };
    // Row numbers in the message are positions, not Ids. In the second case, installed row 1 gives
    // way to the delivered Id 1, so its LEUMI never goes in. Id 5 is row 2 and goes in, then Id 9,
    // row 4, meets it: the message says rows 2 and 4, not 1 and 4.
    const Case cases[] = {
        {"two installed rows share a code",
         "INSERT INTO Banks VALUES(1, 'LEUMI'), (2, 'LEUMI'), (3, 'HAPOALIM');",
         "",
         "rows 1 and 2 of table 'Banks'",
         {}},
        {"the earlier installed row is not the first with the key",
         "INSERT INTO Banks VALUES(1, 'LEUMI'), (5, 'LEUMI'), (7, 'DISCOUNT'), (9, 'LEUMI');",
         "INSERT INTO Banks VALUES(1, 'OTSAR');",
         "rows 2 and 4 of table 'Banks'",
         {}},
        {"an installed row meets a delivered row on the new index",
         "INSERT INTO Banks VALUES(1, 'LEUMI'), (2, 'MIZRAHI'), (3, 'HAPOALIM');",
         "",
         nullptr,
         {"1|LEUMI", "3|HAPOALIM", "100|MIZRAHI"}},
        {"an installed row meets a delivered row on the key",
         "INSERT INTO Banks VALUES(1, 'LEUMI'), (100, 'OTSAR');",
         "",
         nullptr,
         {"1|LEUMI", "100|MIZRAHI"}},
        {"a case-blind index meets an installed row",
         "INSERT INTO Banks VALUES(1, 'leumi'), (2, 'LEUMI');",
         "DROP INDEX ByCode; CREATE UNIQUE INDEX ByCodeNoCase ON Banks(Code COLLATE NOCASE);",
         "rows 1 and 2 of table 'Banks'",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget, std::string(installedBanks) + c.installedRows);
        // The extra SQL runs after the common part, so a case can add delivered rows or, as the
        // case-blind one does, replace the index ByCode.
        w.db(kStructure, std::string(deliveredBanks) + c.deliveredMore);
        const std::string installed = w.bytes(kTarget);
        if (!c.failure) {
            w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
            EXPECT_EQ(c.upgraded, w.rows(kTarget, "SELECT * FROM Banks ORDER BY Id"));
            // Both passing cases lose exactly one installed row to a delivered one, whether they
            // meet on the index or on the primary key, so the same note fits both.
            EXPECT_TRUE(contains(w.ui.allNotes(), "1 rows kept as delivered")) << w.ui.allNotes();
            continue;
        }
        try {
            w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
            ADD_FAILURE() << "the upgrade went through";
        } catch (const Failure& f) {
            EXPECT_EQ(db::dberr::DuplicateKey, f.number());
            EXPECT_TRUE(contains(f.description(), c.failure)) << f.description();
            // Besides the two rows, the message must name the column they share, so that the user
            // knows which value to change.
            EXPECT_TRUE(contains(f.description(), "(Code")) << f.description();
        }
        EXPECT_TRUE(installed == w.bytes(kTarget)) << "the installed database changed";
        EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
    }
}

// The same collision reached through BaseCopy, where the template gives the structure and the
// company's database the rows. UpgradeBase throws its failure to the caller; here it must arrive
// as a message to the user.
TEST(CopyRows, InstalledRowsThatCollideFailTheirCompanyInBaseCopy) {
    World w;
    w.defs(
        "[common]\ntemplate=C:\\Data\\INVOICES.MDB\n[company names]\nname1=Alpha\n"
        "[company paths]\npath1=C:\\Co1\\INVOICES.MDB\n");
    // Both databases are protected with kPassword, the password that World hands to the engine in
    // its settings.
    w.db("C:\\Data\\INVOICES.MDB",
         "CREATE TABLE Banks(Id INTEGER PRIMARY KEY, Code TEXT); CREATE UNIQUE INDEX ByCode ON Banks(Code);"
         "INSERT INTO Banks VALUES(100, 'MIZRAHI');",
         kPassword);
    w.db("C:\\Co1\\INVOICES.MDB",
         "CREATE TABLE Banks(Id INTEGER PRIMARY KEY, Code TEXT);"
         "INSERT INTO Banks VALUES(1, 'LEUMI'), (2, 'LEUMI'), (3, 'HAPOALIM');",
         kPassword);
    const std::string company = w.bytes("C:\\Co1\\INVOICES.MDB");

    w.engine.BaseCopy();

    // ASSERT stops the test when there is no message, so the lines below don't index an empty
    // list.
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "rows 1 and 2 of table 'Banks'")) << w.ui.messages[0].text;
    EXPECT_TRUE(company == w.bytes("C:\\Co1\\INVOICES.MDB")) << "the company database changed";
    EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing("C:\\Co1"));
}

// Every table copied is accounted for before the swap, and the new file passes SQLite's
// check: a copy broken on purpose (a row too many, a row lost, a row spoilt) fails the
// database, saying what is wrong, and nothing is swapped.
TEST(CopyRows, EveryTableIsAccountedForBeforeTheSwap) {
    struct Case {
        const char* what;
        const char* operation;  // where the copy is broken
        const char* sql;        // run on the new copy there
        const char* told;
    };
    const Case cases[] = {
        {"a row slips in beside the copy", "append-rows", "INSERT INTO Orders VALUES(50, 'stray', 0, 's')",
         "Table 'Orders' of the upgraded copy of C:\\Data\\USERS.MDB holds 4 rows; 3 were expected (1 delivered + 2 carried)"},
        {"a carried row goes missing", "commit-db", "DELETE FROM Orders WHERE Id = 2",
         "Table 'Orders' of the upgraded copy of C:\\Data\\USERS.MDB holds 2 rows; 3 were expected (1 delivered + 2 carried)"},
        {"a row is spoilt past the table's own check", "commit-db",
         "PRAGMA ignore_check_constraints = 1; UPDATE Orders SET Amount = -1 WHERE Id = 100;"
         "PRAGMA ignore_check_constraints = 0;",
         "did not pass SQLite's check (CHECK constraint failed in Orders)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget, kInstalledOrders);
        w.db(kStructure,
             "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL CHECK (Amount >= 0), Note TEXT);"
             "INSERT INTO Orders VALUES(100, 'delivered', 9.0, 'd');");
        const std::string installed = w.bytes(kTarget);
        bool broken = false;
        // The hook runs before each operation and spoils the copy once, at the first matching
        // operation while a new copy exists. It is declared after the World it refers to, so it is
        // removed before that World is destroyed.
        OperationHookScope hook([&](std::string_view op) {
            db::Database* copy = w.engine.newCopyInProgress();
            if (broken || op != c.operation || !copy) return;
            broken = true;
            // While the copy is under way the installed database is open: what the checks after
            // a failed upgrade look for.
            EXPECT_TRUE(w.heldOpenHere(kTarget));
            // The statement goes straight to the SQLite handle of the copy, past the engine's own
            // row counting. A failed ASSERT in here leaves only the lambda; the test itself goes
            // on.
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(copy->handle(), c.sql, nullptr, nullptr, nullptr));
        });
        try {
            w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
            ADD_FAILURE() << "the upgrade went through";
        } catch (const Failure& f) {
            EXPECT_TRUE(contains(f.description(), c.told)) << f.description();
        }
        // Shows that the hook really reached the copy, so that the failure caught above can be put
        // down to the damage done here.
        EXPECT_TRUE(broken);
        EXPECT_TRUE(installed == w.bytes(kTarget)) << "the installed database changed";
        EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
    }
}

// A delivered table that no installed one pairs with is not written by the upgrade, so the
// check after the rows does not read it: the delivered file is checked whole before any row goes
// in, and a damaged one is refused before anything is written.
TEST(CopyRows, ADamagedDeliveredTableIsRefusedBeforeAnyRowIsCopied) {
    World w;
    w.db(kTarget, kInstalledOrders);
    w.db(kStructure,
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
         "CREATE TABLE Rates(Code TEXT, Rate REAL CHECK (Rate >= 0));"
         "PRAGMA ignore_check_constraints = 1; INSERT INTO Rates VALUES('VAT', -17);");
    const std::string installed = w.bytes(kTarget);
    bool rowsCopied = false;
    // Remembers whether any rows were appended at all, since the order is the point here: a
    // refusal that came after the copying had begun would leave the same files behind.
    OperationHookScope hook([&](std::string_view op) { rowsCopied = rowsCopied || op == "append-rows"; });
    try {
        w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
        ADD_FAILURE() << "the upgrade went through";
    } catch (const Failure& f) {
        EXPECT_TRUE(contains(f.description(),
                             "The database with the new structure, C:\\Upd\\USERS.MDB, did not pass "
                             "SQLite's check (CHECK constraint failed in Rates). Nothing was changed."))
            << f.description();
    }
    EXPECT_FALSE(rowsCopied);
    EXPECT_TRUE(installed == w.bytes(kTarget)) << "the installed database changed";
    EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
}

// A row failure inside a whole pass over staged files. The pass does not throw it on: the user
// gets one critical message naming the row, and the engine counts one failure.
TEST(CopyRows, ARowFailureReachesThePassAsItsFailure) {
    World w;
    // The defs entry tells the pass where the installed USERS.MDB is; the file of the same name in
    // the stage folder brings the new structure, whose NOT NULL the installed row breaks.
    w.defs("[Common]\nusers=C:\\Data\\USERS.MDB\n");
    w.db(kTarget, "CREATE TABLE T(Id INTEGER, Name TEXT); INSERT INTO T VALUES(1, NULL);");
    w.db("C:\\stage\\USERS.MDB", "CREATE TABLE T(Id INTEGER, Name TEXT NOT NULL);");
    w.folder("C:\\dest");
    const std::string installed = w.bytes(kTarget);

    w.engine.StagedFilePass("C:\\stage\\", "C:\\dest\\", false, Binding::StagedStructure);

    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "Row 1 of table 'T'"));
    EXPECT_EQ(installed, w.bytes(kTarget));
    EXPECT_EQ((Strings{"USERS.MDB"}), w.listing("C:\\Data"));
    EXPECT_EQ(1, w.engine.failuresReported());
}

}  // namespace
}  // namespace nelvo::test
