// NelvoDisk --silent applying the demo's update package to a demo prefix.
#include <gtest/gtest.h>

#include <set>

#include "database/dao.h"
#include "e2e_checks.h"
#include "temp_prefix.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

// The upgraded invoices database is still protected by the invoices password.
void expectProtected(const DemoPrefix& prefix, const demo::DemoDatabase& d, const std::string& password) {
    const std::vector<std::string> verifier =
        test::queryRows(prefix.native(d.path), "SELECT Value FROM MSysDbProperties WHERE Name = 'Password'");
    // ASSERT leaves this helper only, and the calling test goes on. It has to stop here, since
    // verifier[0] would be out of range without a row.
    ASSERT_EQ(verifier.size(), 1u) << d.path << " lost its password";
    EXPECT_TRUE(db::checkPasswordVerifier(password, verifier[0])) << d.path;
}

// Looks at the folder itself and not below it, and skips subfolders. The set sorts the names, so a
// comparison does not depend on the order in which the directory lists them.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
}

// How the run learns of the package: Start passes no path, BrowseNative passes a host path, and
// BrowseWindowsText passes the layout's Windows path unchanged.
enum class Action { Start, BrowseNative, BrowseWindowsText };
enum class PasswordFrom { SettingsFile, Environment };

struct UpdateCase {
    const char* name;
    Action action;
    const char* packageFolder;
    int unpackDelaySeconds;
    PasswordFrom passwordFrom;
    const char* password;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class FullUpdate : public ::testing::TestWithParam<UpdateCase> {};

// One body for all ways of choosing the package and supplying the password. The snapshot is taken
// before the run because the later checks compare both the upgraded and the skipped databases with
// it.
TEST_P(FullUpdate, CarriesEveryRowAndInstallsTheProgram) {
    const UpdateCase& c = GetParam();
    demo::DemoOptions options = optionsWith(c.password);
    options.packageFolder = c.packageFolder;
    options.unpackDelaySeconds = c.unpackDelaySeconds;
    DemoPrefix prefix(options);
    const demo::DemoLayout& l = prefix.layout();
    const Snapshot before = snapshotOf(prefix);

    std::vector<std::string> args = {"--silent"};
    // canonical gives an absolute path with symbolic links resolved, and throws if the package
    // file does not exist.
    if (c.action == Action::BrowseNative)
        args.push_back("--package=" + fs::canonical(prefix.native(l.packageFile)).string());
    if (c.action == Action::BrowseWindowsText) args.push_back("--package=" + l.packageFile);
    std::map<std::string, std::string> env;
    // Goes into the settings file only when the right password comes from the environment, so a
    // run that preferred the file would use Wf5J and fail.
    const std::string wrongPassword = "Wf5J";
    if (c.passwordFrom == PasswordFrom::Environment) {
        // The environment wins over the settings file.
        prefix.writeSettings(wrongPassword);
        env["NELVO_INVOICES_PASSWORD"] = c.password;
    }

    const RunResult run = prefix.runNelvoDisk(args, env);
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run);
    EXPECT_TRUE(run.otherLines.empty()) << ::testing::PrintToString(run);
    // The prompt shows the unpacked program's date: the run read the folder after the
    // package had written it.
    EXPECT_EQ(run.messages, (std::vector<Message>{prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()}));
    expectNoPassword(prefix, run, {c.password, wrongPassword});

    // Set from the lookup database alone. It stays 0 if that database is skipped or absent, so the
    // check after the loop fails then too, and not just when no rows collide.
    int gaveWay = 0;
    for (const demo::DemoDatabase& d : l.databases) {
        if (d.skipped) {
            expectUntouched(prefix, before, d);
            continue;
        }
        const int n = expectUpgraded(prefix, before, d);
        if (d.label == "lookup") gaveWay = n;
        // The users and lookup databases are left out of the password check; the other upgraded
        // ones must still accept the invoices password.
        if (d.label != "users" && d.label != "lookup") expectProtected(prefix, d, c.password);
    }
    EXPECT_GT(gaveWay, 0) << "the delivered lookup lists collide with installed rows";

    // The new program replaced the installed one under its own spelling; the readme was
    // copied; databases, programs and the package stayed out of the installation folder.
    const fs::path install = prefix.native(l.installFolder);
    EXPECT_NE(contentOf(install / "inv.exe").find("VORTELAN_VERSION=" + std::string(demo::kNewProgramVersion)),
              std::string::npos);
    EXPECT_EQ(contentOf(install / "readme.txt"), contentOf(prefix.native(l.packageFolder + "\\readme.txt")));
    // An exact, case-sensitive list: a stray file fails it just as a missing one does. A program
    // left behind as INV.EXE beside inv.exe would show up here, and so would a package file copied
    // by mistake. Each of the three databases has its backup with the old prefix. A new file that
    // the updater leaves in this folder must be added to the set.
    EXPECT_EQ(filesIn(install),
              (std::set<std::string>{"INVOICES.MDB", "USERS.MDB", "SELECT_VALUES.MDB", "oldinvoices.mdb",
                                     "oldusers.mdb", "oldSELECT_VALUES.MDB", "inv.exe", "readme.txt", "Nelvo.log",
                                     "Nelvo.update", "Nelvo.lock"}));
    EXPECT_FALSE(contentOf(install / "Nelvo.log").empty()) << "the run left no update log";
}

// Each action appears once, and the environment password is paired with the native path. The name
// in each case becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(DiskUpdater, FullUpdate,
                         ::testing::Values(
                             // The package writes its files two seconds after it starts: the run must wait for it.
                             UpdateCase{"StartActionWaitsForThePackage", Action::Start,
                                        "C:\\Program Files\\VORTELAN\\Nelvo", 2, PasswordFrom::SettingsFile, "Rq4W"},
                             UpdateCase{"BrowseToANativePathOnAnotherDrive", Action::BrowseNative, "D:\\VORTELAN 7.3",
                                        0, PasswordFrom::Environment, "Tz8K"},
                             UpdateCase{"BrowseToWindowsText", Action::BrowseWindowsText, "D:\\VORTELAN 7.3", 0,
                                        PasswordFrom::SettingsFile, "Hm3X"}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

// Cancel declines the program, not the update: the run still ends with status 0 and the databases
// are upgraded. The last argument of prompt follows the answer, 2 here and 1 where the program is
// accepted.
TEST(DiskUpdater, CancelAtThePromptUpgradesTheDatabasesAndKeepsTheInstalledProgram) {
    const std::string password = "Jc6V";
    DemoPrefix prefix(optionsWith(password));
    const Snapshot before = snapshotOf(prefix);

    const RunResult run = prefix.runNelvoDisk({"--silent", "--answer=cancel"});
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run);
    EXPECT_EQ(run.messages, (std::vector<Message>{prompt(kInstalledText, kNewText, 2), companiesDone(), updateDone()}));
    expectNoPassword(prefix, run, {password});

    expectProgramAsInstalled(prefix);
    for (const demo::DemoDatabase& d : prefix.layout().databases) {
        if (d.skipped)
            expectUntouched(prefix, before, d);
        else
            expectUpgraded(prefix, before, d);
    }
}

// The wrong password belongs to one company, yet no database may change, including those whose
// password is right. That holds only if the passwords are tried before the first write, since an
// upgrade done database by database would leave the earlier ones changed.
TEST(DiskUpdater, ACompanyWithAnotherPasswordIsFoundBeforeAnythingChanges) {
    const std::string password = "Pn7D";
    const std::string otherPassword = "Yb2N";
    demo::DemoOptions options = optionsWith(password);
    options.companyPasswords[1] = otherPassword;
    DemoPrefix prefix(options);
    const demo::DemoLayout& l = prefix.layout();
    const Snapshot before = snapshotOf(prefix);

    const RunResult run = prefix.runNelvoDisk({"--silent"});
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(run);
    // Both passwords are searched for, as the failure text reports a password error and must not
    // quote either of them.
    expectNoPassword(prefix, run, {password, otherPassword});
    // The question, then one message: the pass's, naming the company and its database.
    ASSERT_EQ(run.messages.size(), 2u) << ::testing::PrintToString(run);
    // The question is still asked and accepted, so the program has to stay as installed despite a
    // yes.
    EXPECT_EQ(run.messages[0], prompt(kInstalledText, kNewText, 1));
    const Message& failure = run.messages[1];
    EXPECT_EQ(failure.box, "dialog");
    EXPECT_EQ(failure.style, 16);
    // Index 4 must be the database of the company given the other password above through
    // companyPasswords[1]. If the layout's order changes, the two indexes have to be matched
    // again.
    const demo::DemoDatabase& company = l.databases[4];
    // Position 0 means that the message opens with this text, not merely that it contains it.
    EXPECT_EQ(failure.text.find("מסד הנתונים של החברה " + company.label), 0u) << failure.text;
    // Compares from the last backslash on, so a path like C:\Data\X.MDB is looked for as \X.MDB,
    // whatever folder the message shows. A path without a backslash would make substr throw.
    EXPECT_NE(failure.text.find(company.path.substr(company.path.rfind('\\'))), std::string::npos) << failure.text;
    EXPECT_NE(failure.text.find("Not a valid password"), std::string::npos) << failure.text;

    // Nothing was applied: every database and the program as they were.
    for (const demo::DemoDatabase& d : l.databases) expectUntouched(prefix, before, d);
    expectProgramAsInstalled(prefix);
}

}  // namespace
}  // namespace nelvo::e2e
