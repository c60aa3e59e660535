// The update engine: staged-file pass, version check, database upgrade and company databases
// upgrade, over an update context. Paths are Windows text (UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"
#include "engine/product.h"
#include "engine/user_dialogs.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo {

// Status value: a number and a description. -1 and 0 count as success.
struct Status {
    int number = 0;
    std::string description;
    void clear() { number = 0; description.clear(); }
    bool failed() const { return number != 0 && number != -1; }
};

// Which file plays which role in a database upgrade.
enum class Binding {
    StagedStructure,    // NelvoNet: the staged file has the new structure; the installed path is read from defs.ini
    SettingsStructure,  // NelvoDisk: the path in defs.ini has the new structure; the installed file is in the destination
};

// Which installed/new side the version check's search folder is on.
enum class Side { Installed, New };

struct UpdateContext {
    std::string installFolder;   // ends with a backslash
    std::string updateFolder;
    std::string settingsFile;    // GetWinDir() + "\defs.ini"
    bool installProgram = false; // only the version check sets it
    platform::FileSystemObject fso;
};

struct EngineSettings {
    std::string invoicesPassword;  // the database password of the invoices databases
    std::string codePage = kDefaultCodePage;
    std::string updatePublicKey = {};   // UpdatePublicKey: the keys that must have signed an update; empty: none
};

class Engine {
public:
    Engine(UserDialogs& ui, EngineSettings settings);

    UpdateContext context;
    Status status;

    // Database members, set again by every upgrade.
    db::DBEngine dbEngine;
    db::Workspace* DbWorkspace = nullptr;
    std::optional<db::Database> OldDb;
    std::optional<db::Database> NewDb;

    // Asks whether to install a newer INV.EXE and sets context.installProgram on OK; shows
    // "לא נמצע גירסה עדכני יותר" and ends the program when the update's is not newer.
    void CheckVersion(const std::string& searchFolder, const std::string& comparisonFolder, Side side);
    FileTime OtherProgramDate(FileTime d, const std::string& comparisonFolder, Side side);

    // Applies the files of `updateFolder` and shows one final message.
    void StagedFilePass(const std::string& updateFolder, const std::string& destinationFolder,
                        bool installProgram, Binding binding);

    // Rebuilds `targetFile` on the structure of `structureFile`, keeping the previous file
    // at the "old" path. Throws Failure.
    void UpgradeBase(const std::string& structureFile, const std::string& targetFile,
                     const std::string& fileName);

    // Appends every row of table `fromtb` of OldDb to table `totb` of NewDb by position.
    // A row that collides on a unique key is left out and counted; any other row failure
    // throws a Failure naming the table and the row.
    // Returns -1 ("every row copied"): a failing row throws instead of returning 0, so a
    // lost row never passes for success.
    std::int16_t CopyData(const std::string& fromtb, const std::string& totb);

    // Upgrades every company database of defs.ini from the template; reports its outcome.
    void BaseCopy();

    const EngineSettings& settings() const { return settings_; }

    // How many failures the engine has reported to the user so far.
    int failuresReported() const { return failuresReported_; }

    // The failure that BaseCopy reported during the current pass, if any.
    const std::optional<Status>& baseCopyFailure() const { return baseCopyFailure_; }

private:
    // Copies `structureFile` beside `targetFile` as `newPath`, carries every row of the
    // common tables into it and swaps it in, keeping the previous file at `oldPath`.
    // Throws Failure; when it does, `targetFile` is untouched and `newPath` is gone.
    void copyAndSwap(const std::string& structureFile, const std::string& targetFile,
                     const std::string& newPath, const std::string& oldPath, const std::string& connect);
    // Calls CopyData for every pair of same-named tables of NewDb and OldDb, then keeps their
    // AUTOINCREMENT counters from falling back.
    void pairTables();
    // Row-by-row copy of one table; throws on any row failure other than a collision
    // with a delivered row.
    std::int64_t copyRowByRow(const std::string& fromtb, const std::string& totb, std::int64_t& kept);
    // Closes both databases without keeping anything and removes the half-built copy.
    void discardNewCopy(const std::string& newPath) noexcept;
    // Tells the user about a failure: counts it and writes it to the log.
    void noteFailure(const Status& failure);
    void sendProgress();
    void startDatabaseProgress(const std::string& database);
    void endProgressOutsidePass();
    void holdCaughtFailure();

    UserDialogs& ui_;
    EngineSettings settings_;
    int failuresReported_ = 0;
    std::optional<Status> baseCopyFailure_;
    ProgressStep progress_;
    bool inPass_ = false;
};

// The Windows directory; the settings file is GetWinDir() + "\defs.ini".
using platform::GetWinDir;

// Settings readers over the settings file (Windows text); every call reads the file again.
// Returns the value of `key` in `section`, whole, or `fallback` when the file, the section
// or the key is missing.
std::string ReadIniValue(const std::string& settingsFile, std::string_view section, std::string_view key,
                         std::string_view fallback = "No", std::string_view codePage = kDefaultCodePage);
// Company lists: the values of section "company names" / "company paths" in file order
// (everything after an entry's first "="; an entry without "=" gives nothing), then one
// empty slot.
std::vector<std::string> GetCompanyNames(const std::string& settingsFile, std::string_view codePage = kDefaultCodePage);
std::vector<std::string> GetCompanyPaths(const std::string& settingsFile, std::string_view codePage = kDefaultCodePage);

}  // namespace nelvo
