// Putting the previous release back: the program file and every database that an update
// changed, from the files that update kept (engine/generations.h). A restore keeps each
// database's current file beside it under the prefix "old", as an update does, so that it can
// be undone by hand. It holds the installation's lock, keeps its own record ("Nelvo.restore")
// so that a run cut off is finished by the next one, and accounts for every file it moves:
//
//   nelvo-restore 1
//   generation <name>                  the generation being put back (%XX-escaped)
//   changed yes|no                     whether files changed since the update were accepted
//   done <n>                           the n-th kept file (from 0) is back in place
//   finished
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/generations.h"

namespace nelvo {

inline constexpr const char* kRestoreRecordName = "Nelvo.restore";

struct RestoreOptions {
    std::optional<std::string> release;  // the generation's name; none: the newest not yet restored
    bool force = false;                  // put back files that changed since the update without asking
    bool ask = false;                    // ask (OK/Cancel) instead of refusing when files changed
};

// The installed files of `g` that are no longer as its update left them (and not yet back as
// they were before it). Throws Failure when one cannot be read.
std::vector<std::string> changedSinceUpdate(const Generation& g, const std::string& password);

class Restore {
public:
    Restore(UserDialogs& ui, EngineSettings settings);

    // Puts back the generation that `options` names in `installFolder` (Windows text) and
    // shows one final message. Returns true when everything was put back.
    bool Run(const std::string& installFolder, const RestoreOptions& options);

    int failuresReported() const { return engine_.failuresReported() + failures_; }

private:
    // Chooses the generation and says why none can be; throws Failure.
    Generation choose(const std::string& installFolder, const RestoreOptions& options, bool& resuming,
                      bool& changedAccepted);
    void putBackDatabase(const Generation& g, const KeptFile& f);
    void putBackProgram(const Generation& g, const KeptFile& f);

    UserDialogs& ui_;
    EngineSettings settings_;
    Engine engine_;  // the installation's lock and the database engine
    std::string recordPath_;
    int failures_ = 0;
};

}  // namespace nelvo
