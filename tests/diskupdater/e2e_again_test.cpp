// NelvoDisk --silent run a second time with the same package: the package unpacks again, so
// its program file carries a new date, yet it is the program the first run installed; or the
// user declined the program the first time and accepts it now.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e_checks.h"

namespace nelvo::e2e {
namespace {

TEST(SamePackageAgain, FindsNoNewerProgramAndKeepsEveryBackup) {
    demo::DemoOptions options = optionsWith("Tq4M");
    options.newProgramTime.reset();  // every unpacking dates the program file anew
    DemoPrefix prefix(options);
    const demo::DemoLayout& l = prefix.layout();

    const RunResult first = prefix.runNelvoDisk({"--silent"});
    ASSERT_EQ(first.exitCode, 0) << ::testing::PrintToString(first);
    ASSERT_EQ(first.messages.size(), 3u) << ::testing::PrintToString(first);
    ASSERT_EQ(first.messages.back(), updateDone());
    std::map<std::string, TableRows> oldAfterFirst;
    for (const demo::DemoDatabase& d : l.databases)
        if (!d.skipped) oldAfterFirst[d.oldPath] = rowsOf(prefix.native(d.oldPath));
    const Snapshot afterFirst = snapshotOf(prefix);

    const RunResult second = prefix.runNelvoDisk({"--silent"});
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << ::testing::PrintToString(second);
    EXPECT_EQ(second.messages, std::vector<Message>{notNewer()});
    EXPECT_NE(contentOf(prefix.native(l.logFile)).find("same program as installed"), std::string::npos);

    EXPECT_EQ(snapshotOf(prefix), afterFirst);
    for (const auto& [oldPath, rows] : oldAfterFirst) {
        SCOPED_TRACE(oldPath);
        EXPECT_FALSE(rows.empty());
        EXPECT_EQ(rowsOf(prefix.native(oldPath)), rows) << "the backup no longer holds the installed rows";
    }
}

// Declining the program upgrades the databases and leaves the program; the same package run
// again to install it must not upgrade any database a second time, which would put the
// upgraded files in place of the backups (a table the update drops would then be in no file).
TEST(SamePackageAgain, DeclinedThenAcceptedInstallsTheProgramAndUpgradesNoDatabaseTwice) {
    DemoPrefix prefix(optionsWith("Wd5R"));
    const demo::DemoLayout& l = prefix.layout();
    const Snapshot installed = snapshotOf(prefix);

    const RunResult declined = prefix.runNelvoDisk({"--silent", "--answer=cancel"});
    ASSERT_EQ(declined.exitCode, 0) << ::testing::PrintToString(declined);
    ASSERT_EQ(declined.messages,
              (std::vector<Message>{prompt(kInstalledText, kNewText, 2), companiesDone(), updateDone()}));
    expectProgramAsInstalled(prefix);
    const Snapshot afterDeclined = snapshotOf(prefix);

    const RunResult accepted = prefix.runNelvoDisk({"--silent", "--answer=ok"});
    ASSERT_FALSE(accepted.timedOut);
    EXPECT_EQ(accepted.exitCode, 0) << ::testing::PrintToString(accepted);
    EXPECT_EQ(accepted.messages,
              (std::vector<Message>{prompt(kInstalledText, kNewText, 1), companiesDone(), updateDone()}));
    EXPECT_NE(contentOf(prefix.native(l.program)).find("VORTELAN_VERSION=" + std::string(demo::kNewProgramVersion)),
              std::string::npos)
        << "the program is installed the second time";
    EXPECT_EQ(snapshotOf(prefix), afterDeclined) << "no database was upgraded again";
    for (const demo::DemoDatabase& d : l.databases) {
        SCOPED_TRACE(d.label);
        if (d.skipped)
            expectUntouched(prefix, installed, d);
        else
            expectUpgraded(prefix, installed, d);  // the backup still holds the installed rows
    }

    // And a third time there is nothing newer.
    const RunResult third = prefix.runNelvoDisk({"--silent", "--answer=ok"});
    EXPECT_EQ(third.messages, std::vector<Message>{notNewer()});
    EXPECT_EQ(snapshotOf(prefix), afterDeclined);
}

// Started while another run updates the same installation (the test holds it as that run
// would), NelvoDisk applies nothing, says why, and ends with a failure status.
TEST(SamePackageAgain, WhileAnotherRunHoldsTheInstallationNothingIsApplied) {
    DemoPrefix prefix(optionsWith("Hk3P"));
    const demo::DemoLayout& l = prefix.layout();
    const Snapshot installed = snapshotOf(prefix);
    const int fd = ::open(prefix.native(l.installFolder + "\\Nelvo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

    const RunResult run = prefix.runNelvoDisk({"--silent", "--answer=ok"});
    ::close(fd);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << ::testing::PrintToString(run);
    ASSERT_FALSE(run.messages.empty()) << ::testing::PrintToString(run);
    EXPECT_EQ(run.messages.back().style, 16) << ::testing::PrintToString(run);
    EXPECT_NE(run.messages.back().text.find("Another update of"), std::string::npos) << run.messages.back().text;
    expectProgramAsInstalled(prefix);
    for (const demo::DemoDatabase& d : l.databases) {
        SCOPED_TRACE(d.label);
        expectUntouched(prefix, installed, d);
    }
    // Nor was the package started, to unpack into the staging folder under the other run.
    EXPECT_EQ(contentOf(prefix.native(l.logFile)).find("started "), std::string::npos);

    // Free again, the same package applies as usual.
    const RunResult after = prefix.runNelvoDisk({"--silent", "--answer=ok"});
    EXPECT_EQ(after.exitCode, 0) << ::testing::PrintToString(after);
    EXPECT_EQ(after.messages.back(), updateDone());
}

}  // namespace
}  // namespace nelvo::e2e
