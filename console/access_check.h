// nelvo-update access-check FOLDER: proves on this machine, through its own ODBC driver, that an
// Access database is upgraded as the updaters upgrade it. It makes two databases in FOLDER
// through the driver (every Access field type, indexes, a database password, Hebrew rows, a
// table dropped and one added by the new structure), runs one upgrade through the engine, and
// checks every row, value and AutoNumber counter. It prints a short report, one line a check,
// to paste into an issue. With a SQLite ODBC driver it runs the same checks on SQLite files in
// the SQLite dialect, which is how the tests run it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nelvo {

struct AccessCheckOptions {
    std::string folder;   // as given: a native path (or Windows text on Windows)
    std::string driver;   // --driver=NAME; empty: the updater's choice (AccessDriver=, then the first installed)
    bool sqlite = false;  // --sqlite, or a --driver whose name says SQLite: the SQLite dialect
    bool help = false;
};

// Parses `args` after "access-check" (args[0] is the program, args[1] "access-check").
// Throws UsageError for anything but FOLDER once, --driver=NAME and --sqlite at most once
// each, or --help alone.
AccessCheckOptions parseAccessCheckArgs(const std::vector<std::string>& args);

// The text that "access-check --help" prints.
std::string accessCheckUsageText(const std::string& program);

// Runs the check and writes the report to `out`; `accessDriverSetting` is AccessDriver= of
// the updater's settings. Returns 0 when every check held, 1 when one failed or the check could
// not start (the reason on `out`), 2 when FOLDER cannot be used (one line on `err`):
// FOLDER must be a new folder in an existing one, or an empty folder, and not a link.
int runAccessCheck(const AccessCheckOptions& options, const std::string& accessDriverSetting,
                   const std::string& program, std::ostream& out, std::ostream& err);

}  // namespace nelvo
