// NelvoDisk --silent started without WINEPREFIX, as from the desktop menu: it finds the
// product in a Bottles prefix, and stops with a usage error when several prefixes hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "e2e_checks.h"
#include "temp_prefix.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PrefixDiscovery, FindsTheBottleThenAsksForAChoiceAmongSeveral) {
    DemoPrefix prefix(optionsWith("K7vQ"));
    const demo::DemoLayout& l = prefix.layout();
    const fs::path bottle = prefix.home() / ".local/share/bottles/bottles/Invoices";
    fs::create_directories(bottle.parent_path());
    fs::create_directory_symlink(l.root, bottle);
    const std::map<std::string, std::string> menuStart = {{"WINEPREFIX", ""}};

    // A second prefix with the product, beside the bottle.
    const fs::path other = prefix.home() / ".PlayOnLinux/wineprefix/Old";
    test::TempPrefix scratch;  // only for its writer
    scratch.write(other / "drive_c/WINDOWS/defs.ini", "[Common]\n");
    scratch.write(other / "drive_c/Program Files/Vortelan/INV.EXE", "MZ");
    const Snapshot before = snapshotOf(prefix);
    const RunResult several = prefix.runNelvoDisk({"--silent"}, menuStart);
    EXPECT_EQ(several.exitCode, 2) << ::testing::PrintToString(several);
    EXPECT_TRUE(several.messages.empty());
    EXPECT_NE(several.err.find(bottle.string()), std::string::npos) << several.err;
    EXPECT_NE(several.err.find(other.string()), std::string::npos) << several.err;
    EXPECT_EQ(std::count(several.err.begin(), several.err.end(), '\n'), 1) << several.err;
    for (const demo::DemoDatabase& d : l.databases) expectUntouched(prefix, before, d);

    // The bottle alone: found, updated, and named in the log.
    fs::remove_all(prefix.home() / ".PlayOnLinux");
    const RunResult one = prefix.runNelvoDisk({"--silent"}, menuStart);
    ASSERT_EQ(one.exitCode, 0) << ::testing::PrintToString(one);
    ASSERT_FALSE(one.messages.empty());
    EXPECT_EQ(one.messages.back(), updateDone());
    std::ifstream log(prefix.native(l.logFile));
    const std::string logText(std::istreambuf_iterator<char>(log), {});
    EXPECT_NE(logText.find("Wine prefix: " + bottle.string() + " (Bottles"), std::string::npos) << logText;
}

}  // namespace
}  // namespace nelvo::e2e
