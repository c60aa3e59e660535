// What the robustness tests share: an installed product with its update in a temporary
// prefix, the full contents of a database file, and child processes that may be killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace nelvo::robust {

namespace fs = std::filesystem;
using test::ChildRun;
using test::cleanEnvironment;
using test::runChild;

// The invoices password of every run in this suite. '#' is in no verifier's alphabet, so the
// text can only show up where somebody wrote the password itself.
inline constexpr const char* kPassword = "Q#z9";

inline constexpr const char* kInstallFolder = "C:\\Program Files\\VORTELAN\\";
inline constexpr const char* kUpdateFolder = "C:\\Program Files\\VORTELAN\\Nelvo";
inline constexpr const char* kDefsFile = "C:\\windows\\defs.ini";

// Which file plays which role: the staged file is the structure (NelvoNet), or the path in
// defs.ini is (NelvoDisk).
enum class Roles { Staged, Settings };

struct InstallOptions {
    Roles roles = Roles::Staged;
    int templateRows = 200;  // customers and invoices of the template, two lines per invoice
    int companyRows = 50;    // the same for each company
};

// One database of the installed product.
struct DbFile {
    std::string label;
    std::string path;     // Windows text
    std::string oldPath;  // where an upgrade keeps the previous file
    std::string newPath;  // where an upgrade builds the new one
    bool company = false;
    bool skipped = false;  // a deleted company: never touched
};

// The contents of one database file: every table's columns and an order-free digest of its
// rows. Two files compare equal when they hold the same tables with the same rows.
struct TableDigest {
    std::string columns;
    std::int64_t rows = 0;
    std::uint64_t sum = 0;
    std::uint64_t mix = 0;
    bool operator==(const TableDigest&) const = default;
};
struct Content {
    bool present = false;
    std::string problem;  // empty when the file opened and passed PRAGMA integrity_check
    std::map<std::string, TableDigest> tables;
    bool sound() const { return present && problem.empty(); }
    bool operator==(const Content&) const = default;
};
void PrintTo(const Content& c, std::ostream* os);

// Reads a whole database file read-only, after PRAGMA integrity_check.
Content contentOf(const fs::path& file);
// A digest of a file's bytes (0 for a missing file).
std::uint64_t bytesDigest(const fs::path& file);

// A message as the driver prints it.
struct Shown {
    std::string box;  // "system" or "dialog"
    int style = 0;
    std::string text;
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os);
std::vector<Shown> shownBy(const std::string& driverOut);

// A silent-mode message line: {"box":…,"style":…,"title":…,"text":…,"answer":…}.
struct SilentLine {
    std::string box;
    int style = 0;
    std::string title;
    std::string text;
    int answer = 0;
};
// Parses the transcript; lines that are no such object go to `others`.
std::vector<SilentLine> silentLines(const std::string& out, std::vector<std::string>& others);

// A fresh temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Copies a tree with its links and files' times.
void copyTree(const fs::path& from, const fs::path& to);
// Removes a tree, read-only folders included.
void removeTree(const fs::path& root);

// An installed product with its update folder in a prefix folder `root`:
//   C:\Program Files\VORTELAN\   inv.exe, readme.txt, INVOICES.MDB (template), USERS.MDB,
//                                SELECT_VALUES.MDB, a stale oldusers.mdb, a stale newSELECT_VALUES.MDB
//   C:\Program Files\VORTELAN\Nelvo\  INV.EXE, readme.txt, and the three delivered databases
//   company databases on drive C (one under a Hebrew folder name) and on drive D, and a
//   deleted company; C:\windows\defs.ini in Windows-1255.
// Every table that an update delivers rows into has a key, so that running an update over
// its own result gives that result again.
class Installation {
public:
    // Builds the installation in `root` (removing whatever was there).
    Installation(fs::path root, InstallOptions options);
    // A copy of this installation in `root`, replacing whatever was there.
    Installation copyTo(const fs::path& root) const;

    const fs::path& root() const { return root_; }
    const InstallOptions& options() const { return options_; }
    const std::vector<DbFile>& databases() const { return databases_; }
    // The destination folder the front end gives the pass for these roles.
    std::string destination() const;
    std::string rolesArgument() const { return options_.roles == Roles::Staged ? "staged" : "settings"; }

    // The native path of Windows text in this prefix (drives C and D, exact spelling).
    fs::path native(std::string_view windows) const;

    // Writes defs.ini from UTF-8 text, in Windows-1255.
    void writeDefs(std::string_view utf8) const;
    // The defs.ini that the installation was built with (UTF-8).
    std::string defsText() const;

private:
    Installation(fs::path root, InstallOptions options, std::vector<DbFile> databases)
        : root_(std::move(root)), options_(options), databases_(std::move(databases)) {}
    void build();

    fs::path root_;
    InstallOptions options_;
    std::vector<DbFile> databases_;
};

// The state of every database of an installation: its path, its "old" path, and whether a
// "new" file lies beside it.
struct DbState {
    Content at;
    Content old;
    bool newFile = false;
    std::uint64_t atBytes = 0;   // digests of the bytes of the file at the path
    std::uint64_t oldBytes = 0;  // and at the "old" path
};
std::vector<DbState> statesOf(const Installation& inst);

// Hidden files the platform's copy leaves while it writes (".name.nelvo-…"), anywhere in the tree.
std::vector<std::string> leftoverTemporaries(const fs::path& root);

// Runs the update driver over an installation. `extraEnv` adds NELVO_FAULT_AT and the like.
struct DriverRun {
    ChildRun child;
    std::string log;    // the engine's notes
    std::string marks;  // operation marks
    std::string trace;  // the platform's operation trace
};
DriverRun runDriver(const Installation& inst, const fs::path& scratch,
                    const std::map<std::string, std::string>& extraEnv = {},
                    std::optional<std::chrono::microseconds> killAfter = std::nullopt, int timeoutSeconds = 120);

// An uninterrupted run over a copy of an installation, and what it tells about every
// operation: its number and name, the database being worked on, and the contents before
// and after.
struct Reference {
    std::vector<std::string> operations;  // name of operation n at index n - 1
    std::vector<DbState> before;
    std::vector<DbState> after;
    std::vector<Shown> shown;
    std::vector<std::uint64_t> shownAt;  // operations done when each message was shown
    // Per database (index of Installation::databases()): the number of the last operation
    // before its upgrade began and of its swap ("replace"); 0 when it was not upgraded.
    std::vector<std::uint64_t> started;
    std::vector<std::uint64_t> swapped;
    // The operations that belong to the company databases upgrade: (first, last].
    std::uint64_t companiesFrom = 0;
    std::uint64_t companiesTo = 0;
    // The operations that keep a previous file for restore or remove older kept files, (first, last]
    // of each: a failure there is a warning in the final message, never a failed update.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keeping;
    bool inKeeping(std::uint64_t n) const;
    std::chrono::microseconds duration{0};
    std::uint64_t count() const { return operations.size(); }
    // The index of the database whose upgrade operation n belongs to, or -1 (pass steps).
    int databaseAt(std::uint64_t n) const;
};
// `env` is given to the run as runDriver's `extraEnv` (NELVO_DRIVER_FULL for a run with the
// version check).
Reference referenceRun(const Installation& pristine, const fs::path& work, const fs::path& scratch,
                       const std::map<std::string, std::string>& env = {});

// The pass run in this process over an installation, with an operation hook that is told
// each operation's name and number (counted from 1 for this run). The hook may throw a
// Failure or change the file system.
struct EngineRun {
    std::vector<Shown> shown;
    std::string notes;
    int failures = 0;
};
using CountingHook = std::function<void(std::string_view operation, std::uint64_t n)>;
EngineRun runEngineHere(const Installation& inst, const CountingHook& hook);

// The native files of the built programs (empty when not built).
std::string driverProgram();
std::string diskProgram();

// Bytes of a file; empty when missing.
std::string fileBytes(const fs::path& file);

}  // namespace nelvo::robust
