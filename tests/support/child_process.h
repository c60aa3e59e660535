// Running a program as a child process for end-to-end tests, with a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nelvo::test {

// A finished or killed child process.
struct ChildRun {
    int exitCode = -1;      // -1 when it did not exit by itself
    int signal = 0;         // the signal that ended it
    bool timedOut = false;  // killed by us after the time limit
    std::string out;
    std::string err;
};
void PrintTo(const ChildRun& r, std::ostream* os);

// An environment with nothing of the developer's own (no display, no platform plugin, no
// settings): a home, a settings folder and a runtime folder of the child's own under
// `scratch`, made here; UTF-8 text and UTC times. A test adds what its run needs.
std::map<std::string, std::string> cleanEnvironment(const std::filesystem::path& scratch);

// Runs `argv` with exactly `env` in its own process group, standard output and error to
// files in `scratch`. Kills the group after `killAfter` when given, and after
// `timeoutSeconds` in any case.
ChildRun runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& scratch, int timeoutSeconds,
                  std::optional<std::chrono::microseconds> killAfter = std::nullopt);

}  // namespace nelvo::test
