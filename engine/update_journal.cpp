// The record of an update as a pass keeps it: read once before the first change, then one line
// appended per completed step.
#include "engine/update_journal.h"

#include <algorithm>

#include "engine/product.h"
#include "platform/paths.h"
namespace nelvo {

namespace {

// The one line that tells the user that this run finishes an update that was cut off.
constexpr const char* kFinishingInterrupted = "עדכון קודם נקטע באמצע ויושלם כעת";

// What the user reads first when a file of the updater's own in the installation folder (the
// log, the lock, the record) cannot be used as one.
constexpr const char* kOwnFilesUnusable = "העדכון לא הותקן: אין אפשרות להשתמש בקובצי תוכנת העדכון שבתיקיית ההתקנה.";

std::string nativeText(const std::string& path) {
    try {
        return platform::utf8Of(platform::toNative(path));
    } catch (const Failure&) {
        return path;
    }
}

std::string identityText(const platform::FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.file);
}

template <class T>
bool holds(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

Failure ownFilesUnusable(const Failure& f) {
    return Failure(f.number(), std::string(kOwnFilesUnusable) + "\r\n" + f.description());
}

void UpdateJournal::examine(const std::string& installFolder, const std::string& updateFolder) {
    const std::string path = installFolder + "\\" + kUpdateRecordName;
    const std::string key = path + "\n" + updateFolder;
    if (key == examinedKey_) return;
    resume_.reset();
    resumeAnnounced_ = false;
    updateFiles_.reset();
    try {
        platform::requireOwnFile(path);
    } catch (const Failure& f) {
        throw ownFilesUnusable(f);
    }
    const std::optional<std::string> text = platform::readSmallFile(path);
    examinedKey_ = key;
    if (!text) return;

    std::string problem;
    std::optional<UpdateRecord> record = parseRecord(*text, problem);
    if (!record) {
        examinedKey_.clear();
        throw Failure(err::InvalidArgument,
                      "The record of an interrupted update, " + path + ", cannot be read: " + problem +
                          ". Nothing was applied, so that no database is upgraded a second time. Each database "
                          "that the interrupted update upgraded keeps its previous file beside it under the "
                          "prefix \"old\". Check them, then delete " +
                          path + " and run the update again.");
    }
    updateFiles_ = describeUpdate(updateFolder);
    std::vector<std::string> missing;
    switch (matchRecord(*record, *updateFiles_, missing)) {
    case RecordMatch::Same:
        ui_.Note(record->finished ? "This update was applied before, as recorded in " + path +
                                        "; the databases it upgraded then are not upgraded again"
                                  : "Finishing the interrupted update recorded in " + path);
        resume_ = std::move(record);
        break;
    case RecordMatch::Incomplete:
        // Part of an update that was applied: what is there is what it delivered then.
        if (record->finished) {
            ui_.Note("This update, or part of it, was applied before, as recorded in " + path +
                     "; the databases it upgraded then are not upgraded again");
            resume_ = std::move(record);
            break;
        }
        {
            std::string names;
            for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
            examinedKey_.clear();
            throw Failure(err::FileNotFound,
                          "An update was interrupted before it was finished (" + path + "), and its files " + names +
                              " are no longer in " + updateFolder +
                              ". Nothing was applied. Put the update's files "
                              "back (download or unpack it again) and run the update again to finish it.");
        }
    case RecordMatch::Different:
        ui_.Note("The record " + path + " is of another update" + (record->finished ? "" : ", which was interrupted") +
                 "; this update replaces it");
        break;
    }
}

bool UpdateJournal::fileCopiedBefore(const std::string& upperName) const {
    return interrupted() && holds(resume_->filesCopied, upperName);
}

bool UpdateJournal::upgradedEarlier(const platform::FileIdentity& id) const {
    return resume_ && holds(resume_->upgraded, id);
}

const char* UpdateJournal::earlierRun() const {
    return interrupted() ? "before it was interrupted" : "in an earlier run";
}

void UpdateJournal::announceResume() {
    if (!interrupted() || resumeAnnounced_) return;
    resumeAnnounced_ = true;
    ui_.SystemMessage(kFinishingInterrupted, mb::OkOnly);
}

void UpdateJournal::begin(const std::string& destinationFolder, const std::string& updateFolder, bool installProgram) {
    const std::string path = destinationFolder + "\\" + kUpdateRecordName;
    if (!resume_) {
        if (!updateFiles_) updateFiles_ = describeUpdate(updateFolder);
        platform::writeFileDurably(path, recordHeader(*updateFiles_, installProgram));
    } else if (const std::optional<std::string> text = platform::readSmallFile(path);
               text && !text->empty() && text->back() != '\n') {
        // A step whose write was cut short: the steps of this run must not be appended to it,
        // or the record could no longer be read.
        platform::writeFileDurably(path, text->substr(0, text->rfind('\n') + 1));
    }
    recordPath_ = path;
    stepsRecorded_ = false;
}

void UpdateJournal::step(const std::string& line) {
    if (recordPath_.empty()) return;
    platform::appendDurably(recordPath_, line + "\n");
    stepsRecorded_ = true;
}

void UpdateJournal::done(bool passed) {
    if (recordPath_.empty()) {
    } else if (!resume_ && !stepsRecorded_) {
        // A run that changed nothing leaves nothing for a later one to finish or to spare.
        try {
            platform::removeDurably(recordPath_);
        } catch (const Failure& f) {
            ui_.Note("The record " + recordPath_ +
                     " of an update that changed nothing could not be removed: " + f.description());
        }
    } else if (passed) {
        if (!resume_ || !resume_->finished) {
            try {
                platform::appendDurably(recordPath_, "finished\n");
            } catch (const Failure& f) {
                // Then the record reads as an interrupted run of this update, which the next run
                // finishes with nothing done twice: no harm to the data.
                ui_.Note("The record " + recordPath_ + " could not be marked finished: " + f.description());
            }
        }
    } else {
        ui_.Note("The update did not finish; " + recordPath_ +
                 " is kept, so that the next run finishes it without doing anything twice");
    }
    recordPath_.clear();
    examinedKey_.clear();
    resume_.reset();
    updateFiles_.reset();
}

UpdateJournal::Upgrade UpdateJournal::upgradeState(const std::string& databasePath) {
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath);
    if (!id) return Upgrade::Needed;
    if (holds(upgradedThisRun_, *id)) return Upgrade::DoneThisRun;
    if (!resume_) return Upgrade::Needed;
    bool done = holds(resume_->upgraded, *id);
    if (!done && !resume_->finished) {
        // Begun, and the file at that path is another one now: the swap was made, and the
        // run ended before it could say so. (After a finished pass, another file there is one
        // the user put back.)
        const std::string native = nativeText(databasePath);
        for (const UpdateRecord::Begun& b : resume_->begun)
            if (b.path == native && !(b.before == *id)) done = true;
        if (done) step("done database " + identityText(*id) + " " + escapeRecordText(native));
    }
    if (!done) return Upgrade::Needed;
    upgradedThisRun_.push_back(*id);
    return Upgrade::DoneEarlier;
}

void UpdateJournal::beginUpgrade(const std::string& databasePath) {
    if (const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath))
        step("begin " + identityText(*id) + " " + escapeRecordText(nativeText(databasePath)));
}

void UpdateJournal::upgradeDone(const std::string& databasePath) {
    const std::optional<platform::FileIdentity> id = platform::fileIdentity(databasePath);
    if (!id) return;
    upgradedThisRun_.push_back(*id);
    step("done database " + identityText(*id) + " " + escapeRecordText(nativeText(databasePath)));
}

}  // namespace nelvo
