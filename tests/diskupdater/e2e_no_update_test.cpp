// NelvoDisk --silent runs that must leave the installed product as it was.
#include <gtest/gtest.h>

#include <functional>

#include "e2e_checks.h"

namespace nelvo::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the updater on demo installations where nothing may change, through one test body fed by a
// table of cases. A case may alter the demo options before the prefix is built, so it shapes the
// installation itself, and then states the arguments, messages and exit code. The body takes a
// snapshot before the run and checks the databases against it afterwards. packageStarted tells a
// refusal reached after unpacking from a usage error that ends the run earlier.
struct NoUpdateCase {
    const char* name;
    std::function<void(demo::DemoOptions&)> change;
    std::vector<std::string> args;
    std::vector<Message> messages;
    int exitCode;
    bool packageStarted;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const NoUpdateCase& c, std::ostream* os) { *os << c.name; }

class NothingApplied : public ::testing::TestWithParam<NoUpdateCase> {};

TEST_P(NothingApplied, LeavesTheProductAsItWas) {
    const NoUpdateCase& c = GetParam();
    const std::string password = "Gx9L";
    demo::DemoOptions options = optionsWith(password);
    c.change(options);
    DemoPrefix prefix(options);
    const demo::DemoLayout& l = prefix.layout();
    const Snapshot before = snapshotOf(prefix);

    const RunResult run = prefix.runNelvoDisk(c.args);
    ASSERT_FALSE(run.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(run.exitCode, c.exitCode) << ::testing::PrintToString(run);
    EXPECT_EQ(run.messages, c.messages);
    EXPECT_TRUE(run.otherLines.empty()) << ::testing::PrintToString(run);
    expectNoPassword(prefix, run, {password});
    if (c.exitCode == 2) {
        // A usage error is one line on standard error, and nothing runs.
        EXPECT_TRUE(run.out.empty()) << run.out;
        // The first newline must also be the last character, so "bad\n" passes and "a\nb\n" does
        // not. The empty check comes first because size() - 1 wraps to npos on an empty string and
        // would equal a failed find.
        EXPECT_TRUE(!run.err.empty() && run.err.find('\n') == run.err.size() - 1) << run.err;
    }

    for (const demo::DemoDatabase& d : l.databases) expectUntouched(prefix, before, d);
    if (options.installProgram)
        expectProgramAsInstalled(prefix);
    else
        EXPECT_FALSE(fs::exists(prefix.native(l.program)));
    EXPECT_FALSE(fs::exists(prefix.native(l.installFolder + "\\readme.txt")));
    // The package is started before anything is checked.
    EXPECT_EQ(fs::exists(prefix.native(l.packageFolder + "\\INV.EXE")), c.packageStarted);
}

// Equal dates belong here as well as older ones: an update must be strictly newer to be offered.
INSTANTIATE_TEST_SUITE_P(
    DiskUpdater, NothingApplied,
    ::testing::Values(
        NoUpdateCase{"NoInstalledProgram",
                     [](demo::DemoOptions& o) { o.installProgram = false; },
                     {"--silent"},
                     {productMissing()},
                     1,
                     true},
        NoUpdateCase{"UpdateAsOldAsTheInstalledProgram",
                     [](demo::DemoOptions& o) { o.newProgramTime = o.installedProgramTime; },
                     {"--silent"},
                     {notNewer()},
                     0,
                     true},
        NoUpdateCase{"UpdateOlderThanTheInstalledProgram",
                     [](demo::DemoOptions& o) { o.newProgramTime = o.installedProgramTime - std::chrono::days(1); },
                     {"--silent", "--answer=ok"},
                     {notNewer()},
                     0,
                     true},
        NoUpdateCase{"UnknownAnswer", [](demo::DemoOptions&) {}, {"--silent", "--answer=maybe"}, {}, 2, false}),
    [](const ::testing::TestParamInfo<NoUpdateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::e2e
