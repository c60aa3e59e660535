// Opening database files: what opens, what fails and with which number and description.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "db_test_support.h"
#include "platform/files.h"

namespace nelvo::test {
namespace {

using db::dberr::CouldNotFindFile;
using db::dberr::FileInUse;
using db::dberr::NotValidPassword;
using db::dberr::UnrecognizedFormat;

// The same text serves as the argument to OpenDatabase, the expected d.name() and the path looked
// for in failure descriptions. Code that touches the file itself goes through native(kPath).
constexpr const char* kPath = "C:\\data\\INVOICES.MDB";
// The text no failure description may contain. It is repeated as a literal in the connect strings
// below, so a change here must be made there too, or the check would look for a text that no open
// was given.
constexpr const char* kSecret = "Zq7#";

// makeDatabase is public because the setup lambdas in kOpenCases call it from outside the class,
// on the fixture passed to them.
class OpenTest : public DatabaseTest {
public:
    // Creates Items with exactly 2000 rows, a count that many tests below compare with. The plain
    // CREATE TABLE fails if Items already exists, so the file must not yet hold that table. The
    // rows fill many pages, which leaves real data to lose when a case cuts the file.
    void makeDatabase(const std::filesystem::path& file) {
        std::filesystem::create_directories(file.parent_path());
        // The recursion starts at 1 and adds i + 1 while i < 2000, so the last step makes 2000 out
        // of 1999 and the ids run from 1 to 2000.
        execSql(file,
                "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Name TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO Items SELECT i, printf('item %d with some text to fill pages', i) FROM n;");
    }
};

// One row of the table-driven test: how the file is prepared, how it is opened and what must come
// of it.
struct OpenCase {
    const char* what;
    // Prepares the file at kPath; may return a connection that must stay open meanwhile.
    std::function<std::unique_ptr<OtherConnection>(OpenTest&, const std::filesystem::path&)> setup;
    const char* connect;
    bool exclusive;
    // Any other value is the error number the open must fail with.
    int expected;  // 0: opens
};

// Does nothing, so the file stays absent, the test loop having removed it just before.
std::unique_ptr<OtherConnection> none(OpenTest&, const std::filesystem::path&) { return nullptr; }

// Each row prepares its own file from nothing, so rows can be added or reordered freely. A setup
// that needs no second connection returns nullptr, which std::function converts to an empty
// unique_ptr.
const OpenCase kOpenCases[] = {
    {"missing file", none, "MS Access;PWD=", false, CouldNotFindFile},
    {"empty file",
     [](OpenTest& t, const std::filesystem::path& f) {
         // SQLite itself takes a zero-length file for a new, empty database, so this failure needs
         // a check beyond SQLite's own.
         t.prefix.write(f, "");
         return nullptr;
     },
     "MS Access;PWD=", false, UnrecognizedFormat},
    {"junk bytes",
     [](OpenTest& t, const std::filesystem::path& f) {
         // The Jet signature text stands at offset 4096, behind the junk, where it must not make
         // the file pass for a database.
         t.prefix.write(f, std::string(4096, 'x') + "Standard Jet DB");
         return nullptr;
     },
     "MS Access;PWD=", false, UnrecognizedFormat},
    {"truncated database",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // The header at the front survives and still tells of the full number of pages, while
         // half of them are gone.
         std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2);
         return nullptr;
     },
     "MS Access;PWD=", false, UnrecognizedFormat},
    {"only the header of a database",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // SQLite's header is exactly 100 bytes long, so the magic text is intact but the first
         // page is not complete.
         std::filesystem::resize_file(f, 100);
         return nullptr;
     },
     "MS Access;PWD=", false, UnrecognizedFormat},
    {"wrong password",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // Takes the Windows path, not f; both lead to the same file, as the loop computes f as
         // native(kPath).
         db::setDatabasePassword(kPath, "abcd");
         return nullptr;
     },
     "MS Access;PWD=Zq7#", false, NotValidPassword},
    {"password of another letter case",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // Differs from the connect string's ABCD in letter case alone, so the comparison must be
         // case-sensitive.
         db::setDatabasePassword(kPath, "abcd");
         return nullptr;
     },
     "MS Access;PWD=ABCD", false, NotValidPassword},
    {"empty password on a protected file",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // An empty PWD is compared like any other password; it does not mean that the check is
         // skipped.
         db::setDatabasePassword(kPath, "abcd");
         return nullptr;
     },
     "MS Access;PWD=", false, NotValidPassword},
    {"right password",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         db::setDatabasePassword(kPath, "Zq7#");
         return nullptr;
     },
     "MS Access;PWD=Zq7#", false, 0},
    {"no verifier, any password",
     [](OpenTest& t, const std::filesystem::path& f) {
         // No MSysDbProperties table is made here. A file without a stored password opens whatever
         // PWD says.
         t.makeDatabase(f);
         return nullptr;
     },
     "MS Access;PWD=Zq7#", false, 0},
    {"verifier table without a password row",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // The table exists but has no row named Password, which counts as no password, just as a
         // missing table does.
         execSql(f,
                 "CREATE TABLE MSysDbProperties (Name TEXT PRIMARY KEY, Value TEXT);"
                 "INSERT INTO MSysDbProperties VALUES ('Version', '4');");
         return nullptr;
     },
     "MS Access;PWD=Zq7#", false, 0},
    {"garbled verifier",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         // The iteration count is 'x', so no password can match. A verifier that can't be read
         // must keep the file shut and not count as absent.
         execSql(f,
                 "CREATE TABLE MSysDbProperties (Name TEXT PRIMARY KEY, Value TEXT);"
                 "INSERT INTO MSysDbProperties VALUES ('Password', 'pbkdf2_sha256$x$salt$AAAA');");
         return nullptr;
     },
     "MS Access;PWD=Zq7#", false, NotValidPassword},
    {"another program writes the file",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         auto other = std::make_unique<OtherConnection>(f);
         // The transaction stays open on purpose: in rollback-journal mode an exclusive lock shuts
         // out readers too, so even a shared open fails. EXPECT is used since gtest's ASSERT
         // macros need a function returning void.
         EXPECT_EQ(other->exec("BEGIN EXCLUSIVE; DELETE FROM Items WHERE Id < 10"), SQLITE_OK);
         return other;
     },
     "MS Access;PWD=", false, FileInUse},
    {"exclusive while another program reads",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         auto other = std::make_unique<OtherConnection>(f);
         // A read lock gets in the way of an exclusive open only; the last row has the same setup
         // with a shared open, which succeeds.
         other->holdReadLock();
         return other;
     },
     "MS Access;PWD=", true, FileInUse},
    {"exclusive while another program is about to write",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         auto other = std::make_unique<OtherConnection>(f);
         // BEGIN IMMEDIATE reserves the right to write while others may still read, so it is the
         // exclusive flag that makes this open fail.
         EXPECT_EQ(other->exec("BEGIN IMMEDIATE; INSERT INTO Items (Name) VALUES ('x')"), SQLITE_OK);
         return other;
     },
     "MS Access;PWD=", true, FileInUse},
    {"shared while another program reads",
     [](OpenTest& t, const std::filesystem::path& f) {
         t.makeDatabase(f);
         auto other = std::make_unique<OtherConnection>(f);
         other->holdReadLock();
         return other;
     },
     "MS Access;PWD=", false, 0},
};

TEST_F(OpenTest, OpensOrFailsLikeJet) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = native(kPath);
        // Gives each case a clean start. When there is no file, as on the first pass, remove just
        // returns false.
        std::filesystem::remove(file);
        // Held until the end of the loop body, so the other program's lock lasts through the open
        // and is gone before the next pass removes the file.
        std::unique_ptr<OtherConnection> other = c.setup(*this, file);
        // Taken after the setup, so it is false for the missing file and true for the others; the
        // check at the end compares against it.
        const bool existed = std::filesystem::exists(file);
        if (c.expected == 0) {
            db::Database d = ws.OpenDatabase(kPath, c.exclusive, false, c.connect);
            EXPECT_TRUE(d.isOpen());
            EXPECT_EQ(d.name(), kPath);
            EXPECT_EQ(d.rowCount("Items"), 2000);
            continue;
        }
        const Failure f = failureOf([&] { ws.OpenDatabase(kPath, c.exclusive, false, c.connect); });
        EXPECT_EQ(f.number(), c.expected) << f.description();
        // The password message is fixed and names no file; the other failures must name the path
        // as the caller wrote it.
        if (c.expected == NotValidPassword)
            EXPECT_EQ(f.description(), "Not a valid password.");
        else
            EXPECT_TRUE(contains(f.description(), kPath)) << f.description();
        EXPECT_FALSE(contains(f.description(), kSecret)) << f.description();
        EXPECT_EQ(std::filesystem::exists(file), existed) << "an open must never create a file";
    }
}

// The table test checks numbers and looks for the path; this one pins the whole sentence for three
// of the failures, with the path in the caller's own letter case.
TEST_F(OpenTest, FailureDescriptionsAreJets) {
    const Failure missing = failureOf([&] { open("C:\\data\\NONE.MDB"); });
    EXPECT_EQ(missing.description(), "Could not find file 'C:\\data\\NONE.MDB'.");

    prefix.write(native("C:\\data\\junk.mdb"),
                 "not a database at all, not even close to one ..............................................");
    const Failure junk = failureOf([&] { open("C:\\data\\junk.mdb"); });
    EXPECT_EQ(junk.description(), "Unrecognized database format 'C:\\data\\junk.mdb'.");

    makeDatabase(native(kPath));
    OtherConnection other(native(kPath));
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    const Failure busy = failureOf([&] { open(kPath); });
    EXPECT_EQ(busy.description(), "Could not use 'C:\\data\\INVOICES.MDB'; file already in use.");
}

TEST_F(OpenTest, ExclusiveOpenKeepsOthersOutUntilClosed) {
    makeDatabase(native(kPath));
    // The arguments after the path are exclusive, read-only and the connect string.
    db::Database d = ws.OpenDatabase(kPath, true, false, "MS Access;PWD=");

    OtherConnection other(native(kPath));
    EXPECT_EQ(other.exec("SELECT count(*) FROM Items"), SQLITE_BUSY) << "readers are kept out";
    // The lock also holds against further opens through the same workspace, shared here and
    // exclusive on the next line.
    EXPECT_EQ(failureOf([&] { open(kPath); }).number(), FileInUse);
    EXPECT_EQ(failureOf([&] { ws.OpenDatabase(kPath, true, false, ""); }).number(), FileInUse);

    // The holder itself works as usual.
    db::Recordset r = d.OpenRecordset("Items");
    // Only field 1, Name, is set. Id is left to SQLite, and this row makes the count 2001 at the
    // end.
    r.AddNew();
    r.setField(1, std::string("own row"));
    r.Update();
    d.Close();
    // SQLite names its rollback journal after the database file with "-journal" added. One left
    // here after Close would mean that the write was not finished.
    EXPECT_FALSE(std::filesystem::exists(platform::pathFromUtf8(platform::utf8Of(native(kPath)) + "-journal")))
        << "no journal left behind";

    // The connection that got SQLITE_BUSY above now reads without being reopened, so Close did
    // release the lock.
    EXPECT_EQ(other.exec("SELECT count(*) FROM Items"), SQLITE_OK);
    EXPECT_EQ(rows(kPath, "SELECT count(*) FROM Items"), std::vector<std::string>{"2001"});
}

// Read-only restricts the holder, not the lock: the other connection's DELETE is still turned away
// while the holder reads all its rows.
TEST_F(OpenTest, ReadOnlyExclusiveOpenKeepsWritersOut) {
    makeDatabase(native(kPath));
    db::Database d = ws.OpenDatabase(kPath, true, true, "");
    OtherConnection other(native(kPath));
    EXPECT_EQ(other.exec("DELETE FROM Items"), SQLITE_BUSY);
    EXPECT_EQ(d.rowCount("Items"), 2000);
}

TEST_F(OpenTest, WindowsPathTextFindsTheFileInAnyLetterCase) {
    makeDatabase(native(kPath));
    // Differs from kPath by a forward slash, a doubled backslash and letter case, yet must reach
    // the same file. name() gives the text back as passed, not tidied.
    db::Database d = open("c:/DATA\\\\invoices.mdb");
    EXPECT_EQ(d.rowCount("ITEMS"), 2000);
    EXPECT_EQ(d.name(), "c:/DATA\\\\invoices.mdb");
}

TEST_F(OpenTest, ReadOnlyFileOpensButRefusesWrites) {
    makeDatabase(native(kPath));
    // permissions() replaces the whole mode by default, so the write bits set when the file was
    // made are dropped.
    std::filesystem::permissions(native(kPath), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
    db::Database d = open(kPath);
    EXPECT_EQ(d.rowCount("Items"), 2000);
    db::Recordset r = d.OpenRecordset("Items");
    r.AddNew();
    r.setField(1, std::string("x"));
    // Opening, AddNew and setField all go through on the read-only file; the refusal comes at
    // Update, where the row would be written.
    const Failure f = failureOf([&] { r.Update(); });
    EXPECT_EQ(f.number(), db::dberr::ReadOnly) << f.description();
    EXPECT_TRUE(contains(f.description(), "Items")) << f.description();
    EXPECT_EQ(rows(kPath, "SELECT count(*) FROM Items"), std::vector<std::string>{"2000"});
}

TEST_F(OpenTest, CheckpointRunsBeforeTheOpen) {
    makeDatabase(native(kPath));
    std::vector<std::string> seen;
    // The hook notes the operation's name before it throws, so the list also shows what was
    // reached after the failure: nothing, as it must hold "open-db" alone.
    platform::setOperationHook([&](std::string_view op) {
        seen.emplace_back(op);
        if (op == "open-db") throw Failure(err::DeviceIo, "injected");
    });
    const Failure f = failureOf([&] { open(kPath); });
    // The hook refers to the local variable seen, so it must be taken out before the test returns.
    platform::setOperationHook({});
    EXPECT_EQ(f.description(), "injected");
    EXPECT_EQ(seen, std::vector<std::string>{"open-db"});
}

TEST_F(OpenTest, ClosedDatabaseRefusesWorkAndClosesOnce) {
    makeDatabase(native(kPath));
    db::Database d = open(kPath);
    d.Close();
    EXPECT_FALSE(d.isOpen());
    EXPECT_EQ(d.handle(), nullptr);
    // A second Close does nothing, while real work on the closed database fails with
    // ObjectInvalid.
    EXPECT_NO_THROW(d.Close());
    EXPECT_EQ(failureOf([&] { d.tableCount(); }).number(), db::dberr::ObjectInvalid);
    EXPECT_EQ(failureOf([&] { d.OpenRecordset("Items"); }).number(), db::dberr::ObjectInvalid);
}

}  // namespace
}  // namespace nelvo::test
