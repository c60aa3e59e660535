// The upgrade of one database by copy and swap, on real SQLite files in a temporary prefix.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <signal.h>
#include <sqlite3.h>

#include "engine/user_message.h"
#include "engine_world.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// The installed database sits in one folder and the delivered structure in another. That lets the
// tests list the Data folder and see only the target and whatever an upgrade puts beside it.
const char* const kTarget = "C:\\Data\\INVOICES.MDB";
const char* const kStructure = "C:\\Upd\\INVOICES.MDB";
// Both names are a prefix plus the fileName argument exactly as it is passed. They are therefore
// lower case here although the installed file is upper case.
const char* const kNew = "C:\\Data\\newinvoices.mdb";
const char* const kOld = "C:\\Data\\oldinvoices.mdb";

// Creates the installed and the delivered database with one shared password, so both open under
// the same rule. Tests that need a mismatch, a missing file or other tables change the files
// afterwards or build their own.
void makePair(const World& w, std::string_view target = kTarget, std::string_view structure = kStructure,
              std::string_view password = kPassword) {
    w.db(target, kInstalledOrders, password);
    w.db(structure, kDeliveredOrders, password);
}

// The normal case, with leftovers of earlier runs in the folder. Neither a stale new file nor an
// existing old file may stop the upgrade. The contents are read before the call because the checks
// compare whole files byte for byte.
TEST(UpgradeBase, FileStatesBeforeAndAfter) {
    World w;
    makePair(w);
    // Not a database at all: if the upgrade opened or kept this file instead of replacing it, the
    // row check below would fail.
    w.file(kNew, "stale copy of an earlier run");
    w.file(kOld, "previous generation");
    const std::string installed = w.bytes(kTarget);
    const std::string structure = w.bytes(kStructure);

    w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");

    EXPECT_EQ(kUpgradedRows, w.orders(kTarget));
    EXPECT_EQ(installed, w.bytes(kOld));        // the previous file, as it was
    EXPECT_EQ(structure, w.bytes(kStructure));  // only ever copied
    // Exactly two names: the new file has become the installed one, and no working copy is left
    // over. Capitals come before small letters in the expected order.
    EXPECT_EQ((Strings{"INVOICES.MDB", "oldinvoices.mdb"}), w.listing("C:\\Data"));
    EXPECT_TRUE(w.ui.messages.empty());
    EXPECT_EQ(0, w.engine.failuresReported());
    // The notes are the only trace of a successful run, since no message is shown. They must give
    // the row counts for each table and the place of the kept file.
    EXPECT_NE(std::string::npos, w.ui.allNotes().find("Table Orders: 2 rows carried, 0 rows kept as delivered"));
    EXPECT_NE(std::string::npos, w.ui.allNotes().find(std::string("kept at ") + kOld));
}

// The folder comes from the target path, but the names of the new and old files come from
// fileName. For the target C:\DATA\INV.MDB with fileName invoices.mdb the old file is
// C:\DATA\oldinvoices.mdb, not oldINV.MDB. The cases also cover forward slashes and a doubled
// separator.
TEST(UpgradeBase, NewAndOldFilesLieBesideTheInstalledDatabase) {
    struct Case {
        const char* target;
        const char* fileName;
        const char* folder;
        Strings afterwards;
    };
    const Case cases[] = {
        {"C:\\A\\INVOICES.MDB", "invoices.mdb", "C:\\A", {"INVOICES.MDB", "oldinvoices.mdb"}},
        // A file name shorter than fileName no longer cuts into the folder.
        {"C:\\DATA\\INV.MDB", "invoices.mdb", "C:\\DATA", {"INV.MDB", "oldinvoices.mdb"}},
        {"C:/B/Users.mdb", "users.mdb", "C:\\B", {"Users.mdb", "oldusers.mdb"}},
        {"C:\\Deep\\\\Er\\SELECT_VALUES.MDB",
         "SELECT_VALUES.MDB",
         "C:\\Deep\\Er",
         {"SELECT_VALUES.MDB", "oldSELECT_VALUES.MDB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        World w;
        // Only invoices.mdb is opened with the password. The files of the other cases have to be
        // created without one, or the upgrade would end with NotValidPassword.
        const std::string password = std::string(c.fileName) == "invoices.mdb" ? kPassword : "";
        makePair(w, c.target, kStructure, password);
        // Just before the swap the upgraded copy lies beside the installed database.
        Strings beforeSwap;
        {
            // The new file exists only during the upgrade, so the listing is taken from inside,
            // when the engine announces its replace operation. The scope ends with the block,
            // before the later checks touch the files.
            OperationHookScope seeSwap([&](std::string_view op) {
                if (op == "replace") beforeSwap = w.listing(c.folder);
            });
            w.engine.UpgradeBase(kStructure, c.target, c.fileName);
        }
        // Derives the listing before the swap from the one after it: {INV.MDB, oldinvoices.mdb}
        // becomes {INV.MDB, newinvoices.mdb}. No old file is expected yet, because makePair
        // creates none. The sort keeps the names in listing order whatever the new prefix does to
        // them.
        Strings expectedBeforeSwap = {c.afterwards[0], c.afterwards[1]};
        expectedBeforeSwap[1].replace(0, 3, "new");
        std::sort(expectedBeforeSwap.begin(), expectedBeforeSwap.end());
        EXPECT_EQ(expectedBeforeSwap, beforeSwap);
        EXPECT_EQ(c.afterwards, w.listing(c.folder));
        // A folder cut too short would put the old file in the root of the drive.
        EXPECT_FALSE(w.exists(std::string("C:\\old") + c.fileName));
        EXPECT_EQ(kUpgradedRows, w.orders(c.target));
    }
}

// The password is chosen by the fileName argument, without regard to case, and not by the path:
// the target is INVOICES.MDB in every case, yet with users.mdb it is opened with the empty
// password. A password that does not fit must end in NotValidPassword with nothing changed.
TEST(UpgradeBase, PasswordFollowsTheFileName) {
    struct Case {
        const char* fileName;
        const char* protection;  // password of both files
        int expected;            // 0: upgraded
    };
    const Case cases[] = {
        {"invoices.mdb", kPassword, 0},
        {"INVOICES.MDB", kPassword, 0},
        {"Invoices.Mdb", kPassword, 0},
        {"users.mdb", "", 0},
        {"SELECT_VALUES.MDB", "", 0},
        {"users.mdb", kPassword, db::dberr::NotValidPassword},  // opened with the empty password
        {"invoices.mdb", "zq9x", db::dberr::NotValidPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileName) + " protected by '" + c.protection + "'");
        World w;
        makePair(w, kTarget, kStructure, c.protection);
        const std::string installed = w.bytes(kTarget);
        // Stays 0 when nothing is thrown, which is how the table marks a successful upgrade.
        int number = 0;
        try {
            w.engine.UpgradeBase(kStructure, kTarget, c.fileName);
        } catch (const Failure& f) {
            number = f.number();
            // A failure's description may be shown or logged, so it must contain neither the right
            // password nor the wrong one that was tried.
            EXPECT_EQ(std::string::npos, f.description().find(kPassword));
            EXPECT_EQ(std::string::npos, f.description().find("zq9x"));
        }
        EXPECT_EQ(c.expected, number);
        if (c.expected == 0) {
            EXPECT_EQ(kUpgradedRows, w.orders(kTarget));
        } else {
            EXPECT_EQ(installed, w.bytes(kTarget));
            // The refusal leaves neither a new nor an old file behind.
            EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing("C:\\Data"));
        }
        // Checked for successes as well as failures, since the notes are written in both.
        EXPECT_EQ(std::string::npos, w.ui.allNotes().find(kPassword));
    }
}

// Another program holds the database: a write lock it does not give up.
class OtherProgram {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first change. Other
    // connections can still read the database but cannot get the write lock themselves until this
    // transaction ends.
    explicit OtherProgram(const fs::path& file) {
        sqlite3_open(platform::utf8Of(file).c_str(), &db_);
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    // The transaction is rolled back before closing, so the file's content is unchanged and the
    // lock is gone when the checks read it.
    ~OtherProgram() {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// Each case makes one step of the upgrade fail and checks the same promises: the expected error
// number, an installed file that is byte for byte as before, no copy left behind, no open handle
// and no message box. The failure reaches the caller as an exception.
TEST(UpgradeBase, AFailureLeavesTheInstalledDatabaseUntouchedAndNoCopyBehind) {
    enum class After { Absent, Stale };
    struct Case {
        const char* what;
        // Runs after the pair and the old file exist, so it can remove, overwrite or re-key them.
        std::function<void(World&)> arrange;
        int expected;
        // False only where the swap itself fails: by then the old file has already been deleted to
        // make room for the installed one. A failure at an earlier step must leave it alone.
        bool previousGenerationKept = true;
        // Stale means that a new file from an earlier run is still there with its old bytes,
        // because deleting it was the step that failed.
        After newFile = After::Absent;
        std::string target = kTarget;
    };
    // Several texts are also keys: the lines that inject an error or a lock compare against them.
    // Changing one here without changing it there would run the case with nothing going wrong. The
    // last two cases pass a target without a file name, which is refused as InvalidArgument before
    // any file changes.
    const Case cases[] = {
        {"structure file missing", [](World& w) { fs::remove(w.at(kStructure)); }, err::FileNotFound},
        {"structure file is no database", [](World& w) { w.file(kStructure, "plain text"); },
         db::dberr::UnrecognizedFormat},
        {"installed file is no database", [](World& w) { w.file(kTarget, "plain text"); },
         db::dberr::UnrecognizedFormat},
        {"installed file missing", [](World& w) { fs::remove(w.at(kTarget)); }, db::dberr::CouldNotFindFile},
        {"wrong password", [](World&) { db::setDatabasePassword(kTarget, "zq9x"); }, db::dberr::NotValidPassword},
        {"the copy fails", [](World&) {}, err::DiskFull},
        {"a stale new file cannot be deleted", [](World& w) { w.file(kNew, "stale"); }, err::PermissionDenied, true,
         After::Stale},
        {"the previous generation cannot be deleted", [](World&) {}, err::PermissionDenied},
        {"another program holds the installed database", [](World&) {}, db::dberr::FileInUse},
        {"the flush fails", [](World&) {}, err::DeviceIo},
        {"the swap fails", [](World&) {}, err::PathFileAccess, false},
        {"empty path", [](World&) {}, err::InvalidArgument, true, After::Absent, ""},
        {"path ending with a separator", [](World&) {}, err::InvalidArgument, true, After::Absent, "C:\\Data\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        makePair(w);
        w.file(kOld, "previous generation");
        c.arrange(w);
        // One case removes the installed file, so its bytes can be neither read here nor compared
        // later.
        const bool hadTarget = w.exists(kTarget);
        const std::string installed = hadTarget ? w.bytes(kTarget) : "";
        const std::string stale = w.exists(kNew) ? w.bytes(kNew) : "";

        // Both are filled only after the files are arranged and are reset before the checks, so
        // the injected error and the lock last just as long as the upgrade.
        std::optional<FailOperation> inject;
        std::optional<OtherProgram> other;
        const std::string what = c.what;
        if (what == "the copy fails") inject.emplace("copy", 1, err::DiskFull);
        // This injection is the same as in the next case; the arranged files make the difference.
        // With a stale new file present, its deletion fails and it stays. Without one, the failing
        // deletion is that of the old file, and the new copy made by then must still be cleaned
        // up.
        if (what == "a stale new file cannot be deleted") inject.emplace("delete", 1, err::PermissionDenied);
        if (what == "the previous generation cannot be deleted") inject.emplace("delete", 1, err::PermissionDenied);
        if (what == "the flush fails") inject.emplace("flush", 1, err::DeviceIo);
        if (what == "the swap fails") inject.emplace("replace", 1, err::PathFileAccess);
        if (what == "another program holds the installed database") other.emplace(w.at(kTarget));

        int number = 0;
        try {
            w.engine.UpgradeBase(kStructure, c.target, "invoices.mdb");
        } catch (const Failure& f) {
            number = f.number();
        }
        // Ends the injected error and the other program's lock before the files are looked at.
        inject.reset();
        other.reset();

        EXPECT_EQ(c.expected, number);
        if (hadTarget) {
            EXPECT_EQ(installed, w.bytes(kTarget));
        }
        // The new file is checked at its usual path even where the target was empty or only a
        // folder, so a copy written there by mistake would be noticed.
        if (c.newFile == After::Absent) {
            EXPECT_FALSE(w.exists(kNew));
        } else {
            EXPECT_EQ(stale, w.bytes(kNew));
        }
        if (c.previousGenerationKept) {
            EXPECT_EQ("previous generation", w.bytes(kOld));
        } else {
            EXPECT_FALSE(w.exists(kOld));
        }
        // The engine must also forget the copy it was working on; otherwise later code could take
        // it for one still in progress.
        EXPECT_EQ(nullptr, w.engine.newCopyInProgress());
        if (hadTarget) {
            // A connection left open after a failure would block the next attempt, and on Windows
            // any deletion or renaming of the file.
            EXPECT_FALSE(w.heldOpenHere(kTarget));
        }
        EXPECT_TRUE(w.ui.messages.empty());
    }
}

// The new copy holds only the rows that were read. If another program writes after that, a swap
// would drop its row, so the upgrade has to notice the change and give up with FileInUse.
TEST(UpgradeBase, AWriteByAnotherProgramDuringTheUpgradeIsNotLost) {
    World w;
    makePair(w);
    w.file(kOld, "previous generation");
    // Another program adds a row after the rows were read and before the swap.
    bool written = false;
    int number = 0;
    {
        // The flush comes after the rows were read and before the swap, which is the gap under
        // test. The flag lets the insert run once only; a second one with Id 3 would break the
        // primary key if another flush followed.
        OperationHookScope otherProgram([&](std::string_view op) {
            if (op == "flush" && !written) {
                written = true;
                execSql(w.at(kTarget), "INSERT INTO Orders VALUES(3, 'written meanwhile', 3.5);");
            }
        });
        try {
            w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");
        } catch (const Failure& f) {
            number = f.number();
        }
    }

    // Without this check the test could pass although the hook never ran and nothing was written.
    ASSERT_TRUE(written);
    EXPECT_EQ(db::dberr::FileInUse, number);
    // The installed file keeps its own two rows and the third one written meanwhile.
    EXPECT_EQ((Strings{"1|installed one|1.5", "2|installed two|2.5", "3|written meanwhile|3.5"}), w.orders(kTarget));
    EXPECT_FALSE(w.exists(kNew));
    // The change is noticed before the old file is deleted, so the previous generation survives.
    EXPECT_EQ("previous generation", w.bytes(kOld));
}

// A child killed at every step: POSIX processes.
#ifndef _WIN32
TEST(UpgradeBase, KilledAtAnyStepTheInstalledPathHoldsACompleteDatabase) {
    // The upgrade runs in a child process that kills itself at operation n, for n = 1, 2, 3 and so
    // on. After each death the installed path must hold either all the installed rows or all the
    // upgraded ones, never a mixture or nothing.
    World w;
    makePair(w);
    const std::string installed = w.bytes(kTarget);
    bool finished = false;
    // If an upgrade announces 12 operations, the children for n = 1 to 12 are killed and the one
    // for n = 13 is the first to finish, which ends the loop. The limit of 200 stops a run that
    // never finishes, and the last check then fails.
    for (int n = 1; n < 200 && !finished; ++n) {
        SCOPED_TRACE("killed at operation " + std::to_string(n));
        // The child works on the real files, so each round starts by undoing the one before: the
        // installed bytes are put back, and the old file and any new copy are removed.
        w.file(kTarget, installed);
        fs::remove(w.at(kOld));
        for (const auto& name : w.listing("C:\\Data"))
            if (name.rfind("new", 0) == 0) fs::remove(w.at(std::string("C:\\Data\\") + name));

        // The hook and the counter are set in the child's own memory and do not affect the parent.
        // Only the files on disk are shared.
        pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            int seen = 0;
            platform::setOperationHook([&](std::string_view) {
                // SIGKILL cannot be caught, so no destructor or cleanup runs, much as when the
                // power fails between two steps.
                if (++seen == n) raise(SIGKILL);
            });
            try {
                w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");
            } catch (...) {
                // The child must leave through _exit. Returning would let it carry on with the
                // parent's test, and a normal exit would run the handlers registered by the
                // parent. Code 3 tells the parent that the upgrade threw.
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // A normal end means that n was past the last operation, and it must be a success. Any
        // other end has to be the signal.
        if (WIFEXITED(status)) {
            ASSERT_EQ(0, WEXITSTATUS(status));
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        const Strings rows = w.orders(kTarget);
        // Once the upgraded rows are in place, the file they replaced must already lie complete
        // under the old name.
        if (rows == kUpgradedRows) {
            EXPECT_EQ(installed, w.bytes(kOld));
        } else {
            EXPECT_EQ(kInstalledRows, rows);
            // A child that ran to its end must have upgraded the database, so the installed rows
            // are acceptable only after a kill.
            EXPECT_FALSE(finished);
        }
    }
    EXPECT_TRUE(finished);
}
#endif

TEST(UpgradeBase, ADatabaseIsNeverRebuiltOnItself) {
    // Settings that name the installed database as the new structure, under any spelling.
    for (const char* structure : {kTarget, "c:\\data\\invoices.mdb", "C:/Data//INVOICES.MDB"}) {
        SCOPED_TRACE(structure);
        World w;
        // Log has no key, so nothing would reject its rows a second time: carried into a copy that
        // already holds them, two lines would become four.
        w.db(kTarget, "CREATE TABLE Log (Line TEXT); INSERT INTO Log VALUES ('one'), ('two');", kPassword);
        const std::string installed = w.bytes(kTarget);
        try {
            w.engine.UpgradeBase(structure, kTarget, "invoices.mdb");
            ADD_FAILURE() << "the upgrade went on";
        } catch (const Failure& f) {
            EXPECT_EQ(err::InvalidArgument, f.number());
            EXPECT_NE(std::string::npos, f.description().find("installed database itself"));
        }
        EXPECT_EQ(installed, w.bytes(kTarget));
        // The refusal comes before any copy is made, so there is neither a new nor an old file.
        EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing("C:\\Data"));
    }
}

// Each database has one old file, and every upgrade overwrites it. After two rounds it holds the
// result of the first, and the original installed state is gone. Two databases in one folder also
// show that their old files do not get in each other's way.
TEST(UpgradeBase, TwoUpgradesKeepOnlyTheStateBeforeTheSecond) {
    World w;
    makePair(w);
    // Created without a password, as users.mdb is opened with the empty one. The delivered table
    // has an extra Role column with a default.
    w.db("C:\\Data\\USERS.MDB", "CREATE TABLE Users(Name TEXT); INSERT INTO Users VALUES('dana');");
    w.db("C:\\Upd\\USERS.MDB", "CREATE TABLE Users(Name TEXT, Role TEXT DEFAULT 'user');");

    w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");
    w.engine.UpgradeBase("C:\\Upd\\USERS.MDB", "C:\\Data\\USERS.MDB", "users.mdb");
    const std::string invoicesAfterFirst = w.bytes(kTarget);
    const std::string usersAfterFirst = w.bytes("C:\\Data\\USERS.MDB");

    w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");
    w.engine.UpgradeBase("C:\\Upd\\USERS.MDB", "C:\\Data\\USERS.MDB", "users.mdb");

    EXPECT_EQ(invoicesAfterFirst, w.bytes(kOld));
    EXPECT_EQ(usersAfterFirst, w.bytes("C:\\Data\\oldusers.mdb"));
    // The delivered row came back with the second upgrade and stays once.
    EXPECT_EQ(kUpgradedRows, w.orders(kTarget));
    // Role was filled with its default in the first round and carried as an ordinary value in the
    // second. The delivered table is empty, so the row appears once.
    EXPECT_EQ((Strings{"dana|user"}), w.rows("C:\\Data\\USERS.MDB", "SELECT * FROM Users"));
    EXPECT_EQ((Strings{"INVOICES.MDB", "USERS.MDB", "oldinvoices.mdb", "oldusers.mdb"}), w.listing("C:\\Data"));
}

// Installed rows are added to the delivered table whose name matches without regard to case.
// Values go in by column position, and further delivered columns take their defaults. The
// delivered file decides which tables exist.
TEST(UpgradeBase, TablesPairByNameWithoutRegardToCaseAndCopyByPosition) {
    World w;
    // Each table stands for one rule: a table that is only installed, two whose names begin with
    // MSys, names that need quoting because of a space, an apostrophe or a keyword, and one whose
    // columns have other names in the delivery.
    w.db(kTarget,
         "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
         "INSERT INTO Orders VALUES(1, 'a', 1.0), (2, 'b', 2.0);"
         "CREATE TABLE OnlyInstalled(X TEXT); INSERT INTO OnlyInstalled VALUES('installed only');"
         "CREATE TABLE MSysAccessStorage(X TEXT); INSERT INTO MSysAccessStorage VALUES('installed system');"
         "CREATE TABLE msysLookalike(X TEXT); INSERT INTO msysLookalike VALUES('installed user');"
         "CREATE TABLE \"Order Lines\"(Id INTEGER, Qty INTEGER); INSERT INTO \"Order Lines\" VALUES(1, 5), (2, 6);"
         "CREATE TABLE \"it's\"(V TEXT); INSERT INTO \"it's\" VALUES('quote');"
         "CREATE TABLE \"select\"(V TEXT); INSERT INTO \"select\" VALUES('keyword');"
         "CREATE TABLE Renamed(Code TEXT, Qty INTEGER); INSERT INTO Renamed VALUES('c1', 7);",
         kPassword);
    w.db(kStructure,
         "CREATE TABLE ORDERS(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL, Note TEXT DEFAULT 'fresh');"
         "INSERT INTO ORDERS VALUES(10, 'delivered', 0.5, 'd');"
         "CREATE TABLE OnlyDelivered(X TEXT); INSERT INTO OnlyDelivered VALUES('delivered only');"
         "CREATE TABLE MSYSACCESSSTORAGE(X TEXT); INSERT INTO MSYSACCESSSTORAGE VALUES('delivered system');"
         "CREATE TABLE MSYSLOOKALIKE(X TEXT);"
         "CREATE TABLE \"ORDER LINES\"(Id INTEGER, Qty INTEGER); INSERT INTO \"ORDER LINES\" VALUES(9, 9);"
         "CREATE TABLE \"IT'S\"(V TEXT);"
         "CREATE TABLE \"SELECT\"(V TEXT);"
         "CREATE TABLE renamed(Kod TEXT, Amount INTEGER, Extra TEXT DEFAULT 'dflt');",
         kPassword);

    w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");

    // Installed rows have three values, so Note becomes 'fresh'. The delivered row 10 has no
    // counterpart with the same Id and stays as it was.
    EXPECT_EQ((Strings{"1|a|1.0|fresh", "2|b|2.0|fresh", "10|delivered|0.5|d"}),
              w.rows(kTarget, "SELECT * FROM ORDERS ORDER BY Id"));
    // Delivered rows first, then the installed ones in the order they were read.
    EXPECT_EQ((Strings{"9|9", "1|5", "2|6"}), w.rows(kTarget, "SELECT * FROM \"ORDER LINES\" ORDER BY rowid"));
    EXPECT_EQ((Strings{"quote"}), w.rows(kTarget, "SELECT * FROM \"IT'S\""));
    EXPECT_EQ((Strings{"keyword"}), w.rows(kTarget, "SELECT * FROM \"SELECT\""));
    // Code goes into Kod and Qty into Amount purely by position, and Extra gets its default:
    // c1|7|dflt. Matching by column name would have found nothing to copy.
    EXPECT_EQ((Strings{"c1|7|dflt"}), w.rows(kTarget, "SELECT * FROM renamed"));
    EXPECT_EQ((Strings{"delivered only"}), w.rows(kTarget, "SELECT * FROM OnlyDelivered"));
    // Tables beginning with MSys, in either case, are not carried: this one keeps only its
    // delivered row, and the lookalike below stays empty although the installed one had a row.
    EXPECT_EQ((Strings{"delivered system"}), w.rows(kTarget, "SELECT * FROM MSYSACCESSSTORAGE"));
    EXPECT_EQ(Strings{}, w.rows(kTarget, "SELECT * FROM MSYSLOOKALIKE"));
    // A table missing from the delivery disappears from the installed database. Its rows can then
    // be found only in the old file.
    EXPECT_EQ(Strings{}, w.rows(kTarget, "SELECT name FROM sqlite_master WHERE name = 'OnlyInstalled'"));
    EXPECT_EQ((Strings{"installed only"}), w.rows(kOld, "SELECT * FROM OnlyInstalled"));
}

// With no table name in common nothing is carried, but the swap still takes place. The cases
// differ in the status left from before the call: -1 and 0 are not reported, while 53 leads to one
// critical message.
TEST(UpgradeBase, WithoutACommonTableTheDeliveredFileTakesThePlace) {
    struct Case {
        Status before;
        bool message;
    };
    const Case cases[] = {{{-1, ""}, false}, {{0, ""}, false}, {{53, "an earlier failure"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before.number);
        World w;
        w.db(kTarget, "CREATE TABLE Mine(X TEXT); INSERT INTO Mine VALUES('mine');", kPassword);
        w.db(kStructure, "CREATE TABLE Theirs(Y TEXT); INSERT INTO Theirs VALUES('theirs');", kPassword);
        const std::string structure = w.bytes(kStructure);
        w.engine.status = c.before;

        w.engine.UpgradeBase(kStructure, kTarget, "invoices.mdb");

        EXPECT_EQ((Strings{"theirs"}), w.rows(kTarget, "SELECT * FROM Theirs"));
        EXPECT_EQ((Strings{"mine"}), w.rows(kOld, "SELECT * FROM Mine"));
        // The upgrade itself adds no error here, so the earlier number must still be there
        // afterwards.
        EXPECT_EQ(c.before.number, w.engine.status.number);
        if (c.message) {
            ASSERT_EQ(1u, w.ui.messages.size());
            EXPECT_EQ(hebrewFirst(53, "an earlier failure"), w.ui.messages[0].text);
            EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
            EXPECT_EQ(1, w.engine.failuresReported());
        } else {
            EXPECT_TRUE(w.ui.messages.empty());
        }
    }
}

}  // namespace
}  // namespace nelvo::test
