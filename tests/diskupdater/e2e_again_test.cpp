// NelvoDisk --silent run a second time with the same package: the package unpacks again, so
// its program file carries a new date, yet it is the program the first run installed.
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
    EXPECT_FALSE(std::filesystem::exists(prefix.native(l.installFolder + "\\Nelvo.update")));
}

}  // namespace
}  // namespace nelvo::e2e
