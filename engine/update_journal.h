// The record of the update a pass applies, as the pass keeps it: which update this is, what an
// earlier run of it did, and each step of this run as it completes (format: update_record.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/update_record.h"
#include "engine/user_dialogs.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace nelvo {

// A failure of one of the updater's own files in the installation folder (the log, the lock, the
// record), told with the sentence that says so first.
Failure ownFilesUnusable(const Failure& f);

class UpdateJournal {
public:
    explicit UpdateJournal(UserDialogs& ui) : ui_(ui) {}

    // Reads the record in `installFolder` against the update in `updateFolder`, once for the
    // pair until forget(): an earlier run of the same update is what earlier() gives. Throws
    // Failure for a record that cannot be read, or whose update can no longer be finished.
    void examine(const std::string& installFolder, const std::string& updateFolder);
    // The next examine reads the record again.
    void forget() { examinedKey_.clear(); }

    // The record of an earlier run of this update, or null.
    const UpdateRecord* earlier() const { return resume_ ? &*resume_ : nullptr; }
    // The files of the update examine looked at, when it described them; null otherwise.
    const std::vector<UpdateFile>* updateFiles() const { return updateFiles_ ? &*updateFiles_ : nullptr; }
    // This run finishes an update that was cut off (not one that was applied whole before).
    bool interrupted() const { return resume_ && !resume_->finished; }
    // What the interrupted run of this update completed before it was cut off.
    bool programCopiedBefore() const { return interrupted() && resume_->programCopied; }
    bool fileCopiedBefore(const std::string& upperName) const;
    // An earlier run of this update (interrupted or not) upgraded the database file `id`.
    bool upgradedEarlier(const platform::FileIdentity& id) const;
    // How an earlier run of this update is named in the log.
    const char* earlierRun() const;
    // Tells the user, once, that this run finishes an interrupted update.
    void announceResume();

    // Starts recording the pass's steps in `destinationFolder` (a fresh record unless resuming).
    void begin(const std::string& destinationFolder, const std::string& updateFolder, bool installProgram);
    void step(const std::string& line);
    // Ends the recording: marks the record finished after a pass without failure and keeps it;
    // removes it after a run that changed nothing. Forgets what examine read.
    void done(bool passed);

    // How far a database file is, for the update this pass applies.
    enum class Upgrade { Needed, DoneEarlier, DoneThisRun };
    // Starts the run's list of the databases it upgraded.
    void newRun() { upgradedThisRun_.clear(); }
    Upgrade upgradeState(const std::string& databasePath);
    void beginUpgrade(const std::string& databasePath);
    void upgradeDone(const std::string& databasePath);

private:
    UserDialogs& ui_;
    std::string examinedKey_;                             // the folders examine last looked at
    std::optional<std::vector<UpdateFile>> updateFiles_;  // the update there, when described
    std::optional<UpdateRecord> resume_;                  // this update's record from an earlier run
    bool resumeAnnounced_ = false;
    std::string recordPath_;      // set while the pass records its steps
    bool stepsRecorded_ = false;  // this run has recorded a step
    std::vector<platform::FileIdentity> upgradedThisRun_;
};

}  // namespace nelvo
