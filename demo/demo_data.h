// The demo's installed product and update package, built inside a Wine-style prefix:
// "inv.exe", "defs.ini" in C:\windows, the template, users, lookup and company databases
// with Hebrew rows, and a package "Files.exe" that unpacks a newer release into its folder.
// Used by the demo tool and the end-to-end tests. No Qt.
//
// How the package and "defs.ini" fit together. NelvoDisk takes the new structure of each
// database from the path that "defs.ini" names in [Common] and upgrades the database of the
// same name in the installation folder "C:\Program Files\VORTELAN\"; the database file that
// the package delivers only tells it which database to upgrade. So, for the delivered
// structures to reach the installed databases:
//   - the installed template, users and lookup databases lie in the installation folder
//     under the names that the package delivers (INVOICES.MDB, USERS.MDB, SELECT_VALUES.MDB);
//   - [Common] template/users/commonuse name the package folder's files of those names, which
//     "Files.exe" writes when it runs (so the package folder is fixed when the product is
//     built: by default the staging folder "C:\Program Files\VORTELAN\Nelvo", where the start
//     action looks for "Files.exe");
//   - the company databases lie wherever [company paths] says; each is rebuilt on the file
//     that [Common] template names, which is the delivered invoices structure.
// The installed product's own rows are all in the installation folder and the company
// folders; the package folder holds nothing until the package is unpacked.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/product.h"

namespace nelvo::demo {

struct DemoOptions {
    // The database password of the template and company databases, and of the delivered
    // invoices structure.
    std::string invoicesPassword = "K7vQ";
    // The code page "defs.ini" is written in (an iconv name).
    std::string codePage = kDefaultCodePage;

    // Windows text, without a trailing backslash.
    std::string installFolder = kProductFolder;
    // Where "Files.exe" lies and unpacks; [Common] of "defs.ini" names its databases.
    // A folder on another drive letter than C: gets a drive folder of its own in the prefix.
    std::string packageFolder = std::string(kProductFolder) + kStagingName;

    // Whether "inv.exe" is installed, and its last-modified time.
    bool installProgram = true;
    std::chrono::sys_seconds installedProgramTime{std::chrono::sys_days{std::chrono::March / 1 / 2023} +
                                                  std::chrono::hours(10) + std::chrono::minutes(15)};
    // The last-modified time that the unpacked INV.EXE gets; none: the moment it is unpacked.
    std::optional<std::chrono::sys_seconds> newProgramTime;
    // Seconds "Files.exe" waits before it writes anything; NELVO_PACKAGE_DELAY in its
    // environment overrides it.
    int unpackDelaySeconds = 0;
    // The vendor's secret key (a file of nelvo-sign keygen, native path): the package then also
    // unpacks nelvo-update.manifest and its signature for release `release`. Empty: not signed.
    std::string signingKeyFile;
    std::string release = "2026-12-15T10:00:00Z";

    // Companies listed in "defs.ini"; the one at `deletedCompany` (-1: none) carries
    // "DelName" in its name, as the product marks a deleted company.
    int companyCount = 4;
    int deletedCompany = 2;
    // Companies whose database is protected by another password than `invoicesPassword`.
    std::map<int, std::string> companyPasswords;

    // Size of each company's data.
    int customersPerCompany = 12;
    int itemsPerCompany = 8;
    int invoicesPerCompany = 30;
    int linesPerInvoice = 3;
};

// One database of the installed product.
struct DemoDatabase {
    std::string label;      // "template", "users", "lookup" or the company's name
    std::string path;       // the installed file, Windows text
    std::string oldPath;    // where an upgrade keeps the previous file
    std::string structure;  // the delivered file it is rebuilt on
    bool skipped = false;   // a deleted company: never upgraded
};

struct DemoLayout {
    std::filesystem::path root;  // the prefix folder
    std::string installFolder;   // Windows text, no trailing backslash
    std::string program;         // the installed "inv.exe"
    std::string settingsFile;    // "C:\windows\defs.ini"
    std::string packageFolder;
    std::string packageFile;              // "Files.exe" in the package folder
    std::string logFile;                  // "Nelvo.log" in the installation folder
    std::vector<DemoDatabase> databases;  // template, users, lookup, then the companies in order

    // The native path of Windows text inside this prefix; existing components are matched
    // without regard to letter case.
    std::filesystem::path native(std::string_view windowsText) const;
};

// The content of the installed and of the delivered program file.
inline constexpr std::string_view kInstalledProgramVersion = "7.2.0";
inline constexpr std::string_view kNewProgramVersion = "7.3.0";

// The names of the companies for `options`, in "defs.ini" order.
std::vector<std::string> companyNames(const DemoOptions& options);

// Where everything of the demo lies for `options` in the prefix at `root`.
DemoLayout demoLayout(const std::filesystem::path& root, const DemoOptions& options);

// Builds the installed product and the update package in `root`, which must be empty or
// missing, and returns the layout. The prefix gets Wine's drive links (dosdevices). Throws
// std::runtime_error (or nelvo::Failure from the database layer) on any failure.
DemoLayout buildDemo(const std::filesystem::path& root, const DemoOptions& options = {});

// Builds only the update package "Files.exe" (the installed product is left as it is).
void buildPackage(const DemoLayout& layout, const DemoOptions& options);

// Writes the database files of the package into `folder` (native) as "Files.exe" would
// unpack them: INVOICES.MDB, USERS.MDB and SELECT_VALUES.MDB.
void writeDeliveredDatabases(const std::filesystem::path& folder, const DemoOptions& options);

// The name of the marker file that `buildDemo` leaves in the prefix; it lists the layout.
inline constexpr std::string_view kManifestName = "nelvo-demo.manifest";

// Reads the layout back from the marker file of a prefix built by `buildDemo`. Throws
// std::runtime_error when `root` holds no demo.
DemoLayout readLayout(const std::filesystem::path& root);

// True when `root` is missing, empty, or a prefix that `buildDemo` made (it holds the marker).
bool replaceable(const std::filesystem::path& root);

// Writes a table of each database's tables with their rows in the previous file ("before")
// and in the current file ("after"), the program file's version and date, and the backups
// made.
void writeSummary(std::ostream& out, const DemoLayout& layout);

}  // namespace nelvo::demo
