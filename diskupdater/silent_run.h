// NelvoDisk without a window.
#pragma once

#include <optional>
#include <string>

#include "engine/engine.h"

namespace nelvo {

// Performs the start action, or with `package` (a native path or Windows text) the browse
// action as if that file had been chosen, waiting for the started program before its folder is
// read. Messages go to `ui`. Returns the exit status: kExitFailure when a failure was reported
// (including "ציין את המסלול"), else kExitOk. A failure that nothing handles is reported and
// ends the program.
int runSilent(UserDialogs& ui, const EngineSettings& settings, const std::optional<std::string>& package);

}  // namespace nelvo
