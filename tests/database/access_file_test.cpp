// Real Access files: told by their bytes, never by their names, and refused clearly (and left
// byte for byte as they were) where no Access ODBC driver can open them.
#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "database/database_kind.h"
#include "database/odbc_connection.h"
#include "database/odbc_drivers.h"
#include "database/sql_dialect.h"
#include "db_test_support.h"

namespace nelvo::test {
namespace {

namespace fs = std::filesystem;
using db::DatabaseKind;

// The raw bytes of a sample file from the test data's "access" folder, to be written under
// whatever name a test needs.
std::string fixture(const std::string& name) { return readFile(fs::path(NELVO_TEST_DATA) / "access" / name); }

// A file whose first bytes are `head`, padded to a page.
std::string withHead(std::string head) {
    // The max keeps a head longer than 4096 bytes whole; a shorter one is filled with zero bytes.
    // A 15-character head gets 4081 of them.
    head.resize(std::max<size_t>(head.size(), 4096), '\0');
    return head;
}

// Builds the start of an Access file: bytes 00 01 00 00, the format text from offset 4, zeros up
// to 0x14, and the version byte at 0x14. "Standard Jet DB" has 15 characters and so fills offsets
// 4 to 18, leaving one zero before the version.
std::string jetHeader(const char* text, char version) {
    std::string h(4, '\0');
    h[0] = 0;
    h[1] = 1;
    h += text;
    h.resize(0x14, '\0');
    h += version;
    return withHead(h);
}

// Sorted, because a directory iterator gives its entries in no fixed order. Two listings of an
// unchanged folder are then equal, and a lock file left beside the database shows as an extra
// name.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(platform::utf8Of(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Tells whether a message has at least one Hebrew letter. The bytes are cast to unsigned first:
// where char is signed, 0xD7 would be negative and never match. Text shorter than two bytes gives
// false.
bool hasHebrew(const std::string& text) {
    // U+05D0..U+05EA in UTF-8: D7 90..D7 AA
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xD7 && static_cast<unsigned char>(text[i + 1]) >= 0x90 &&
            static_cast<unsigned char>(text[i + 1]) <= 0xAA)
            return true;
    return false;
}

using AccessFiles = DatabaseTest;

// Writes each sample under a name that often contradicts its content, then compares kind, version
// and printed name. The unknown cases are near misses, each breaking one part of a signature.
TEST_F(AccessFiles, TheKindOfAFileIsToldByItsBytesNeverItsName) {
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        DatabaseKind kind;
        // The version byte of an Access file: 0 for Jet 3, 1 for Jet 4, 2 for ACE. Files that are
        // not Access have -1.
        int jetVersion;
        const char* kindName;
    };
    // The length of 16 is given because the signature ends in a zero byte, at which a string built
    // from the literal alone would stop after 15 characters. The near miss in the table has a
    // space in that place.
    std::string sqlite = withHead(std::string("SQLite format 3\0", 16));
    // The truncated case keeps 0x14 bytes, offsets 0 to 0x13, so the format text is complete but
    // the version byte is missing, and the kind must stay Unknown.
    const Case cases[] = {
        {"Access 97 (Jet 3)", "V1997.MDB", fixture("V1997-test.mdb"), DatabaseKind::Access, 0, "Jet 3"},
        {"Access 2000 (Jet 4)", "USERS.MDB", fixture("node-adodb-example.mdb"), DatabaseKind::Access, 1, "Jet 4"},
        {"Jet 4 with a database password", "INVOICES.MDB", fixture("V2000_with-password.mdb"), DatabaseKind::Access, 1,
         "Jet 4"},
        {"ACE header", "data.accdb", jetHeader("Standard ACE DB", 2), DatabaseKind::Access, 2, "ACE"},
        {"Jet header under a SQLite name", "x.sqlite", fixture("node-adodb-example.mdb"), DatabaseKind::Access, 1,
         "Jet 4"},
        {"SQLite under an Access name", "SELECT_VALUES.MDB", sqlite, DatabaseKind::Sqlite, -1, "SQLite"},
        {"Jet text at offset 0", "a.mdb", withHead("Standard Jet DB"), DatabaseKind::Unknown, -1, "unknown"},
        {"Jet text in lower case", "b.mdb", jetHeader("standard jet db", 1), DatabaseKind::Unknown, -1, "unknown"},
        {"SQLite magic without its zero byte", "c.mdb", withHead("SQLite format 3 "), DatabaseKind::Unknown, -1,
         "unknown"},
        {"cut short inside the Jet header", "d.mdb", jetHeader("Standard Jet DB", 1).substr(0, 0x14),
         DatabaseKind::Unknown, -1, "unknown"},
        {"empty", "e.mdb", "", DatabaseKind::Unknown, -1, "unknown"},
        {"plain text", "f.mdb", withHead("hello"), DatabaseKind::Unknown, -1, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = native(std::string("C:\\kinds\\") + c.name);
        prefix.write(file, c.bytes);
        const db::FileKind k = db::kindOfFile(file);
        EXPECT_EQ(c.kind, k.kind);
        EXPECT_EQ(c.jetVersion, k.jetVersion);
        EXPECT_EQ(c.kindName, db::kindName(k));
    }
    // A file that does not exist is answered with Unknown and not with an exception, so callers
    // can ask before they know that it is there.
    EXPECT_EQ(DatabaseKind::Unknown, db::kindOfFile(native("C:\\kinds\\missing.mdb")).kind);
}

// Works on made-up driver lists, so it gives the same result whatever is installed on the machine.
TEST(AccessDriverChoice, TheSettingWinsElseTheFirstInstalledThatReadsTheFile) {
    const db::FileKind jet3{DatabaseKind::Access, 0}, jet4{DatabaseKind::Access, 1}, ace{DatabaseKind::Access, 2};
    const std::vector<std::string> both = {"SQLite3", db::kJetDriver, db::kAceDriver};
    const std::vector<std::string> jetOnly = {"SQLite3", db::kJetDriver};
    const std::vector<std::string> aceOnly = {db::kAceDriver};
    // Drivers are present, but neither of the two defaults. MDBTools is chosen only when the
    // setting names it.
    const std::vector<std::string> none = {"SQLite3", "MDBTools"};
    struct Case {
        const char* what;
        std::string setting;
        std::vector<std::string> installed;
        db::FileKind kind;
        // The driver's name as it stands in the installed list, or empty for no driver. With the
        // setting "mdbtools" the answer is "MDBTools".
        std::string chosen;
    };
    // Two rules to keep: a setting that is not installed gives no driver, even where a default one
    // would do, and Jet's driver reads Jet 3 and Jet 4 but not ACE.
    const Case cases[] = {
        {"ACE first when both are there", "", both, jet4, db::kAceDriver},
        {"Jet 4's driver alone", "", jetOnly, jet4, db::kJetDriver},
        {"Jet 3 through Jet 4's driver", "", jetOnly, jet3, db::kJetDriver},
        {"an ACE file needs the ACE driver", "", jetOnly, ace, ""},
        {"an ACE file with the ACE driver", "", aceOnly, ace, db::kAceDriver},
        {"no Access driver", "", none, jet4, ""},
        {"nothing installed", "", {}, jet4, ""},
        {"the setting names an installed driver", "MDBTools", none, jet4, "MDBTools"},
        {"the setting in another letter case", "mdbtools", none, jet4, "MDBTools"},
        {"the setting wins over the default", db::kJetDriver, both, jet4, db::kJetDriver},
        {"a setting not installed is no driver", "Microsoft Access Driver (*.accdb)", both, jet4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.chosen, db::chooseAccessDriver(c.setting, c.installed, c.kind));
    }
}

// Asks the machine's real driver manager, so it can check only that no listed name is empty, and
// it skips where the list is empty.
TEST(AccessDriverChoice, TheDriverManagerListsTheDriversRegisteredWithIt) {
    const std::vector<std::string> drivers = db::installedOdbcDrivers();
    // The test machine registers the SQLite ODBC driver (libsqliteodbc).
    if (drivers.empty()) GTEST_SKIP() << "no ODBC driver is registered on this machine";
    for (const std::string& d : drivers) EXPECT_FALSE(d.empty());
}

// Each real Access file, opened as the updater opens a database, with no driver that reads it:
// a Hebrew sentence first, then a line naming the file and the driver, and not one byte
// written, not even a lock file beside it.
TEST_F(AccessFiles, WithoutAnAccessDriverTheFileIsRefusedClearlyAndLeftAsItWas) {
    struct Case {
        const char* what;
        const char* fixture;
        // Passed to setAccessDriver; empty leaves the choice to the default.
        const char* setting;
        // Text expected in the technical part of the message: the driver that was missed, or the
        // setting that can name one.
        const char* mentions;
    };
    // The default driver named in the message depends on the file: the "(*.mdb)" one for Jet 3,
    // the "(*.mdb, *.accdb)" one for Jet 4.
    const Case cases[] = {
        {"Jet 3, the default driver", "V1997-test.mdb", "", "\"Microsoft Access Driver (*.mdb)\""},
        {"Jet 4, the default driver", "node-adodb-example.mdb", "", "\"Microsoft Access Driver (*.mdb, *.accdb)\""},
        {"Jet 4 with a password", "V2000_with-password.mdb", "", "AccessDriver="},
        {"a driver named in the settings", "node-adodb-example.mdb", "Nelvo Test Access Driver 9",
         "\"Nelvo Test Access Driver 9\" named in AccessDriver="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = fixture(c.fixture);
        const std::string win = "C:\\Program Files\\VORTELAN\\INVOICES.MDB";
        prefix.write(native(win), bytes);
        // Listed after the sample is written, so the file itself belongs to the expected content
        // and only additions or removals differ.
        const std::vector<std::string> before = listing(native(win).parent_path());
        const db::FileKind kind = db::kindOfFile(native(win));
        // Asked only for cases without a setting: with a usable driver the open would not be
        // refused for want of one. The skip returns from the whole test, so the cases after it are
        // not run either.
        if (*c.setting == '\0' && !db::chooseAccessDriver("", db::installedOdbcDrivers(), kind).empty())
            GTEST_SKIP() << "this machine has an Access ODBC driver";

        db::Workspace workspace;
        workspace.setAccessDriver(c.setting);
        // Both modes are tried on the same file, and the bytes and the listing are compared after
        // the second, so a trace left by either is found.
        for (bool exclusive : {false, true}) {
            const Failure f =
                failureOf([&] { workspace.OpenDatabase(win, exclusive, false, "MS Access;PWD=Qx7!secret"); });
            // The number says that no driver was there to open the file, as opposed to a driver
            // that tried and failed.
            EXPECT_EQ(db::dberr::NoInstallableIsam, f.number());
            const std::string& text = f.description();
            const size_t lineEnd = text.find('\n');
            // Stops here if there is no line break: lineEnd would be npos, and lineEnd + 1 would
            // wrap round to 0 and take the whole text for the technical part.
            ASSERT_NE(std::string::npos, lineEnd) << text;
            EXPECT_TRUE(hasHebrew(text.substr(0, lineEnd))) << text;
            const std::string technical = text.substr(lineEnd + 1);
            EXPECT_NE(std::string::npos, technical.find("'" + win + "'")) << text;
            EXPECT_NE(std::string::npos, technical.find("ODBC driver")) << text;
            EXPECT_NE(std::string::npos, technical.find(c.mentions)) << text;
            EXPECT_NE(std::string::npos, technical.find("Nothing was changed.")) << text;
            // Searched in the whole text and not just the technical part, as the password was
            // handed over in the connect string.
            EXPECT_EQ(std::string::npos, text.find("Qx7!secret")) << text;
        }
        EXPECT_EQ(bytes, readFile(native(win)));
        EXPECT_EQ(before, listing(native(win).parent_path()));
    }
}

// A driver named by AccessDriver= that cannot read the file (here one for SQLite files) fails
// the open with the driver's reason, without the password, and the
// file is left as it was.
TEST_F(AccessFiles, ADriverThatCannotReadTheFileFailsTheOpenAndChangesNothing) {
    std::string driver;
    // Taken from the registered names, so the setting is certain to be installed and the open gets
    // as far as the driver itself.
    for (const std::string& d : db::installedOdbcDrivers())
        if (d == "SQLite3") driver = d;
    if (driver.empty()) GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not registered on this machine";
    const std::string bytes = fixture("node-adodb-example.mdb");
    const std::string win = "C:\\data\\USERS.MDB";
    prefix.write(native(win), bytes);
    db::Workspace workspace;
    workspace.setAccessDriver(driver);
    for (bool exclusive : {false, true}) {
        const Failure f = failureOf([&] { workspace.OpenDatabase(win, exclusive, false, "MS Access;PWD=Qx7secret"); });
        // NoInstallableIsam would mean that the driver was not found, and then the driver's own
        // failure would not have been tested.
        EXPECT_NE(db::dberr::NoInstallableIsam, f.number()) << f.description();
        EXPECT_NE(std::string::npos, f.description().find(win)) << f.description();
        EXPECT_EQ(std::string::npos, f.description().find("Qx7secret")) << f.description();
    }
    EXPECT_EQ(bytes, readFile(native(win)));
    // The sample is the only file this test puts in the folder, so its name alone must be listed
    // after both attempts.
    EXPECT_EQ(std::vector<std::string>{"USERS.MDB"}, listing(native(win).parent_path()));
}

#ifndef _WIN32
// A real Jet file opened as the engine opens it, through the Access dialect and the driver of
// AccessDriver= (here odbc-mdbtools, read only): its tables, row counts and values are those the
// driver reads with plain queries, and the file is left as it was.
TEST_F(AccessFiles, ARealJetFileOpensThroughItsDriverAndReadsAsTheDriverReadsIt) {
    const std::vector<std::string> drivers = db::installedOdbcDrivers();
    if (std::find(drivers.begin(), drivers.end(), "MDBTools") == drivers.end())
        GTEST_SKIP() << "no Access ODBC driver here: odbc-mdbtools (MDBTools) is not registered";
    // This changes the character type locale of the whole process and is not set back, so tests
    // that run later in the same process keep it.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const db::AccessDialect access;
    for (const char* name : {"V1997-test.mdb", "node-adodb-example.mdb"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        const std::string win = std::string("C:\\data\\") + name;
        prefix.write(native(win), bytes);
        db::Workspace workspace;
        workspace.setAccessDriver("MDBTools");
        db::Database d = workspace.OpenDatabase(win, false, true, "MS Access;PWD=");
        // A second connection to the same file, made straight through ODBC. What it reads is the
        // reference for what the engine's Database and Recordset give.
        db::odbc::Connection direct("Driver={MDBTools};DBQ=" + platform::utf8Of(native(win)), win);
        std::vector<std::string> expected;
        // System tables are left out on both sides by the same rule. The two lists are then
        // compared in order, so the engine must also keep the driver's order.
        for (const std::string& t : direct.tables())
            if (!access.isSystemTable(t)) expected.push_back(t);
        std::vector<std::string> tables;
        for (int i = 0; i < d.tableCount(); ++i)
            if (!access.isSystemTable(d.tableName(i))) tables.push_back(d.tableName(i));
        EXPECT_EQ(expected, tables);
        // Without a table the loop below would check nothing and the test would still pass.
        ASSERT_FALSE(tables.empty());
        for (const std::string& t : tables) {
            SCOPED_TRACE(t);
            std::vector<std::vector<db::Value>> rows;
            // The name goes through the dialect's name() so that it is written as the dialect
            // writes identifiers. The rows are collected in full first, to be indexed while the
            // recordset moves.
            direct.query({"SELECT * FROM " + access.name(t), {}},
                         [&](const std::vector<db::Value>& r) { rows.push_back(r); });
            db::Recordset r = d.OpenRecordset(t);
            size_t n = 0;
            // Rows are matched by position, with no ORDER BY, so both reads have to come in the
            // same order. The ASSERT on n keeps rows[n] in range if the recordset has more rows
            // than the reference; the count after the loop catches fewer.
            for (; !r.EOF_(); r.MoveNext(), ++n) {
                ASSERT_LT(n, rows.size());
                ASSERT_EQ(static_cast<size_t>(r.fieldCount()), rows[n].size());
                for (int k = 0; k < r.fieldCount(); ++k)
                    EXPECT_EQ(rows[n][static_cast<size_t>(k)], r.field(k)) << "row " << n << " field " << k;
            }
            EXPECT_EQ(rows.size(), n);
        }
        // Opened read-only, the file takes no row.
        db::Recordset w = d.OpenRecordset(tables.front());
        // AddNew is expected to pass, since it stands outside failureOf; the read-only error is to
        // come from Update, where the row would be stored.
        w.AddNew();
        EXPECT_EQ(db::dberr::ReadOnly, failureOf([&] { w.Update(); }).number());
        // Closed before the bytes are compared, so that a change made on closing is seen as well.
        d.Close();
        EXPECT_EQ(bytes, readFile(native(win)));
    }
}
#endif

// requireOneKind gets the structure first and the target second, and must refuse only a pair made
// of one Access and one SQLite file.
TEST_F(AccessFiles, TheDeliveredStructureAndTheInstalledDatabaseMustBeOfOneKind) {
    const std::string jet = fixture("node-adodb-example.mdb");
    make("C:\\data\\sqlite.mdb", "CREATE TABLE t(a);");
    make("C:\\data\\sqlite2.mdb", "CREATE TABLE t(a);");
    prefix.write(native("C:\\data\\jet.mdb"), jet);
    prefix.write(native("C:\\data\\jet2.mdb"), fixture("V1997-test.mdb"));
    prefix.write(native("C:\\data\\text.mdb"), "plain text");
    struct Case {
        const char* structure;
        const char* target;
        bool fails;
    };
    // Versions within a kind do not matter: jet.mdb is Jet 4 and jet2.mdb is Jet 3, and the pair
    // passes. A file of unknown kind or a missing one also passes here, because opening it gives
    // the clearer refusal.
    const Case cases[] = {
        {"C:\\data\\sqlite.mdb", "C:\\data\\sqlite2.mdb", false},
        {"C:\\data\\jet.mdb", "C:\\data\\jet2.mdb", false},
        {"C:\\data\\jet.mdb", "C:\\data\\sqlite.mdb", true},
        {"C:\\data\\sqlite.mdb", "C:\\data\\jet.mdb", true},
        // A file of neither kind is refused when it is opened, as before.
        {"C:\\data\\text.mdb", "C:\\data\\jet.mdb", false},
        {"C:\\data\\sqlite.mdb", "C:\\data\\missing.mdb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.structure) + " -> " + c.target);
        if (!c.fails) {
            EXPECT_NO_THROW(db::requireOneKind(c.structure, c.target));
            continue;
        }
        const Failure f = failureOf([&] { db::requireOneKind(c.structure, c.target); });
        EXPECT_EQ(db::dberr::UnrecognizedFormat, f.number());
        // Only the first line is examined, so Hebrew further down would not satisfy the check.
        // With no line break, find gives npos and substr takes the whole text.
        EXPECT_TRUE(hasHebrew(f.description().substr(0, f.description().find('\n')))) << f.description();
        // Both paths have to appear in quotes, since either file could be the one of the wrong
        // kind.
        EXPECT_NE(std::string::npos, f.description().find(std::string("'") + c.structure + "'")) << f.description();
        EXPECT_NE(std::string::npos, f.description().find(std::string("'") + c.target + "'")) << f.description();
        EXPECT_NE(std::string::npos, f.description().find("Nothing was changed.")) << f.description();
    }
    // jet.mdb takes part in both refused pairs, once as structure and once as target, so it is
    // compared after all the cases.
    EXPECT_EQ(jet, readFile(native("C:\\data\\jet.mdb")));
}

}  // namespace
}  // namespace nelvo::test
