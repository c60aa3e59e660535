// Carrying rows: no installed row is lost without the user hearing of it.
#include "engine_world.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kTarget = "C:\\Data\\USERS.MDB";
const char* const kStructure = "C:\\Upd\\USERS.MDB";
const char* const kOld = "C:\\Data\\oldusers.mdb";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
    EXPECT_EQ((Strings{"2|installed two"}), w.rows(kOld, "SELECT * FROM Orders WHERE Id = 2"));
    EXPECT_EQ(-1, w.engine.status.number);
    EXPECT_TRUE(w.ui.messages.empty());
}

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
    w.db(kStructure,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer INTEGER, Issued DATETIME, Name TEXT, Extra TEXT);"
         "CREATE INDEX IX_Invoices_Customer ON Invoices(Customer);"
         "CREATE INDEX \"IX Invoices Issued\" ON Invoices(Issued DESC, Name COLLATE NOCASE) WHERE Issued IS NOT NULL;"
         "CREATE UNIQUE INDEX IX_Invoices_IdName ON Invoices(Id, Name);"
         "CREATE TABLE Lines(Invoice INTEGER, Item TEXT, Qty REAL, UNIQUE(Invoice, Item));"
         "CREATE INDEX IX_Lines_Item ON Lines(upper(Item));"
         "CREATE TABLE Fresh(X TEXT); CREATE INDEX IX_Fresh ON Fresh(X);"
         "INSERT INTO Invoices VALUES(9000, 1, '2019-01-01', 'delivered', 'd');");
    const std::string indexes = "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const Strings delivered = w.rows(kStructure, indexes);

    w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");

    EXPECT_EQ(delivered, w.rows(kTarget, indexes));
    EXPECT_EQ(Strings{"ok"}, w.rows(kTarget, "PRAGMA integrity_check"));
    EXPECT_EQ((Strings{"3001|3000"}), w.rows(kTarget, "SELECT (SELECT count(*) FROM Invoices), (SELECT count(*) FROM Lines)"));
    EXPECT_TRUE(w.ui.messages.empty());
}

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

    EXPECT_EQ((Strings{"10000|1|7"}), w.rows(kTarget, "SELECT count(*), sum(Label = 'delivered'), max(Extra) FROM Items"));
    EXPECT_TRUE(contains(w.ui.allNotes(), "Table Items: 9999 rows carried, 1 rows kept as delivered"));
    // Progress told how far the copy was, and never beyond the total.
    bool sawPart = false;
    for (const ProgressStep& s : w.ui.steps) {
        EXPECT_LE(s.rowsDone, s.rowsTotal);
        if (s.table == "Items" && s.rowsDone > 0 && s.rowsDone < 10000) sawPart = true;
    }
    EXPECT_TRUE(sawPart);
}

TEST(CopyRows, AnyOtherRowFailureFailsTheUpgradeBeforeTheSwap) {
    struct Case {
        const char* what;
        const char* installed;
        const char* delivered;
        int expected;
        const char* where;
    };
    const Case cases[] = {
        {"the write side lacks a field",
         "CREATE TABLE T(A INTEGER, B TEXT, C TEXT); INSERT INTO T VALUES(1, 'b', 'c');",
         "CREATE TABLE T(A INTEGER, B TEXT);", db::dberr::ItemNotFound, "Row 1 of table 'T'"},
        {"a NULL where the field takes none",
         "CREATE TABLE T(Id INTEGER, Name TEXT); INSERT INTO T VALUES(1, 'x'), (2, NULL), (3, 'z');",
         "CREATE TABLE T(Id INTEGER, Name TEXT NOT NULL);", db::dberr::NullNotAllowed, "Row 2 of table 'T'"},
        {"a value the field cannot hold",
         "CREATE TABLE T(Id INTEGER, Qty TEXT); INSERT INTO T VALUES(1, '5'), (2, 'five');",
         "CREATE TABLE T(Id INTEGER, Qty INTEGER);", db::dberr::ConversionError, "Row 2 of table 'T'"},
        {"installed rows collide with each other under a new unique key",
         "CREATE TABLE T(Code TEXT); INSERT INTO T VALUES('a'), ('b'), ('a');",
         "CREATE TABLE T(Code TEXT UNIQUE);", db::dberr::DuplicateKey, "Row 3 of table 'T'"},
        {"installed rows collide with each other under a delivered unique index",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Code TEXT); INSERT INTO T VALUES(1, 'a'), (2, 'b'), (3, 'c'), (4, 'b');",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Code TEXT); CREATE UNIQUE INDEX IX_Code ON T(Code);",
         db::dberr::DuplicateKey, "Row 4 of table 'T'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget, std::string(c.installed) + "CREATE TABLE Fine(X TEXT); INSERT INTO Fine VALUES('x');");
        w.db(kStructure, std::string(c.delivered) + "CREATE TABLE Fine(X TEXT);");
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

TEST(CopyRows, ARowFailureReachesThePassAsItsFailure) {
    World w;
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
