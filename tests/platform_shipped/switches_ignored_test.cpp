// The platform as the installed programs are built: the test switches in the environment
// change nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "temp_prefix.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(ShippedBuild, IgnoresTheTestSwitches) {
    ASSERT_FALSE(environmentSwitchesBuiltIn());
    test::TempPrefix prefix;
    prefix.write(prefix.native("C:\\update\\a.txt"), "a");
    const fs::path trace = prefix.root() / "ops.log";
    const std::string next = std::to_string(operationCount() + 1);
    ::setenv("NELVO_TRACE_OPS", trace.c_str(), 1);
    ::setenv("NELVO_FAULT_AT", next.c_str(), 1);
    ::setenv("NELVO_KILL_AT", next.c_str(), 1);

    // In a child, so that a switch that did work could not take the test program with it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int rc = 0;
        try {
            copyFile("C:\\update\\a.txt", "C:\\update\\b.txt");
            deleteFile("C:\\update\\a.txt");
        } catch (...) {
            rc = 3;
        }
        ::_exit(rc);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unsetenv("NELVO_TRACE_OPS");
    ::unsetenv("NELVO_FAULT_AT");
    ::unsetenv("NELVO_KILL_AT");

    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an operation failed";
    EXPECT_TRUE(fs::exists(prefix.native("C:\\update\\b.txt")));
    EXPECT_FALSE(fs::exists(prefix.native("C:\\update\\a.txt")));
    EXPECT_FALSE(fs::exists(trace)) << "the trace file was written";
}

}  // namespace
}  // namespace nelvo::platform
