// The programs' command lines. The windowed programs take
// [--silent [--answer=ok|cancel] [--package=FILE]] | --help; nelvo-update takes
// net|disk [--answer=ok|cancel] [--package=FILE] | --help.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo {

// A command line that the program does not accept; what() is a one-line explanation.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandLine {
    bool silent = false;
    bool help = false;
    int answer = 1;                      // the version check's answer in silent mode: 1 OK, 2 Cancel
    std::optional<std::string> package;  // --package=FILE as given (native path or Windows text)
    bool restore = false;                // --restore: put the previous release back (NelvoDisk)
    std::optional<std::string> release;  // --release=R: which kept update to put back
    bool force = false;                  // --force: put back files changed since the update as well
    bool preview = false;                // --preview: say what the update would do; change nothing
};

// Parses `args` as main() gets them (UTF-8): the first is the program's name and is skipped.
// Accepts --help (or -h) alone, or --silent with at most one --answer=ok|cancel (any case) and,
// when `allowPackage`, at most one --package=FILE with FILE not empty.
// Throws UsageError for anything else, including --answer or --package without --silent.
CommandLine parseCommandLine(const std::vector<std::string>& args, bool allowPackage);

// The text that --help prints, ending with a line break.
std::string usageText(std::string_view program, bool allowPackage);

// Which update nelvo-update runs: NelvoNet's update run over the staging folder, or
// NelvoDisk's start (or browse) action.
enum class UpdateKind { Net, Disk, Restore };

struct ConsoleCommandLine {
    UpdateKind kind = UpdateKind::Net;
    CommandLine options;  // always silent, unless help
};

// Parses nelvo-update's `args` (the first is the program's name): --help (or -h) alone, or
// "net" or "disk" first, then the options of silent mode (--package for disk only).
// Throws UsageError for anything else.
ConsoleCommandLine parseConsoleCommandLine(const std::vector<std::string>& args);

// The text that nelvo-update --help prints, ending with a line break.
std::string consoleUsageText(std::string_view program);

}  // namespace nelvo
