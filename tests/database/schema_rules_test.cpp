// A table's own conflict clause, its triggers and its AUTOINCREMENT counter, as the engine
// meets them while it appends rows.
#include "database/schema_rules.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

class SchemaRulesTest : public DatabaseTest {};

TEST_F(SchemaRulesTest, ConflictClausesNeverDropOrReplaceAnAppendedRow) {
    const struct {
        const char* what;
        const char* table;  // holds the row (1, 'kept')
    } cases[] = {
        {"primary key ON CONFLICT REPLACE", "CREATE TABLE T(Id INTEGER PRIMARY KEY ON CONFLICT REPLACE, V TEXT)"},
        {"primary key ON CONFLICT IGNORE", "CREATE TABLE T(Id INTEGER PRIMARY KEY ON CONFLICT IGNORE, V TEXT)"},
        {"unique column ON CONFLICT IGNORE", "CREATE TABLE T(Id INTEGER UNIQUE ON CONFLICT IGNORE, V TEXT)"},
        {"table constraint ON CONFLICT REPLACE", "CREATE TABLE T(Id INTEGER, V TEXT, UNIQUE(Id) ON CONFLICT REPLACE)"},
        {"table key ON CONFLICT FAIL", "CREATE TABLE T(Id TEXT, V TEXT, PRIMARY KEY(Id) ON CONFLICT FAIL)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(native("C:\\data\\FROM.MDB"));
        std::filesystem::remove(native("C:\\data\\TO.MDB"));
        make("C:\\data\\FROM.MDB", "CREATE TABLE T(Id INTEGER, V TEXT); INSERT INTO T VALUES(2, 'new'), (1, 'other');");
        make("C:\\data\\TO.MDB", std::string(c.table) + "; INSERT INTO T VALUES(1, 'kept');");
        db::Database from = open("C:\\data\\FROM.MDB");
        db::Database to = open("C:\\data\\TO.MDB");

        // All at once: nothing appended.
        EXPECT_EQ(db::dberr::DuplicateKey, failureOf([&] { to.appendAll(from, "T", "T"); }).number());
        // One row at a time: the colliding row fails, the others go in.
        db::Recordset set = to.OpenRecordset("T");
        for (const auto& [id, v] : {std::pair{2, "new"}, std::pair{1, "other"}}) {
            set.AddNew();
            set.setField(0, std::int64_t{id});
            set.setField(1, std::string(v));
            if (id == 1) EXPECT_EQ(db::dberr::DuplicateKey, failureOf([&] { set.Update(); }).number());
            else set.Update();
        }
        to.Close();
        EXPECT_EQ((Strings{"1|kept", "2|new"}), rows("C:\\data\\TO.MDB", "SELECT * FROM T ORDER BY Id"));
    }
}

TEST_F(SchemaRulesTest, TriggersComeBackWithTheirStoredTextAndOrder) {
    make("C:\\data\\A.MDB",
         "CREATE TABLE \"Log \"\"x\"\"\"(V TEXT); CREATE TABLE T(V TEXT);"
         "create trigger if not exists \"it's \"\"odd\"\"\" after insert on T begin"
         " insert into \"Log \"\"x\"\"\" values('a: ' || new.V); end;"
         "CREATE TRIGGER Second AFTER INSERT ON T BEGIN INSERT INTO \"Log \"\"x\"\"\" VALUES('b'); END;"
         "CREATE VIEW V AS SELECT * FROM T;"
         "CREATE TRIGGER Instead INSTEAD OF INSERT ON V BEGIN INSERT INTO T VALUES(NEW.V || '!'); END;");
    const std::string triggers = "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid";
    const Strings before = rows("C:\\data\\A.MDB", triggers);
    ASSERT_EQ(3u, before.size());
    std::filesystem::copy_file(native("C:\\data\\A.MDB"), native("C:\\data\\AS_MADE.MDB"));

    db::Database d = open("C:\\data\\A.MDB");
    d.BeginTrans();
    const std::vector<db::Trigger> held = db::dropTriggers(d);
    ASSERT_EQ(3u, held.size());
    EXPECT_EQ("it's \"odd\"", held[0].name);
    {
        db::Recordset r = d.OpenRecordset("T");
        r.AddNew();
        r.setField(0, std::string("quiet"));
        r.Update();
    }
    db::createTriggers(d, held);
    d.CommitTrans();
    d.Close();

    EXPECT_EQ(before, rows("C:\\data\\A.MDB", triggers));
    EXPECT_EQ(Strings{}, rows("C:\\data\\A.MDB", "SELECT * FROM \"Log \"\"x\"\"\""));
    // They fire as they did before, in the same order.
    const std::string log = "SELECT * FROM \"Log \"\"x\"\"\" ORDER BY rowid";
    for (const char* file : {"C:\\data\\A.MDB", "C:\\data\\AS_MADE.MDB"})
        execSql(native(file), "INSERT INTO V VALUES('loud');");
    EXPECT_EQ(rows("C:\\data\\AS_MADE.MDB", log), rows("C:\\data\\A.MDB", log));
    EXPECT_EQ(2u, rows("C:\\data\\A.MDB", log).size());
}

TEST_F(SchemaRulesTest, AutoincrementIsReadFromTheDeclarationNotFromLookalikes) {
    make("C:\\data\\A.MDB",
         "CREATE TABLE Yes(Id INTEGER PRIMARY KEY AUTOINCREMENT, V TEXT);"
         "CREATE TABLE yes_lower(id integer primary key   autoincrement);"
         "CREATE TABLE \"Quoted\"(Id INTEGER PRIMARY KEY, \"AUTOINCREMENT\" TEXT, [autoincrement x] TEXT);"
         "CREATE TABLE InText(Id INTEGER PRIMARY KEY, V TEXT DEFAULT 'AUTOINCREMENT');"
         "CREATE TABLE InComment(Id INTEGER PRIMARY KEY /* AUTOINCREMENT */, V TEXT -- AUTOINCREMENT\n);"
         "CREATE TABLE Longer(Id INTEGER PRIMARY KEY, AUTOINCREMENTS TEXT);"
         "INSERT INTO Yes VALUES(41, 'x'); DELETE FROM Yes;");
    db::Database d = open("C:\\data\\A.MDB");
    const struct {
        const char* table;
        bool autoincrement;
    } cases[] = {{"Yes", true},      {"yes_lower", true},  {"Quoted", false},
                 {"InText", false},  {"InComment", false}, {"Longer", false}};
    for (const auto& c : cases) EXPECT_EQ(c.autoincrement, db::hasAutoincrement(d, c.table)) << c.table;

    EXPECT_EQ(std::optional<std::int64_t>(41), db::autoincrementCounter(d, "Yes"));
    EXPECT_EQ(std::nullopt, db::autoincrementCounter(d, "yes_lower"));
    db::raiseAutoincrementCounter(d, "Yes", 40);  // never lowered
    db::raiseAutoincrementCounter(d, "yes_lower", 7);
    EXPECT_EQ(std::optional<std::int64_t>(41), db::autoincrementCounter(d, "Yes"));
    EXPECT_EQ(std::optional<std::int64_t>(7), db::autoincrementCounter(d, "yes_lower"));
    d.Close();
    execSql(native("C:\\data\\A.MDB"), "INSERT INTO Yes(V) VALUES('n'); INSERT INTO yes_lower DEFAULT VALUES;");
    EXPECT_EQ((Strings{"42"}), rows("C:\\data\\A.MDB", "SELECT Id FROM Yes"));
    EXPECT_EQ((Strings{"8"}), rows("C:\\data\\A.MDB", "SELECT id FROM yes_lower"));
}

TEST(SameTableName, FoldsAsciiLettersOnly) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Orders", "ORDERS", true}, {"orders", "Orders", true}, {"État", "état", false}, {"État", "État", true},
        {"Order", "Orders", false}, {"a_b", "A_B", true},       {"ıd", "ID", false},     {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, db::sameTableName(c.a, c.b)) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace nelvo::test
