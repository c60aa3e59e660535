// A table's own conflict clause, its triggers and its AUTOINCREMENT counter, as the engine
// meets them while it appends rows.
#include "database/schema_rules.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// Builds small SQLite files with make(), opens them through the db layer, acts on them, and then
// compares what the file holds using plain SQL from rows(). Appends go two ways, in bulk with
// appendAll and row by row with AddNew, setField and Update, and both must obey the same duplicate
// rule. Triggers are taken off as a list and put back from their stored text, within the caller's
// transaction. AUTOINCREMENT counters are read and raised through helper functions, and then
// proved by the ids that SQLite hands out next.
class SchemaRulesTest : public DatabaseTest {};

// Left to itself, SQLite would obey the table's clause: REPLACE deletes the old row, IGNORE skips
// the new one without an error, and FAIL keeps the rows written before the collision. Each clause
// must instead give a DuplicateKey failure and leave (1, 'kept') as it was.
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
        // The row with Id 2 is inserted before the colliding one, so a bulk append can write a
        // good row before it meets the bad one. If appendAll left that row behind, the later
        // Update of Id 2 would itself be a duplicate and throw.
        make("C:\\data\\FROM.MDB", "CREATE TABLE T(Id INTEGER, V TEXT); INSERT INTO T VALUES(2, 'new'), (1, 'other');");
        make("C:\\data\\TO.MDB", std::string(c.table) + "; INSERT INTO T VALUES(1, 'kept');");
        db::Database from = open("C:\\data\\FROM.MDB");
        db::Database to = open("C:\\data\\TO.MDB");

        // All at once: nothing appended.
        EXPECT_EQ(db::dberr::DuplicateKey, failureOf([&] { to.appendAll(from, "T", "T"); }).number());
        // One row at a time: the colliding row fails, the others go in.
        db::Recordset set = to.OpenRecordset("T");
        // The same two rows again, on one Recordset. Id 2 goes in; Id 1 meets the kept row and
        // fails on its own.
        for (const auto& [id, v] : {std::pair{2, "new"}, std::pair{1, "other"}}) {
            set.AddNew();
            set.setField(0, std::int64_t{id});
            set.setField(1, std::string(v));
            if (id == 1)
                EXPECT_EQ(db::dberr::DuplicateKey, failureOf([&] { set.Update(); }).number());
            else
                set.Update();
        }
        to.Close();
        EXPECT_EQ((Strings{"1|kept", "2|new"}), rows("C:\\data\\TO.MDB", "SELECT * FROM T ORDER BY Id"));
    }
}

TEST_F(SchemaRulesTest, TriggersComeBackWithTheirStoredTextAndOrder) {
    // The quotes and blank in the names, and the lower-case statement, show that the trigger text
    // is carried as stored and not rebuilt from parts. Two triggers on T make the firing order
    // visible, and the one on the view covers INSTEAD OF.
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
    // This copy is taken before any trigger is dropped, so it serves as the reference for how the
    // triggers fire.
    std::filesystem::copy_file(native("C:\\data\\A.MDB"), native("C:\\data\\AS_MADE.MDB"));

    db::Database d = open("C:\\data\\A.MDB");
    d.BeginTrans();
    const std::vector<db::Trigger> held = db::dropTriggers(d);
    ASSERT_EQ(3u, held.size());
    EXPECT_EQ("it's \"odd\"", held[0].name);
    {
        // Appends a row while no trigger exists. The log must still be empty afterwards; had the
        // triggers been live, it would hold 'a: quiet' and 'b'. The block ends the Recordset
        // before the triggers are created again.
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
    // The insert into V runs Instead, which puts 'loud!' into T, and that fires both triggers on
    // T. The log therefore gets two rows, 'a: loud!' and 'b', and their rowid order shows which
    // trigger ran first.
    for (const char* file : {"C:\\data\\A.MDB", "C:\\data\\AS_MADE.MDB"})
        execSql(native(file), "INSERT INTO V VALUES('loud');");
    EXPECT_EQ(rows("C:\\data\\AS_MADE.MDB", log), rows("C:\\data\\A.MDB", log));
    EXPECT_EQ(2u, rows("C:\\data\\A.MDB", log).size());
}

// A trigger's stored text is run only as the one CREATE TRIGGER it must be, of that trigger on
// its table: more statements after it, or any other statement, are refused with nothing run.
TEST_F(SchemaRulesTest, ATriggersTextIsRunOnlyAsThatTrigger) {
    const std::string outside = platform::utf8Of(native("C:\\outside\\LEDGER.DB"));
    make("C:\\outside\\LEDGER.DB", "CREATE TABLE Entries(Amount REAL); INSERT INTO Entries VALUES (10.5), (20.25);");
    const std::string body = "CREATE TRIGGER Stamp AFTER INSERT ON T BEGIN INSERT INTO Log VALUES (new.V); END";
    // The first three texts start with the right trigger and go on with more statements. The next
    // three are single CREATE TRIGGER statements for a different table, name or schema. The last
    // three create no trigger.
    const struct {
        const char* what;
        std::string sql;
        // Together with the name below, this default describes the trigger that the text has to
        // define; the cases above rely on both.
        std::string table = "T";
        std::string name = "Stamp";
    } refused[] = {
        {"statements after its end", body + "; ATTACH '" + outside + "' AS x; DELETE FROM x.Entries"},
        {"a commit and a delete after it", body + "; COMMIT; DELETE FROM T"},
        {"a statement after it without a blank", body + ";DELETE FROM T;"},
        {"another table's trigger", "CREATE TRIGGER Stamp AFTER INSERT ON Log BEGIN DELETE FROM T; END"},
        {"another trigger's name", "CREATE TRIGGER Other AFTER INSERT ON T BEGIN DELETE FROM T; END"},
        {"a temporary trigger", "CREATE TEMP TRIGGER Stamp AFTER INSERT ON main.T BEGIN DELETE FROM T; END"},
        {"no trigger at all", "DELETE FROM T"},
        {"an attach", "ATTACH '" + outside + "' AS x"},
        {"an index", "CREATE INDEX Stamp ON T(V)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(native("C:\\data\\A.MDB"));
        make("C:\\data\\A.MDB", "CREATE TABLE T(V TEXT); CREATE TABLE Log(V TEXT); INSERT INTO T VALUES ('mine');");
        {
            db::Database d = open("C:\\data\\A.MDB");
            d.BeginTrans();
            const Failure f = failureOf([&] { db::createTriggers(d, {db::Trigger{c.name, c.sql, c.table}}); });
            EXPECT_NE(f.description().find("holds more than that definition; it was not run"), std::string::npos)
                << f.description();
            EXPECT_NE(f.description().find("C:\\data\\A.MDB"), std::string::npos) << f.description();
            // Committing makes anything that had run by mistake permanent, so the checks below
            // would see it. It also shows that the transaction is still open after the refusal,
            // which would not be so if the COMMIT in the second text had run.
            d.CommitTrans();
        }
        EXPECT_EQ((Strings{"mine"}), rows("C:\\data\\A.MDB", "SELECT * FROM T"));
        EXPECT_EQ(Strings{}, rows("C:\\data\\A.MDB", "SELECT name FROM sqlite_master WHERE type = 'trigger'"));
        EXPECT_EQ((Strings{"10.5", "20.25"}), rows("C:\\outside\\LEDGER.DB", "SELECT * FROM Entries"));
    }
    // The trigger alone, in any letter case and with blanks after it, is made.
    make("C:\\data\\B.MDB", "CREATE TABLE T(V TEXT); CREATE TABLE Log(V TEXT);");
    db::Database d = open("C:\\data\\B.MDB");
    db::createTriggers(d, {db::Trigger{"STAMP", body + " \n", "t"}});
    d.Close();
    execSql(native("C:\\data\\B.MDB"), "INSERT INTO T VALUES ('x')");
    EXPECT_EQ((Strings{"x"}), rows("C:\\data\\B.MDB", "SELECT * FROM Log"));
}

// What a file's schema holds runs without the power to change anything else: a view or
// trigger of the file may call no function with side effects, and the schema itself cannot
// be written through SQL.
TEST_F(SchemaRulesTest, AFilesOwnSchemaIsNotTrusted) {
    make("C:\\data\\A.MDB", "CREATE TABLE T(V TEXT);");
    db::Database d = open("C:\\data\\A.MDB");
    sqlite3* h = d.handle();
    // Starts at a value that is neither on nor off. The -1 passed in the calls below asks SQLite
    // for the current setting without changing it.
    int on = -1;
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, -1, &on);
    EXPECT_EQ(1, on);
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &on);
    EXPECT_EQ(0, on);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(h, "PRAGMA writable_schema = ON", nullptr, nullptr, nullptr));
    EXPECT_NE(SQLITE_OK, sqlite3_exec(h, "UPDATE sqlite_master SET sql = 'x'", nullptr, nullptr, nullptr));
}

TEST_F(SchemaRulesTest, AutoincrementIsReadFromTheDeclarationNotFromLookalikes) {
    // The lookalikes hold the word in quoted and bracketed names, a default text, comments and a
    // longer identifier. Inserting 41 and deleting it leaves Yes empty, but its counter stays in
    // sqlite_sequence.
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
    } cases[] = {{"Yes", true},     {"yes_lower", true},  {"Quoted", false},
                 {"InText", false}, {"InComment", false}, {"Longer", false}};
    for (const auto& c : cases) EXPECT_EQ(c.autoincrement, db::hasAutoincrement(d, c.table)) << c.table;

    EXPECT_EQ(std::optional<std::int64_t>(41), db::autoincrementCounter(d, "Yes"));
    // No row was ever inserted here, so SQLite has no counter entry yet. Raising it to 7 below has
    // to create one.
    EXPECT_EQ(std::nullopt, db::autoincrementCounter(d, "yes_lower"));
    db::raiseAutoincrementCounter(d, "Yes", 40);  // never lowered
    db::raiseAutoincrementCounter(d, "yes_lower", 7);
    EXPECT_EQ(std::optional<std::int64_t>(41), db::autoincrementCounter(d, "Yes"));
    EXPECT_EQ(std::optional<std::int64_t>(7), db::autoincrementCounter(d, "yes_lower"));
    d.Close();
    // SQLite gives out the counter plus one: 41 leads to 42 and 7 leads to 8.
    execSql(native("C:\\data\\A.MDB"), "INSERT INTO Yes(V) VALUES('n'); INSERT INTO yes_lower DEFAULT VALUES;");
    EXPECT_EQ((Strings{"42"}), rows("C:\\data\\A.MDB", "SELECT Id FROM Yes"));
    EXPECT_EQ((Strings{"8"}), rows("C:\\data\\A.MDB", "SELECT id FROM yes_lower"));
}

// Only A to Z are folded, as SQLite does for its own names. É and é differ in their UTF-8 bytes
// and so are different names, and the underscore is compared as a plain character.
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
