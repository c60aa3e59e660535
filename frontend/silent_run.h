// Silent mode: the update without a window, every message a JSON line on standard output.
// NelvoNet --silent, NelvoDisk --silent and nelvo-update all run it.
#pragma once

#include <optional>
#include <functional>
#include <ostream>
#include <string>

#include "engine/engine.h"
#include "frontend/command_line.h"
#include "frontend/updater_settings.h"

namespace nelvo {

// NelvoNet's update run over the staging folder as it stands (it is not emptied). Messages go
// to `ui`. Returns the exit status: kExitFailure when a failure was reported (including
// "ציין את המסלול"), else kExitOk. A failure that nothing handles is reported and ends the
// program.
int runNetSilent(UserDialogs& ui, const EngineSettings& settings);

// NelvoDisk's start action, or with `package` (a native path or Windows text) the browse
// action as if that file had been chosen, waiting for the started program before its folder is
// read. Messages go to `ui`; the exit status as runNetSilent.
int runDiskSilent(UserDialogs& ui, const EngineSettings& settings, const std::optional<std::string>& package);

// Puts the previous release back in the installation folder. Files changed since the update
// are named in a question when `ask` (the windowed programs), else refused unless `cl.force`.
// `run` runs the engine's work as the program's user interface needs it. Returns the exit status.
int runRestore(UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl, bool ask,
               const std::function<void(const std::function<void()>&)>& run);

// The same without asking, run as it is.
int runRestoreSilent(UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl);

// What the update of `kind` would do, written to `out` as one JSON line per finding and a
// summary line; nothing in the installation is written and no package is started (NelvoDisk's
// folder is read as it stands). Returns kExitFailure when the update would fail.
int runPreviewSilent(UpdateKind kind, UserDialogs& ui, const EngineSettings& settings, const CommandLine& cl,
                     std::ostream& out);

// The whole of silent mode for `kind` with the options of `cl` (answer, package): settles the
// Wine prefix without asking (several prefixes and none chosen: a usage error on `err`, one
// line starting with `program` and ": "), opens the update log with the header `logName`,
// writes every message to `out` as a JSON line (and to the log), and runs the update.
// Returns the exit status: kExitOk, kExitFailure or kExitUsage.
int runSilentMode(UpdateKind kind, const CommandLine& cl, const UpdaterSettings& settings, const std::string& program,
                  const std::string& logName, std::ostream& out, std::ostream& err);

}  // namespace nelvo
