// Running the built updaters in silent mode on a demo prefix, and reading what it did.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "demo/demo_data.h"
#include "shown_message.h"

namespace nelvo::e2e {

// One message of the transcript: one JSON line of standard output.
using Message = test::ShownMessage;

// The messages NelvoDisk shows, with the answers that silent mode gives.
Message prompt(const std::string& installedDate, const std::string& newDate, int answer);
Message notNewer();
Message productMissing();
Message companiesDone();
Message updateDone();

struct RunResult {
    int exitCode = -1;  // -1 when it did not end by itself
    bool timedOut = false;
    std::string out;
    std::string err;
    std::vector<Message> messages;        // the JSON lines of `out`, in order
    std::vector<std::string> otherLines;  // lines of `out` that are no message
};
void PrintTo(const RunResult& r, std::ostream* os);

// A demo prefix in a fresh temporary folder, with the updater's settings file beside it;
// removed with everything in it when the object goes.
class DemoPrefix {
public:
    explicit DemoPrefix(const demo::DemoOptions& options);
    ~DemoPrefix();
    DemoPrefix(const DemoPrefix&) = delete;
    DemoPrefix& operator=(const DemoPrefix&) = delete;

    const demo::DemoOptions& options() const { return options_; }
    const demo::DemoLayout& layout() const { return layout_; }
    std::filesystem::path native(std::string_view windowsText) const { return layout_.native(windowsText); }
    // The settings file ([Nelvo] InvoicesPassword) that runs get as $NELVO_CONFIG.
    const std::filesystem::path& settingsFile() const { return settings_; }
    // The private $HOME that runs get.
    std::filesystem::path home() const { return folder_ / "home"; }
    void writeSettings(const std::string& invoicesPassword) const;

    // Runs NelvoDisk with `args` on this prefix, without a display, and waits for it (at
    // most `timeoutSeconds`, then it is killed). `env` adds to or replaces the environment
    // it gets ($WINEPREFIX, $NELVO_CONFIG, a private $HOME, TZ=UTC).
#ifdef NELVO_DISK_PROGRAM
    RunResult runNelvoDisk(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                           int timeoutSeconds = 120) const {
        return run(NELVO_DISK_PROGRAM, args, env, timeoutSeconds);
    }
#endif
    // The same for any of the updaters: `program` is the executable's path.
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}, int timeoutSeconds = 120) const;

    // stageNetUpdate() on this prefix.
    void stageNetUpdate() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path settings_;
    demo::DemoOptions options_;
    demo::DemoLayout layout_;
};

// Lays out in the staging folder of `layout` what the download page delivers: the package,
// run there, unpacks the vendor's files, and is removed. For a prefix whose package folder is
// the installation folder, so that "defs.ini" names the installed databases. `scratch`: a
// folder for the package's output.
void stageNetUpdate(const demo::DemoLayout& layout, const std::filesystem::path& scratch);

// The rows of every user table of a database file (MSys* tables left out), each row as its
// fields' text joined by "|" (NULL as "<null>"), in the order the file gives them.
using TableRows = std::map<std::string, std::vector<std::string>>;
TableRows rowsOf(const std::filesystem::path& file);

// The positions of the primary-key columns of `table` in `file`.
std::vector<int> keyColumns(const std::filesystem::path& file, const std::string& table);
// The number of columns of `table` in `file`.
int columnCount(const std::filesystem::path& file, const std::string& table);

// Fields of a row line ("a|b|c").
std::vector<std::string> fieldsOf(const std::string& row);

// The whole file, or "" when it does not exist.
std::string contentOf(const std::filesystem::path& file);

}  // namespace nelvo::e2e
