#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "engine/known_databases.h"
#include "engine/names.h"
#include "engine/user_message.h"
#include "platform/staged_copy.h"

namespace nelvo {

namespace {

// A file of the folder whose name cannot be one component of a path (on Linux a name may
// hold a backslash). The listing passes over such names; the pass must not.
std::optional<std::string> nameThatIsNoComponent(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::directory_iterator(platform::toNative(folder), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = platform::utf8Of(it->path().filename());
        std::error_code typeError;
        if (!platform::isPlainComponent(name) && it->is_regular_file(typeError)) return name;
    }
    return std::nullopt;
}

Failure noComponent(const std::string& folder, const std::string& name) {
    return Failure(err::InvalidArgument, "The update folder '" + folder +
                                             "' holds a file whose name is not a plain file name: '" + name +
                                             "'. Nothing was copied from it.");
}

}  // namespace

void Engine::firstChange() {
    if (changed_) return;
    if (beforeFirstChange) beforeFirstChange();
    changed_ = true;
}

std::string Engine::structureFromSettings(const std::string& settingsPath) {
    if (settingsStructure) return settingsStructure(settingsPath);
    // Opening a FIFO or a device would wait, or read what is no database, with the run's lock held.
    const platform::EntryKind kind = platform::entryKind(settingsPath);
    if (kind == platform::EntryKind::Folder || kind == platform::EntryKind::Special ||
        (kind == platform::EntryKind::Link && !platform::fileAttributes(settingsPath)))
        throw Failure(err::PermissionDenied, "מבנה מסד הנתונים שבקובץ defs.ini אינו קובץ רגיל: " + settingsPath +
                                                 "\r\nThe structure path '" + settingsPath +
                                                 "' of defs.ini names no ordinary file; nothing was read from it.");
    return settingsPath;
}

std::vector<UpdateFile> describeUpdate(const std::string& updateFolder) {
    platform::FileSystemObject fso;
    std::vector<UpdateFile> files;
    const platform::Folder folder = fso.GetFolder(updateFolder);
    for (const platform::File& file : folder.Files()) {
        const std::string u = names::upper(file.Name());
        const std::string source = updateFolder + "\\" + file.Name();
        if (u != names::upper(kProgramFile) && !knownDatabase(u) && leftAlone(source)) continue;
        files.push_back({u, digestFile(source)});
    }
    std::sort(files.begin(), files.end(), [](const UpdateFile& a, const UpdateFile& b) {
        return a.name != b.name ? a.name < b.name : a.digest.sha256 < b.digest.sha256;
    });
    return files;
}

std::string Engine::keepWarningText() const {
    std::string text = "עדכון בוצע בהצלחה";
    if (!keepWarnings_.empty()) {
        text += "\r\nאזהרה: הגרסה הקודמת של הקבצים הבאים לא נשמרה, ולכן שחזור הגרסה הקודמת לא יחזיר אותם:";
        for (const std::string& p : keepWarnings_) text += "\r\n" + p;
    }
    if (pruneFailed_)
        text += "\r\nאזהרה: קבצים שנשמרו בעדכונים ישנים לא נמחקו מהתיקייה " + releasesFolder(passDestination_);
    text += keepWarnings_.empty() ? "\r\nWarning: the files kept by older updates could not be removed; see the log."
                                  : "\r\nWarning: the update is done, but the previous version of these files could "
                                    "not be kept for a restore; see the log for why.";
    return text;
}

void Engine::StagedFilePass(const std::string& updateFolder, const std::string& destinationFolder, bool installProgram,
                            Binding binding) {
    status.clear();
    baseCopyFailure_.reset();
    progress_ = ProgressStep{};
    inPass_ = true;
    changed_ = false;
    generation_.reset();
    keepWarnings_.clear();
    pruneFailed_ = false;
    passUpdateFolder_ = updateFolder;
    passDestination_ = destinationFolder;
    try {
        holdInstallation(destinationFolder);
        platform::FileSystemObject fso;
        platform::Folder folder = fso.GetFolder(updateFolder);
        if (std::optional<std::string> odd = nameThatIsNoComponent(updateFolder)) throw noComponent(updateFolder, *odd);
        for (const platform::File& file : folder.Files()) {
            const KnownDatabase* known = knownDatabase(names::upper(file.Name()));
            if (!known) continue;
            ++progress_.databaseCount;
            // A structure that cannot be used is refused before anything is changed.
            if (binding == Binding::SettingsStructure) {
                const std::string settingsPath =
                    ReadIniValue(context.settingsFile, "Common", known->key, "No", settings_.codePage);
                if (settingsPath != "No") structureFromSettings(settingsPath);
            }
        }
        // Before the first change: which update this is, so that a run cut off is finished by
        // the next one and none of its steps is done twice.
        journal_.examine(destinationFolder, updateFolder);
        journal_.newRun();
        checkBeforeChanges(folder, updateFolder, destinationFolder, installProgram, binding);
        checkRoomOnDisk(folder, updateFolder, destinationFolder, installProgram, binding);
        journal_.announceResume();
        journal_.begin(destinationFolder, updateFolder, installProgram);
        journal_.newRun();

        const std::string programName = names::upper(kProgramFile);
        for (const platform::File& file : folder.Files()) {
            const std::string& n = file.Name();
            // Joined into a path, such a name would reach another folder.
            if (!platform::isPlainComponent(n)) throw noComponent(updateFolder, n);
            const std::string u = names::upper(n);
            const std::string source = updateFolder + "\\" + n;
            const std::string destination = destinationFolder + "\\" + n;

            if (u == programName) {
                if (installProgram && journal_.programCopiedBefore()) {
                    ui_.Note("The program was copied before the update was interrupted: " + destination);
                } else if (installProgram) {
                    refuseIfHeldOpen(destination, HeldFile::Program);
                    firstChange();
                    keepProgram(destination, source);
                    platform::copyFile(source, destination);
                    ui_.Note("Copied " + source + " -> " + destination);
                    journal_.step("done program");
                }
                continue;
            }
            if (const KnownDatabase* known = knownDatabase(u)) {
                std::string settingsPath =
                    ReadIniValue(context.settingsFile, "Common", known->key, "No", settings_.codePage);
                // "No" is what a missing key reads as; said plainly, not as a file called "No".
                if (settingsPath == "No") throw noDatabaseInSettings(known->key);
                const bool staged = binding == Binding::StagedStructure;
                // A database reached through a link is upgraded where the link leads.
                const std::string target = platform::linkTarget(staged ? settingsPath : destination);
                ++progress_.databaseIndex;
                const Upgrade state = journal_.upgradeState(target);
                if (state == Upgrade::DoneThisRun) {
                    ui_.Note(n + ": " + target +
                             " is the same file as a database already upgraded in this run; "
                             "not upgraded again");
                    continue;
                }
                if (state == Upgrade::DoneEarlier) {
                    ui_.Note(n + ": " + target + " was upgraded by this update " + journal_.earlierRun());
                    keepAfterResume(target, names::folderPart(target) + "old" + known->fileName);
                } else {
                    const std::string structure = staged ? source : structureFromSettings(settingsPath);
                    firstChange();
                    journal_.beginUpgrade(target);
                    UpgradeBase(structure, target, known->fileName);
                    journal_.upgradeDone(target);
                }
                if (u == "INVOICES.MDB") {
                    firstChange();
                    BaseCopy();
                }
                continue;
            }
            if (!leftAlone(source)) {
                // After a finished pass a plain file is copied again: that repairs one the user
                // lost, and changes nothing else.
                if (journal_.fileCopiedBefore(u)) {
                    ui_.Note("Copied before the update was interrupted: " + destination);
                    continue;
                }
                firstChange();
                platform::copyFile(source, destination);
                ui_.Note("Copied " + source + " -> " + destination);
                journal_.step("done file " + escapeRecordText(u));
            }
        }
    } catch (const std::exception& e) {
        status = statusOf(e);
    }
    journal_.done(!status.failed() && !baseCopyFailure_);
    closeGeneration(!status.failed() && !baseCopyFailure_);
    releaseInstallation();
    inPass_ = false;
    progress_ = ProgressStep{};
    progress_.finished = true;
    sendProgress();

    if (status.failed()) {
        noteFailure(status);
        ui_.ShowMessageBox(hebrewFirst(status.number, status.description), mb::Critical, "");
        status.clear();
    } else if (baseCopyFailure_) {
        // The company databases were not all upgraded: that is no success.
        countFailure();
        ui_.ShowMessageBox(hebrewFirst(baseCopyFailure_->number, baseCopyFailure_->description), mb::Critical, "");
    } else if (!keepWarnings_.empty() || pruneFailed_) {
        ui_.ShowMessageBox(keepWarningText(), mb::Exclamation, "");
    } else {
        ui_.ShowMessageBox("עדכון בוצע בהצלחה", mb::Information, "");
    }
}

}  // namespace nelvo
