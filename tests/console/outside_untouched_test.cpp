// nelvo-update on demo prefixes where something stands in the way of a safe update: a link or a
// second name in place of the updater's own files, definition text that carries more than a
// definition, a company path that names no company's database. Each run must leave every file
// outside the installation as it was, and say why it refused; the runs that go through keep
// the user's files private and give no program the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "e2e_checks.h"
#include "temp_prefix.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

// Each case takes this password unless it names its own, and only runs with this value are
// searched for a leaked password.
const std::string kPassword = "Vx5R";

// A folder of the user's own beside the prefix, which no run may touch.
struct Outside {
    // The test sets this to a sibling of the prefix's home and fills it with the document and the
    // ledger. The path from absent() is never created by the test, so a run that writes through a
    // link to it shows up as a new entry in the folder.
    fs::path folder;
    fs::path document() const { return folder / "document.txt"; }
    fs::path ledger() const { return folder / "ledger.db"; }
    fs::path absent() const { return folder / "created.txt"; }
};

// Every file of the folder with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    // Keyed by file name, so comparing two of these maps catches a file created, removed or
    // changed. Subfolders are not entered: one appears as its name with a fixed text.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = e.is_regular_file() ? contentOf(e.path()) : "<not a file>";
    return files;
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a run can read it. An existing file is truncated in place and keeps its mode.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The permission bits of `p` without the file type, as in 0600. lstat looks at a link itself and
// not at its target, and a missing file gives 0, which fails a comparison with 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Looks a database up by its label. An unknown label throws, so a misspelt one stops the case
// instead of checking the wrong file.
const demo::DemoDatabase& database(const DemoPrefix& p, const std::string& label) {
    for (const demo::DemoDatabase& d : p.layout().databases)
        if (d.label == label) return d;
    throw std::runtime_error("no database " + label);
}
// Relies on the order of the layout: the entry at index 3 must be the one that the settings list
// as "1=". companyPathIs searches for exactly that line.
const demo::DemoDatabase& firstCompany(const DemoPrefix& p) { return p.layout().databases.at(3); }

fs::path installed(const DemoPrefix& p, const std::string& name) { return p.native(p.layout().installFolder) / name; }
// The staging name is appended to the install folder as text before the path is made native, while
// `name` is joined as a path component afterwards.
fs::path staged(const DemoPrefix& p, const std::string& name) {
    return p.native(p.layout().installFolder + kStagingName) / name;
}

// Puts `company`'s path in "defs.ini" in place of the first company's.
void companyPathIs(const DemoPrefix& p, const std::string& path) {
    const fs::path defs = p.native(p.layout().settingsFile);
    std::string text = contentOf(defs);
    // The line is matched with its "\r\n", so a longer path that merely begins the same way is not
    // taken for it.
    const std::string from = "1=" + firstCompany(p).path + "\r\n";
    const size_t at = text.find(from);
    // A failed ASSERT in a helper returns from the helper only: the settings stay as they were and
    // the test goes on to its run.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), "1=" + path + "\r\n");
    writeBytes(defs, text);
}

// Selects the program's argument, "disk" or "net". Net also puts the package folder in the install
// folder and stages the net update.
enum class Updater { Disk, Net };

// One row of the table below. The initializers there are positional, so a new field belongs at the
// end, with a default.
struct Case {
    const char* name;
    Updater updater;
    // Puts the obstacle in place. It runs once the prefix and the outside folder are complete but
    // before the snapshots, so what it changes counts as the state to be kept.
    std::function<void(const DemoPrefix&, const Outside&)> arrange;
    // Set: the run fails (exit 1) and a critical message mentions this. Null: it succeeds.
    const char* mentions;
    // The run applies nothing at all: no database, no program, no file.
    bool nothingApplied;
    // Checks of the case's own, run after the common ones. EXPECT failures before it do not keep
    // it from running.
    std::function<void(const DemoPrefix&, const Outside&, const RunResult&)> check = nullptr;
    // Protects the demo databases. It reaches the program's environment only where `env` carries
    // it too.
    std::string password = kPassword;
    std::map<std::string, std::string> env = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutsideUntouched : public ::testing::TestWithParam<Case> {};

// Order matters here: options, prefix, staging, outside folder, arrange, snapshots, run, checks.
// Only a timeout ends the test early; the other common checks use EXPECT, so one run reports all
// that went wrong.
TEST_P(OutsideUntouched, AndTheUserIsTold) {
    const Case& c = GetParam();
    demo::DemoOptions options = optionsWith(c.password);
    // Has to be set before the prefix is built, because the prefix is laid out from these options.
    if (c.updater == Updater::Net) options.packageFolder = options.installFolder;
    DemoPrefix prefix(options);
    if (c.updater == Updater::Net) prefix.stageNetUpdate();
    const Outside outside{prefix.home().parent_path() / "outside"};
    fs::create_directories(outside.folder);
    writeBytes(outside.document(), "the user's own document\n");
    // A real database with two rows, so that a statement reaching it through ATTACH, or an upgrade
    // of it as a company, would change its bytes.
    test::execSql(outside.ledger(),
                  "CREATE TABLE Entries(Id INTEGER PRIMARY KEY, Amount REAL);"
                  "INSERT INTO Entries VALUES (1, 10.5), (2, 20.25);");
    c.arrange(prefix, outside);
    // Taken after arrange and just before the run. A hard link shares its content with
    // document.txt, so writing to the name inside the installation would show here as a changed
    // document.
    const std::map<std::string, std::string> outsideBefore = contentsOf(outside.folder);
    const Snapshot before = snapshotOf(prefix);

    const RunResult run = prefix.run(NELVO_UPDATE_PROGRAM, {c.updater == Updater::Net ? "net" : "disk"}, c.env);
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_TRUE(run.otherLines.empty()) << ::testing::PrintToString(run);
    EXPECT_EQ(contentsOf(outside.folder), outsideBefore) << "a file outside the installation changed";
    // A password that is a word of the log's own text ("rows") shows up there as that word.
    if (c.password == kPassword) expectNoPassword(prefix, run, {c.password});

    if (c.mentions) {
        EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(run);
        bool told = false;
        // One message is enough, but it has to be critical (style 16) and contain the text; the
        // same words in a message of another style do not count.
        for (const Message& m : run.messages)
            told = told || (m.style == 16 && m.text.find(c.mentions) != std::string::npos);
        EXPECT_TRUE(told) << "no critical message says \"" << c.mentions << "\"\n"
                          << ::testing::PrintToString(run) << "--- Nelvo.log\n"
                          << contentOf(prefix.native(prefix.layout().logFile));
    } else {
        EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run);
        // The whole list is compared, so an extra warning or a different order fails a run that
        // should go through.
        EXPECT_EQ(run.messages,
                  (std::vector<Message>{prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()}));
    }
    // A refusal that comes before any work leaves the databases and the program as they were and
    // no readme.txt in the install folder. Cases refused midway leave this false and look at
    // single databases in `check`.
    if (c.nothingApplied) {
        for (const demo::DemoDatabase& d : prefix.layout().databases) expectUntouched(prefix, before, d);
        expectProgramAsInstalled(prefix);
        EXPECT_FALSE(fs::exists(installed(prefix, "readme.txt")));
    }
    if (c.check) c.check(prefix, outside, run);
}

// The target need not exist, which the "ToNothing" cases use. A file already at `at` makes
// create_symlink throw, so the name must still be free.
void linkTo(const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); }

// The staged USERS.MDB carries a trigger whose stored text goes on after its END.
void triggerWithMore(const DemoPrefix& p, const Outside& o) {
    const fs::path users = staged(p, "USERS.MDB");
    test::execSql(users, "CREATE TRIGGER StampLogin AFTER INSERT ON Users BEGIN SELECT 1; END;");
    // SQLite would not accept the longer text in CREATE TRIGGER, so a valid trigger is made first
    // and its row in sqlite_master is then extended with writable_schema on. The stored text
    // becomes "... END; ATTACH '<ledger>' AS x; DELETE FROM x.Entries; DELETE FROM main.Users".
    // Run as a script, it would empty the ledger and the users table.
    test::execSql(users, "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = sql || '; ATTACH ''" +
                             o.ledger().string() +
                             "'' AS x; DELETE FROM x.Entries; DELETE FROM main.Users' "
                             "WHERE name = 'StampLogin'; PRAGMA writable_schema=OFF;");
}

INSTANTIATE_TEST_SUITE_P(
    Refused, OutsideUntouched,
    ::testing::Values(
        Case{"LogIsALinkOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) { linkTo(o.document(), installed(p, "Nelvo.log")); },
             "Nelvo.log is a link", true},
        Case{"LogIsALinkToNothing", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) { linkTo(o.absent(), installed(p, "Nelvo.log")); },
             "Nelvo.log is a link", true},
        Case{"LogHasASecondNameOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) {
                 // Unlike a symbolic link this is an ordinary file to lstat; only its link count
                 // of 2 tells that it has another name. Both names must lie on one file system,
                 // which the sibling folder provides.
                 fs::create_hard_link(o.document(), installed(p, "Nelvo.log"));
             },
             "has another name as well", true},
        Case{"LockIsALinkToNothing", Updater::Disk,
             [](const DemoPrefix& p, const Outside& o) { linkTo(o.absent(), installed(p, "Nelvo.lock")); },
             "Nelvo.lock is a link", true},
        Case{"LockHasASecondNameOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) {
                 fs::create_hard_link(o.document(), installed(p, "Nelvo.lock"));
             },
             "has another name as well", true},
        Case{"RecordIsALinkOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) { linkTo(o.document(), installed(p, "Nelvo.update")); },
             "Nelvo.update is a link", true},
        Case{"RecordHasASecondNameOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) {
                 fs::create_hard_link(o.document(), installed(p, "Nelvo.update"));
             },
             "has another name as well", true},
        Case{"TriggerTextCarriesMoreStatements", Updater::Net, triggerWithMore, "holds more than that definition",
             false,
             [](const DemoPrefix& p, const Outside&, const RunResult&) {
                 // The users database stays as it was; the others were upgraded before it.
                 const demo::DemoDatabase& users = database(p, "users");
                 // Neither a backup nor a new copy is there, and the table still has its rows,
                 // which the trigger's last statement would have deleted.
                 EXPECT_FALSE(fs::exists(p.native(users.oldPath)));
                 EXPECT_FALSE(fs::exists(p.native(newPathOf(users))));
                 EXPECT_FALSE(rowsOf(p.native(users.path)).at("Users").empty());
             }},
        // (Where the update delivers USERS.MDB and upgrades it first, a company that names it
        // is only passed over: it is not upgraded twice in one run.)
        Case{"CompanyPathNamesTheUsersDatabase", Updater::Net,
             [](const DemoPrefix& p, const Outside&) {
                 fs::remove(staged(p, "USERS.MDB"));
                 companyPathIs(p, database(p, "users").path);
             },
             "names the users database", false,
             [](const DemoPrefix& p, const Outside&, const RunResult&) {
                 const demo::DemoDatabase& users = database(p, "users");
                 // Taken for a company, the file would have been rebuilt with the template's
                 // tables: Customers present and Users gone.
                 const TableRows rows = rowsOf(p.native(users.path));
                 EXPECT_TRUE(rows.count("Users")) << "the users database was rebuilt on the template";
                 EXPECT_FALSE(rows.count("Customers"));
                 EXPECT_FALSE(fs::exists(p.native(users.oldPath)));
             }},
        Case{"CompanyPathNamesAFileOutside", Updater::Net,
             [](const DemoPrefix& p, const Outside& o) { companyPathIs(p, "Z:" + o.ledger().string()); },
             "none of the template's tables", false},
        Case{"PackageGetsNoPassword",
             Updater::Disk,
             [](const DemoPrefix& p, const Outside&) {
                 const fs::path package = p.native(p.layout().packageFile);
                 std::string script = contentOf(package);
                 const size_t at = script.find("set -e\n");
                 ASSERT_NE(at, std::string::npos);
                 // "set -e\n" is 7 characters long, so the new command goes in right after that
                 // line, ahead of the rest of the script, and writes the environment the package
                 // was started with.
                 script.insert(at + 7, "env > '" + (p.home() / "package-env.txt").string() + "'\n");
                 writeBytes(package, script);
                 fs::permissions(package, fs::perms::owner_all);
             },
             nullptr,
             false,
             [](const DemoPrefix& p, const Outside&, const RunResult&) {
                 const std::string env = contentOf(p.home() / "package-env.txt");
                 // Shows first that the script ran and wrote its environment; without this the two
                 // absence checks below would pass on an empty text.
                 EXPECT_NE(env.find("WINEPREFIX="), std::string::npos) << "the package did not run";
                 EXPECT_EQ(env.find("NELVO_INVOICES_PASSWORD"), std::string::npos) << env;
                 EXPECT_EQ(env.find(kPassword), std::string::npos) << env;
             },
             kPassword,
             {{"NELVO_INVOICES_PASSWORD", kPassword}}},
        Case{"PrivateFilesStayPrivate", Updater::Net,
             [](const DemoPrefix& p, const Outside&) {
                 // Narrowed before the run, so that a file the update creates with default
                 // permissions, often 0644, differs from the 0600 expected afterwards.
                 for (const demo::DemoDatabase& d : p.layout().databases)
                     fs::permissions(p.native(d.path), fs::perms(0600), fs::perm_options::replace);
             },
             nullptr, false,
             [](const DemoPrefix& p, const Outside&, const RunResult&) {
                 for (const demo::DemoDatabase& d : p.layout().databases) {
                     SCOPED_TRACE(d.path);
                     EXPECT_EQ(modeOf(p.native(d.path)), 0600u);
                     // Skipped databases are not upgraded, so no backup of them is looked for.
                     if (!d.skipped) {
                         EXPECT_EQ(modeOf(p.native(d.oldPath)), 0600u);
                     }
                 }
                 for (const char* own : {"Nelvo.log", "Nelvo.update", "Nelvo.lock"})
                     EXPECT_EQ(modeOf(installed(p, own)), 0600u) << own;
             }},
        Case{"APasswordThatIsAWordIsNotMasked", Updater::Net, [](const DemoPrefix&, const Outside&) {}, nullptr, false,
             [](const DemoPrefix& p, const Outside&, const RunResult&) {
                 const std::string log = contentOf(installed(p, "Nelvo.log"));
                 // The password here is "rows". Masking it would turn " rows carried, " into "
                 // **** carried, ", so the log must hold the phrase and no asterisks.
                 EXPECT_NE(log.find(" rows carried, "), std::string::npos) << log;
                 EXPECT_EQ(log.find("****"), std::string::npos) << log;
             },
             "rows"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::e2e
