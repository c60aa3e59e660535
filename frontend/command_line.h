// The programs' command line: [--silent [--answer=ok|cancel] [--package=FILE]] | --help.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <QString>
#include <QStringList>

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
};

// Parses `args` as QCoreApplication::arguments() gives them: the first is the program's name
// and is skipped. Accepts --help (or -h) alone, or --silent with at most one --answer=ok|cancel
// (any case) and, when `allowPackage`, at most one --package=FILE with FILE not empty.
// Throws UsageError for anything else, including --answer or --package without --silent.
CommandLine parseCommandLine(const QStringList& args, bool allowPackage);

// The text that --help prints, ending with a line break.
QString usageText(const QString& program, bool allowPackage);

}  // namespace nelvo
