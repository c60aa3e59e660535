// The update engine: staged-file pass, version check, database upgrade and company databases
// upgrade, over an update context. Paths are Windows text (UTF-8).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/dao.h"
#include "engine/database_copy.h"
#include "engine/generations.h"
#include "engine/product.h"
#include "engine/status.h"
#include "engine/update_journal.h"
#include "engine/user_dialogs.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_lock.h"

namespace nelvo {

// Which file plays which role in a database upgrade.
enum class Binding {
    StagedStructure,    // NelvoNet: the staged file has the new structure; the installed path is read from defs.ini
    SettingsStructure,  // NelvoDisk: the path in defs.ini has the new structure; the installed file is in the destination
};

// Which installed/new side the version check's search folder is on.
enum class Side { Installed, New };

struct UpdateContext {
    std::string installFolder;  // ends with a backslash
    std::string updateFolder;
    std::string settingsFile;     // GetWinDir() + "\defs.ini"
    bool installProgram = false;  // only the version check sets it
    platform::FileSystemObject fso;
};

struct EngineSettings {
    std::string invoicesPassword;  // the database password of the invoices databases
    std::string codePage = kDefaultCodePage;
    std::string updatePublicKey = {};  // UpdatePublicKey: the keys that must have signed an update; empty: none
    std::string accessDriver = {};     // AccessDriver: the ODBC driver for Access files; empty: the first installed
    std::string settingsFile = {};     // where the updater's settings are kept, as messages name it
    int keepUpdates = 2;               // KeepUpdates: how many updates' kept files stay for restore; 0: none kept
};

class Engine {
public:
    Engine(UserDialogs& ui, EngineSettings settings);

    UpdateContext context;
    Status status;

    db::DBEngine dbEngine;

    // Asks whether to install a newer INV.EXE and sets context.installProgram on OK; shows
    // "לא נמצע גירסה עדכני יותר" and ends the program when the update's is not newer (an
    // INV.EXE with the installed one's bytes is not newer, whatever its date). When the
    // installation holds the record of this same update, interrupted, it asks nothing and
    // lets the pass finish it; it throws Failure when that record cannot be read or its
    // update's files are no longer all there.
    void CheckVersion(const std::string& searchFolder, const std::string& comparisonFolder, Side side);
    FileTime OtherProgramDate(FileTime d, const std::string& comparisonFolder, Side side);

    // Applies the files of `updateFolder` and shows one final message. Keeps the record of the
    // update (kUpdateRecordName in `destinationFolder`), finishes an interrupted run of the same
    // update without repeating a step that it completed, and never upgrades again a database
    // that an earlier run of the same update upgraded.
    void StagedFilePass(const std::string& updateFolder, const std::string& destinationFolder, bool installProgram,
                        Binding binding);

    // The update run of both programs over the update in `updateFolder`, for the installation
    // in `destinationFolder`, held meanwhile: the signature check, the version check (the
    // installed program is in `destinationFolder` for the staged-structure binding, the
    // delivered one in the verified copies otherwise), the check that the update is still as
    // verified, the pass over the verified copies, and the record of the release applied when
    // the pass reported no failure. A check that refuses has told the user; it ends the run.
    // Failures of the version check propagate.
    void ApplySignedUpdate(const std::string& updateFolder, const std::string& destinationFolder, Binding binding);

    // Rebuilds `targetFile` on the structure of `structureFile`, keeping the previous file
    // at the "old" path. Throws Failure.
    void UpgradeBase(const std::string& structureFile, const std::string& targetFile, const std::string& fileName);

    // Upgrades every company database of defs.ini from the template; reports its outcome.
    void BaseCopy();

    // Holds the installation in `installFolder` for this run, so that no other run updates it
    // at the same time (two runs would each back up the other's upgraded files). Throws
    // Failure when another run holds it. Kept until releaseInstallation or the end of the pass.
    void holdInstallation(const std::string& installFolder);
    void releaseInstallation() noexcept { installationHold_.reset(); }

    const EngineSettings& settings() const { return settings_; }

    // Set by the run around the pass, or empty. Called once per pass right before its first
    // change; a Failure it throws ends the pass with nothing changed.
    std::function<void()> beforeFirstChange;
    // Set by the run around the pass, or empty: the structure file the pass reads for a
    // structure path of defs.ini (settings-structure binding). Throws Failure to refuse it.
    std::function<std::string(const std::string&)> settingsStructure;

    // Set by the run around the pass, or empty: what the update would do, as a report for the
    // version question (UserDialogs::AskToInstall). It must write nothing in the installation.
    std::function<std::string()> whatWillChange;

    // Set by the run around the pass, or empty: the name of the release the update installs.
    // Without it the kept files' folder is named after the date of the update's program file.
    std::string releaseName;

    // How many failures the engine has reported to the user so far.
    int failuresReported() const { return failuresReported_; }

    // The failure that BaseCopy reported during the current pass, if any.
    const std::optional<Status>& baseCopyFailure() const { return baseCopyFailure_; }

    // Testing aid: the new copy of the database being upgraded now, while it is open, or null.
    db::Database* newCopyInProgress() { return copying_ ? copying_->newCopy() : nullptr; }

private:
    // CheckVersion once the installation is held.
    void checkVersionHeld(const std::string& searchFolder, const std::string& comparisonFolder, Side side);
    // Copies `structureFile` beside `targetFile` as `newPath`, carries every row of the
    // common tables into it and swaps it in, keeping the previous file at `oldPath`.
    // Throws Failure; when it does, `targetFile` is untouched and `newPath` is gone.
    void copyAndSwap(const std::string& structureFile, const std::string& targetFile, const std::string& newPath,
                     const std::string& oldPath, const std::string& connect);
    // Tells the user about a failure: counts it and writes it to the log.
    void noteFailure(const Status& failure);
    // Counts a failure told to the user, for this engine and for the run's exit status.
    void countFailure();
    void sendProgress();
    void startDatabaseProgress(const std::string& database);
    void endProgressOutsidePass();
    // Calls beforeFirstChange once per pass.
    void firstChange();
    // The structure file for the structure path `settingsPath` of defs.ini; throws Failure for
    // a path that names something other than an ordinary file, without opening it.
    std::string structureFromSettings(const std::string& settingsPath);

    using Upgrade = UpdateJournal::Upgrade;
    // Throws Failure "file in use" (FileInUse for a database, PathFileAccess for the program)
    // naming the file and the programs when another process holds `path` open.
    enum class HeldFile { Database, Program };
    void refuseIfHeldOpen(const std::string& path, HeldFile kind);
    // Refuses, changing nothing, when a volume lacks the room that the pass over `folder` will
    // write there: the new copy of each database, the program file and the plain files, with a
    // margin. Throws Failure(DiskFull) naming the drive, the room needed and the room free.
    // Refuses, changing nothing, unless the pass over `folder` can be done: every database it
    // will upgrade opens, read only, with its password (asked of the user when the invoices
    // password is missing or wrong), every delivered structure opens, no other program holds
    // them, and the program file can be replaced. Throws Failure naming what failed.
    void checkBeforeChanges(const platform::Folder& folder, const std::string& updateFolder,
                            const std::string& destinationFolder, bool installProgram, Binding binding);
    // Throws Failure unless `destination` is missing or a file this run may replace.
    void checkProgramReplaceable(const std::string& destination);
    // Opens `path` read only with the invoices password (`invoices`) or none. While no invoices
    // database has opened yet, a refused password is asked of the user again and again; throws
    // Failure naming the settings file and InvoicesPassword when none is given.
    db::Database openToCheck(const std::string& path, bool invoices);
    // The message that stops a pass for want of the invoices password (`given`: it was wrong).
    std::string missingPasswordText(bool given) const;
    // The failure of a database the update holds whose path section [Common] does not give.
    Failure noDatabaseInSettings(const std::string& key) const;
    void checkRoomOnDisk(const platform::Folder& folder, const std::string& updateFolder,
                         const std::string& destinationFolder, bool installProgram, Binding binding);

    // The kept files of this pass (engine/generations.h), opened at its first change.
    Generation& openGeneration();
    // Before the program at `destination` is replaced by `source`: keeps the installed one.
    void keepProgram(const std::string& destination, const std::string& source);
    // Whether this run keeps the databases it replaces.
    bool keepsDatabases() const { return inPass_ && settings_.keepUpdates > 0; }
    // After `target` was swapped for its upgraded copy: keeps the previous file, now at `oldPath`.
    // The digests of the previous and the new file, where already read, are given.
    void keepDatabase(const std::string& target, const std::string& oldPath,
                      std::optional<FileDigest> previous = std::nullopt, std::optional<FileDigest> left = std::nullopt);
    // A database that an interrupted run upgraded before it could keep the previous file.
    void keepAfterResume(const std::string& target, const std::string& oldPath);
    // Runs `keep` for the installed `path` in the open generation and records it; a failure is
    // logged, named in the generation as missed and in the final message, and never thrown.
    void keepOrWarn(const std::string& path, const std::function<void(Generation&)>& keep);
    // Puts the bytes of `from` at `to` in a generation's folder: a second name (true), else a copy.
    bool keepFileAt(const std::string& from, const std::string& to);
    // Marks the kept files finished after a pass without failure and removes the oldest beyond
    // KeepUpdates.
    void closeGeneration(bool passed);
    // The final message of a pass that went through but could not keep or prune everything.
    std::string keepWarningText() const;
    std::optional<Generation> generation_;
    std::vector<std::string> keepWarnings_;  // files of this pass whose previous version was not kept
    bool pruneFailed_ = false;               // older kept updates could not be removed
    std::string passUpdateFolder_, passDestination_;

    // BaseCopy: the company whose database copyAndSwap upgrades now, and the message that
    // refuses a file that shares no table with the template (empty outside BaseCopy).
    std::string foreignCompanyFile_;
    std::unique_ptr<platform::ExclusiveHold> installationHold_;
    UpdateJournal journal_;
    DatabaseCopy* copying_ = nullptr;  // the upgrade under way, while copyAndSwap runs

    UserDialogs& ui_;
    EngineSettings settings_;
    int failuresReported_ = 0;
    std::optional<Status> baseCopyFailure_;
    ProgressStep progress_;
    bool inPass_ = false;
    bool changed_ = false;                 // the pass has made its first change
    bool invoicesPasswordProven_ = false;  // an invoices database opened with the password in this pass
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
// The companies whose databases an update rebuilds: named, not deleted, with a path (followed
// through a link), in file order.
struct ListedCompany {
    std::string name;
    std::string path;
};
std::vector<ListedCompany> companiesToUpgrade(const std::string& settingsFile, std::string_view codePage);

}  // namespace nelvo
