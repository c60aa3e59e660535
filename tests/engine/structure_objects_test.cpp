// Rules that a SQLite file can carry and an Access file cannot (triggers, conflict clauses,
// AUTOINCREMENT counters, names that differ only in non-ASCII case, WAL mode) never decide
// which installed rows reach the upgraded database.
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sqlite3.h>

#include "engine/structure_objects.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kTarget = "C:\\Data\\USERS.MDB";
const char* const kStructure = "C:\\Upd\\USERS.MDB";
// UpgradeBase is given "users.mdb" as its third argument; the previous generation lies beside the
// target under that name with "old" in front, and the copy in the making has "new" in front.
const char* const kOld = "C:\\Data\\oldusers.mdb";

using nelvo::test::contains;

// The upgrade as the pass runs it; the failure's number, 0 when it went through.
int upgrade(World& w) {
    // Only Failure is turned into a number. Any other exception passes through and fails the test,
    // so it cannot be mistaken for an expected refusal.
    try {
        w.engine.UpgradeBase(kStructure, kTarget, "users.mdb");
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

// Each trigger would leave its own trace if it fired during the upgrade: the first would drop rows
// 1 and 2, the second would set both dates to 2099-12-31, the third would raise the balance from
// 150 to 300. Delivered rows are inserted before the trigger is created, so they do not meet it
// either.
TEST(StructureObjects, DeliveredTriggersDoNotFireOnCarriedRowsAndComeBackAsDelivered) {
    struct Case {
        const char* what;
        const char* installed;
        const char* delivered;  // the triggers come after the tables
        const char* query;
        Strings expected;
    };
    const Case cases[] = {
        {"a trigger that drops rows",
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
         "INSERT INTO Orders VALUES(1, 'installed one'), (2, 'installed two');",
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO Orders VALUES(100, 'delivered');"
         "CREATE TRIGGER OnlyNew BEFORE INSERT ON Orders WHEN NEW.Id < 100 BEGIN SELECT RAISE(IGNORE); END;",
         "SELECT * FROM Orders ORDER BY Id",
         {"1|installed one", "2|installed two", "100|delivered"}},
        {"a trigger that stamps every row",
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Issued TEXT);"
         "INSERT INTO Invoices VALUES(1, '2019-03-01'), (2, '2021-07-15');",
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Issued TEXT);"
         "CREATE TRIGGER Stamp AFTER INSERT ON Invoices BEGIN"
         " UPDATE Invoices SET Issued = '2099-12-31' WHERE Id = NEW.Id; END;",
         "SELECT * FROM Invoices ORDER BY Id",
         {"1|2019-03-01", "2|2021-07-15"}},
        {"a trigger that keeps a balance",
         "CREATE TABLE Accounts(Id INTEGER PRIMARY KEY, Balance REAL);"
         "CREATE TABLE Movements(Id INTEGER PRIMARY KEY, Account INTEGER, Amount REAL);"
         "INSERT INTO Accounts VALUES(1, 150);"
         "INSERT INTO Movements VALUES(1, 1, 100), (2, 1, 50);",
         "CREATE TABLE Accounts(Id INTEGER PRIMARY KEY, Balance REAL);"
         "CREATE TABLE Movements(Id INTEGER PRIMARY KEY, Account INTEGER, Amount REAL);"
         "CREATE TRIGGER Book AFTER INSERT ON Movements BEGIN"
         " UPDATE Accounts SET Balance = Balance + NEW.Amount WHERE Id = NEW.Account; END;"
         "CREATE TRIGGER \"Never delete\" BEFORE DELETE ON Accounts BEGIN SELECT RAISE(ABORT, 'kept'); END;",
         "SELECT * FROM Accounts",
         {"1|150.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget, c.installed);
        w.db(kStructure, c.delivered);
        // Name, table and SQL text are compared in rowid order, so a trigger that came back
        // reworded, on another table or in another order would show.
        const std::string triggers =
            "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid";
        // Read from the delivered file before the upgrade, in case the upgrade were to touch that
        // file.
        const Strings delivered = w.rows(kStructure, triggers);

        ASSERT_EQ(0, upgrade(w));

        EXPECT_EQ(c.expected, w.rows(kTarget, c.query));
        EXPECT_EQ(delivered, w.rows(kTarget, triggers));
        EXPECT_TRUE(w.ui.messages.empty());
    }

    // Afterwards the product's own rows meet its triggers again.
    World w;
    // The third case once more: the upgrade carries the balance of 150 unchanged, then a new
    // movement of 25 makes the restored trigger bring it to 175. A trigger listed in the schema
    // but not working would leave 150.
    w.db(kTarget, cases[2].installed);
    w.db(kStructure, cases[2].delivered);
    ASSERT_EQ(0, upgrade(w));
    execSql(w.at(kTarget), "INSERT INTO Movements VALUES(3, 1, 25);");
    EXPECT_EQ((Strings{"1|175.0"}), w.rows(kTarget, "SELECT * FROM Accounts"));
}

// A conflict clause in the delivered table would let SQLite settle a collision by itself, dropping
// or replacing a row without any error. The upgrade has to notice the collision first. Against a
// delivered row the delivered one stays and the other is counted; between two installed rows, or
// for an empty required field, the whole database fails.
TEST(StructureObjects, ConflictClausesOfDeliveredKeysNeverDropOrReplaceRows) {
    struct Case {
        const char* what;
        const char* installed;
        const char* delivered;
        int expected;      // 0: upgraded
        Strings rows;      // of T ordered by rowid, when upgraded
        // Carried and kept rows must add up to the installed ones: with rows 1 and 2 installed and
        // row 2 delivered, 1 is carried and 1 kept as delivered.
        const char* note;  // when upgraded
    };
    const Case cases[] = {
        // A collision with a delivered row keeps the delivered row and counts the installed one.
        {"primary key ON CONFLICT REPLACE, against a delivered row",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO T VALUES(1, 'installed one'), (2, 'installed two');",
         "CREATE TABLE T(Id INTEGER PRIMARY KEY ON CONFLICT REPLACE, Name TEXT); INSERT INTO T VALUES(2, 'delivered');",
         0,
         {"1|installed one", "2|delivered"},
         "Table T: 1 rows carried, 1 rows kept as delivered"},
        {"unique column ON CONFLICT IGNORE, against a delivered row",
         "CREATE TABLE T(Code TEXT, Qty INTEGER); INSERT INTO T VALUES('a', 1), ('b', 2);",
         "CREATE TABLE T(Code TEXT UNIQUE ON CONFLICT IGNORE, Qty INTEGER); INSERT INTO T VALUES('a', 9);",
         0,
         {"a|9", "b|2"},
         "Table T: 1 rows carried, 1 rows kept as delivered"},
        {"table key ON CONFLICT REPLACE, against a delivered row",
         "CREATE TABLE T(A TEXT, B TEXT, V TEXT); INSERT INTO T VALUES('x', 'y', 'installed'), ('x', 'z', 'other');",
         "CREATE TABLE T(A TEXT, B TEXT, V TEXT, UNIQUE(A, B) ON CONFLICT REPLACE);"
         "INSERT INTO T VALUES('x', 'y', 'delivered');",
         0,
         {"x|y|delivered", "x|z|other"},
         "Table T: 1 rows carried, 1 rows kept as delivered"},
        // Installed rows that collide with each other are no delivered rows: the database fails.
        {"unique column ON CONFLICT IGNORE, installed rows alike",
         "CREATE TABLE T(Code TEXT, Qty INTEGER); INSERT INTO T VALUES('a', 1), ('a', 2);",
         "CREATE TABLE T(Code TEXT UNIQUE ON CONFLICT IGNORE, Qty INTEGER);",
         db::dberr::DuplicateKey,
         {},
         ""},
        {"table key ON CONFLICT REPLACE, installed rows alike",
         "CREATE TABLE T(A TEXT, B TEXT); INSERT INTO T VALUES('x', 'first'), ('x', 'second');",
         "CREATE TABLE T(A TEXT, B TEXT, PRIMARY KEY(A) ON CONFLICT REPLACE);",
         db::dberr::DuplicateKey,
         {},
         ""},
        {"primary key ON CONFLICT IGNORE, installed rows alike",
         "CREATE TABLE T(Id TEXT, V TEXT); INSERT INTO T VALUES('k', 'first'), ('k', 'second');",
         "CREATE TABLE T(Id TEXT PRIMARY KEY ON CONFLICT IGNORE, V TEXT);",
         db::dberr::DuplicateKey,
         {},
         ""},
        // NOT NULL ON CONFLICT REPLACE would put the field's default in place of the empty value.
        {"required field ON CONFLICT REPLACE",
         "CREATE TABLE T(Id INTEGER, Name TEXT); INSERT INTO T VALUES(1, NULL);",
         "CREATE TABLE T(Id INTEGER, Name TEXT NOT NULL ON CONFLICT REPLACE DEFAULT 'made up');",
         db::dberr::NullNotAllowed,
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget, c.installed);
        w.db(kStructure, c.delivered);
        // Plain text is enough here, since the file is only compared afterwards. It shows whether
        // a failed upgrade already put something in place of the older backup.
        w.file(kOld, "previous generation");
        const std::string installed = w.bytes(kTarget);

        EXPECT_EQ(c.expected, upgrade(w));

        if (c.expected == 0) {
            // Ordered by rowid because the tables differ in columns and some have no integer key.
            // In the second case the delivered 'a' has rowid 1 and the carried 'b' comes after it.
            EXPECT_EQ(c.rows, w.rows(kTarget, "SELECT * FROM T ORDER BY rowid"));
            EXPECT_TRUE(contains(w.ui.allNotes(), c.note)) << w.ui.allNotes();
        } else {
            // Compared inside EXPECT_TRUE so that a failure prints the short text and not two
            // whole database files.
            EXPECT_TRUE(installed == w.bytes(kTarget)) << "the installed file was changed";
            EXPECT_TRUE("previous generation" == w.bytes(kOld)) << "the previous generation was replaced";
            // The exact listing also shows that the half-made newusers.mdb was removed.
            EXPECT_EQ((Strings{"USERS.MDB", "oldusers.mdb"}), w.listing("C:\\Data"));
        }
    }
}

// The counter after the upgrade has to be the higher of the installed and the delivered one, and
// no lower than the highest carried Id. If it fell back to the rows present, 7 in the first case,
// the product would give number 8 to a second invoice.
TEST(StructureObjects, AutoincrementCountersNeverFallBack) {
    // Invoice numbers 1..10 were issued and 8..10 deleted since: the installed counter is 10.
    const std::string installedIssued =
        "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
        " INSERT INTO Invoices SELECT i, 'customer ' || i FROM n;"
        "DELETE FROM Invoices WHERE Id > 7;";
    struct Case {
        const char* what;
        std::string installed;
        std::string delivered;
        // Worked through the cases: 10 against no delivered counter gives 10; 10 against 4 gives
        // 10; 10 against 50 gives 50; with no installed counter, the carried row 7 gives 7.
        Strings counter;  // sqlite_sequence of Invoices afterwards
        Strings next;     // the number the product gives its next invoice
    };
    const Case cases[] = {
        {"the installed counter is ahead",
         installedIssued,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT, Note TEXT);",
         {"10"},
         {"11"}},
        {"the installed counter is ahead of delivered rows",
         installedIssued,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT, Note TEXT);"
         "INSERT INTO Invoices VALUES(3, 'delivered three', NULL); DELETE FROM Invoices;"
         "INSERT INTO Invoices(Id, Customer) VALUES(4, 'delivered');",
         {"10"},
         {"11"}},
        {"the delivered counter is ahead",
         installedIssued,
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT, Note TEXT);"
         "INSERT INTO Invoices VALUES(50, 'delivered', NULL); DELETE FROM Invoices;",
         {"50"},
         {"51"}},
        {"no counter was installed",
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY, Customer TEXT); INSERT INTO Invoices VALUES(7, 'seven');",
         "CREATE TABLE Invoices(Id INTEGER PRIMARY KEY AUTOINCREMENT, Customer TEXT, Note TEXT);",
         {"7"},
         {"8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        // Plain has a row with Id 5 but no AUTOINCREMENT. Code that set counters for every carried
        // table would add an entry for it.
        w.db(kTarget, c.installed + "CREATE TABLE Plain(Id INTEGER PRIMARY KEY); INSERT INTO Plain VALUES(5);");
        w.db(kStructure, c.delivered + "CREATE TABLE Plain(Id INTEGER PRIMARY KEY);");

        ASSERT_EQ(0, upgrade(w));

        EXPECT_EQ(c.counter, w.rows(kTarget, "SELECT seq FROM sqlite_sequence WHERE name = 'Invoices'"));
        // A table without AUTOINCREMENT gets no counter.
        EXPECT_EQ(Strings{}, w.rows(kTarget, "SELECT seq FROM sqlite_sequence WHERE name <> 'Invoices'"));
        // The insert names no Id, so SQLite takes the number from the counter. This tests the
        // effect of the counter and not just its stored value.
        execSql(w.at(kTarget), "INSERT INTO Invoices(Customer) VALUES('next');");
        EXPECT_EQ(c.next, w.rows(kTarget, "SELECT Id FROM Invoices WHERE Customer = 'next'"));
    }
}

// SQLite ignores case in names for ASCII letters only, so "État" and "état" can stand side by side
// in one database. Pairing by a wider rule would mix their rows or refuse a database that is in
// order.
TEST(StructureObjects, TableNamesPairByTheDatabasesOwnRule) {
    World w;
    // Names that differ in ASCII letters only are one table; other letters are compared as
    // they are written.
    w.db(kTarget,
         "CREATE TABLE \"État\"(V TEXT); INSERT INTO \"État\" VALUES('capital');"
         "CREATE TABLE \"état\"(V TEXT); INSERT INTO \"état\" VALUES('small');"
         "CREATE TABLE \"Ärger\"(V TEXT); INSERT INTO \"Ärger\" VALUES('installed only');"
         "CREATE TABLE \"Kunden\"(V TEXT); INSERT INTO \"Kunden\" VALUES('ascii');");
    // The two accented tables are created in the opposite order to the installed ones, so pairing
    // them by position would swap their rows.
    w.db(kStructure,
         "CREATE TABLE \"état\"(V TEXT); CREATE TABLE \"État\"(V TEXT);"
         "CREATE TABLE \"ärger\"(V TEXT); INSERT INTO \"ärger\" VALUES('delivered');"
         "CREATE TABLE \"KUNDEN\"(V TEXT);");

    ASSERT_EQ(0, upgrade(w));

    EXPECT_EQ((Strings{"capital"}), w.rows(kTarget, "SELECT * FROM \"État\""));
    EXPECT_EQ((Strings{"small"}), w.rows(kTarget, "SELECT * FROM \"état\""));
    // "Ärger" and "ärger" are two different tables, so the installed row is not carried into the
    // delivered one. It is still to be found in the backup, as the last check shows.
    EXPECT_EQ((Strings{"delivered"}), w.rows(kTarget, "SELECT * FROM \"ärger\""));
    // These differ in ASCII letters only, so the row is carried and the table has the delivered
    // spelling.
    EXPECT_EQ((Strings{"ascii"}), w.rows(kTarget, "SELECT * FROM \"KUNDEN\""));
    EXPECT_EQ((Strings{"installed only"}), w.rows(kOld, "SELECT * FROM \"Ärger\""));
}

TEST(StructureObjects, ADeliveredNameMatchingTwoInstalledTablesFailsInsteadOfMerging) {
    struct Case {
        Strings installed;
        Strings delivered;
        // In the order of the delivered names, which is why "état" comes before "Orders". Names
        // without a partner, here "État" and "Extra", give no pair, and neither does the system
        // table MSysObjects.
        Strings pairs;  // "from>to"; empty with `ambiguous`
        // True when one name fits two on the other side. That holds even where one of them matches
        // exactly: "b" delivered against "b" and "B" installed is refused, and so is one installed
        // "x" against "X" and "x" delivered.
        bool ambiguous;
    };
    const Case cases[] = {
        {{"Orders", "État", "état", "MSysObjects"},
         {"état", "ORDERS", "MSYSOBJECTS", "Extra"},
         {"état>état", "Orders>ORDERS"},
         false},
        {{"Orders", "ORDERS"}, {"orders"}, {}, true},
        {{"a", "b", "B"}, {"A", "b"}, {}, true},
        {{"x"}, {"X", "x"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.installed));
        try {
            Strings pairs;
            for (const TablePair& p : pairTablesByName(c.installed, c.delivered))
                pairs.push_back(p.fromtb + ">" + p.totb);
            // Reached only when pairing returned normally, so an ambiguous case that gave some
            // list of pairs fails here.
            EXPECT_FALSE(c.ambiguous);
            EXPECT_EQ(c.pairs, pairs);
        } catch (const Failure& f) {
            EXPECT_TRUE(c.ambiguous) << f.description();
            EXPECT_EQ(err::InvalidArgument, f.number());
        }
    }
}

// ---- An installed database in WAL mode

// A raw connection that leaves its committed rows in the -wal file when it closes, as a
// program does that ends without closing the database.
void writeLeavingWal(const fs::path& file, const std::string& sql) {
    // The ASSERT macros return from this helper only, not from the test that called it; callers go
    // on after a failure here.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(platform::utf8Of(file).c_str(), &db));
    // On closing its last connection SQLite normally writes the -wal file back into the database
    // and deletes it. This setting turns that off and has to be made before the close.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The rows of a file read alone, without anything that lies beside it.
Strings rowsOfFileAlone(const World& w, std::string_view win, const std::string& sql) {
    // A folder made afresh for each call, so no -wal or -shm file from an earlier look can add
    // rows to the copy. Rows that exist only in a journal beside the original are missing from the
    // result.
    const fs::path alone = w.prefix.root() / "alone";
    fs::remove_all(alone);
    fs::create_directories(alone);
    fs::copy_file(w.at(win), alone / "db");
    // The result of the integrity check comes first and the rows follow, so an expected list
    // begins with "ok".
    Strings rows = queryRows(alone / "db", "PRAGMA integrity_check");
    for (const std::string& r : queryRows(alone / "db", sql)) rows.push_back(r);
    return rows;
}

// The upgraded file and its backup must each be complete on their own. If committed rows stayed in
// a -wal file, a swap of the main files would lose them or leave the journal beside a database it
// does not belong to.
TEST(InstalledInWalMode, EveryCommittedRowIsCarriedAndKeptAndNoJournalIsLeftBeside) {
    struct Case {
        const char* what;
        bool walHeader;       // the installed file says WAL mode
        bool rowsInWal;       // committed rows lie in its -wal file only
        bool structureInWal;  // the delivered file says WAL mode
    };
    const Case cases[] = {
        {"WAL mode, everything in the main file", true, false, false},
        {"WAL mode, rows in the -wal file", true, true, false},
        {"a -wal file left beside a file in rollback mode", false, true, false},
        {"the new structure in WAL mode", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.db(kTarget,
             "PRAGMA journal_mode=WAL; CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
             "INSERT INTO Orders VALUES(1, 'in the main file');");
        if (c.rowsInWal) {
            writeLeavingWal(w.at(kTarget), "INSERT INTO Orders VALUES(2, 'only in the wal');");
            // Makes sure that the setup worked: with an empty or missing -wal file the case would
            // pass without testing anything.
            ASSERT_GT(fs::file_size(platform::pathFromUtf8(platform::utf8Of(w.at(kTarget)) + "-wal")), 0u);
        }
        // Has to come after the -wal file was written. With the header changed first, the insert
        // would run in rollback mode and leave no -wal file at all.
        if (!c.walHeader) {
            // Bytes 18 and 19 of the header: 1 is rollback mode, 2 is WAL mode.
            std::string bytes = w.bytes(kTarget);
            bytes[18] = bytes[19] = 1;
            w.file(kTarget, bytes);
        }
        const Strings installedRows =
            c.rowsInWal ? Strings{"1|in the main file", "2|only in the wal"} : Strings{"1|in the main file"};
        w.db(kStructure, std::string(c.structureInWal ? "PRAGMA journal_mode=WAL;" : "") +
                             "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Note TEXT DEFAULT 'new');");

        ASSERT_EQ(0, upgrade(w));

        // Nothing beside the new file that SQLite would take for part of it.
        EXPECT_EQ((Strings{"USERS.MDB", "oldusers.mdb"}), w.listing("C:\\Data"));
        Strings upgraded = {"ok"};
        // The delivered Note field has no installed counterpart, so each carried row takes its
        // default: "1|in the main file" becomes "1|in the main file|new".
        for (const std::string& r : installedRows) upgraded.push_back(r + "|new");
        EXPECT_EQ(upgraded, rowsOfFileAlone(w, kTarget, "SELECT * FROM Orders ORDER BY Id"));
        Strings previous = {"ok"};
        for (const std::string& r : installedRows) previous.push_back(r);
        // The backup gets the same test as the new file: it has to hold the row from the -wal file
        // itself, or a restore would bring back one order too few.
        EXPECT_EQ(previous, rowsOfFileAlone(w, kOld, "SELECT * FROM Orders ORDER BY Id"));
        EXPECT_EQ((Strings{"ok"}), w.rows(kTarget, "PRAGMA integrity_check"));
    }
}

// A child killed at every step: POSIX processes.
#ifndef _WIN32
TEST(InstalledInWalMode, KilledAtAnyStepTheInstalledPathHoldsEveryRow) {
    World w;
    const std::string native = w.at(kTarget).string();
    w.db(kStructure, "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Note TEXT DEFAULT 'new');");
    const Strings installedRows = {"1|in the main file", "2|only in the wal"};
    const Strings upgradedRows = {"1|in the main file|new", "2|only in the wal|new"};
    bool finished = false;
    // Round n kills the child at its nth operation. The first n beyond the last operation lets it
    // run to the end, which stops the loop; 200 is only a limit in case that never happens.
    for (int n = 1; n < 200 && !finished; ++n) {
        SCOPED_TRACE("killed at operation " + std::to_string(n));
        // Each round begins from the same installed state, since the round before may have left a
        // swapped or half-made set of files.
        fs::remove_all(w.at("C:\\Data"));
        w.db(kTarget,
             "PRAGMA journal_mode=WAL; CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
             "INSERT INTO Orders VALUES(1, 'in the main file');");
        writeLeavingWal(w.at(kTarget), "INSERT INTO Orders VALUES(2, 'only in the wal');");

        // The upgrade runs in a child so that it can really be killed while the test lives on to
        // look at the files.
        pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            int seen = 0;
            platform::setOperationHook([&](std::string_view) {
                // SIGKILL cannot be caught, so no destructor or clean-up runs: the files stay
                // exactly as they were at that operation.
                if (++seen == n) raise(SIGKILL);
            });
            // _exit leaves without running the exit handlers and buffers copied from the test
            // process. The code 3 keeps a refused upgrade apart from a finished one.
            _exit(upgrade(w) == 0 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // False for a child ended by the signal, true once it got through all its operations.
        finished = WIFEXITED(status);
        if (finished) {
            ASSERT_EQ(0, WEXITSTATUS(status));
        }
        // The file at the installed path, with whatever lies beside it, is one whole database.
        const Strings rows = w.orders(kTarget);
        // Either state is allowed after a kill, but nothing in between. Once the new rows are at
        // the installed path, the backup must already be complete, so it has to be made before the
        // swap.
        if (rows == upgradedRows) {
            EXPECT_EQ((Strings{"ok", installedRows[0], installedRows[1]}),
                      rowsOfFileAlone(w, kOld, "SELECT * FROM Orders ORDER BY Id"));
        } else {
            EXPECT_EQ(installedRows, rows);
            // A child that ran to its end must have left the upgraded rows, not the installed
            // ones.
            EXPECT_FALSE(finished);
        }
        EXPECT_EQ((Strings{"ok"}), w.rows(kTarget, "PRAGMA integrity_check"));
    }
    // Fails if the limit of 200 was reached first, because then the last steps were not tried.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(fs::exists(native + "-wal"));
}
#endif

TEST(InstalledInWalMode, AWriteByAnotherProgramDuringTheUpgradeIsNotLost) {
    // The other program adds an order after the orders were carried: while the next table is,
    // or after all of them, just before the swap.
    struct Case {
        // The name of the operation at which the other program writes; nth says at which
        // occurrence of that name.
        const char* moment;
        int nth;
    };
    for (const Case& c : {Case{"append-rows", 2}, Case{"flush", 1}}) {
        SCOPED_TRACE(c.moment);
        World w;
        w.db(kTarget,
             "PRAGMA journal_mode=WAL; CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);"
             "INSERT INTO Orders VALUES(1, 'installed');"
             "CREATE TABLE Later(X TEXT); INSERT INTO Later VALUES('x');");
        // The new structure equals the installed one, so nothing but the write in between can make
        // this upgrade fail.
        w.db(kStructure, "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT); CREATE TABLE Later(X TEXT);");
        w.file(kOld, "previous generation");
        int seen = 0;
        int number = 0;
        {
            // The inner block ends the hook together with the upgrade, before the checks below
            // open the database themselves.
            OperationHookScope otherProgram([&](std::string_view op) {
                // Only operations of the chosen name are counted, because the right side is not
                // evaluated for others. The count goes on after the nth one, so the insert runs
                // just once.
                if (op == c.moment && ++seen == c.nth)
                    execSql(w.at(kTarget), "INSERT INTO Orders VALUES(2, 'written meanwhile');");
            });
            number = upgrade(w);
        }
        // Proves that the write really took place; otherwise the checks below would say nothing
        // about it.
        ASSERT_GE(seen, c.nth);
        // The upgrade gives up instead of swapping in a copy without order 2. The installed file
        // then keeps both rows, the new copy is removed and the older backup stays as it was.
        EXPECT_EQ(db::dberr::FileInUse, number);
        EXPECT_EQ((Strings{"1|installed", "2|written meanwhile"}), w.orders(kTarget));
        EXPECT_FALSE(w.exists("C:\\Data\\newusers.mdb"));
        EXPECT_TRUE("previous generation" == w.bytes(kOld)) << "the previous generation was replaced";
    }
}

}  // namespace
}  // namespace nelvo::test
