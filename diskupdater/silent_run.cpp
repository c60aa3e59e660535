/*
 * Runs the update in one blocking call: starts the package, waits for it to end, then updates from
 * its folder and turns the outcome into an exit status.
 */
#include "diskupdater/silent_run.h"

#include "diskupdater/disk_update.h"
#include "frontend/engine_runner.h"
#include "frontend/program_end.h"
#include "platform/paths.h"

namespace nelvo {

int runSilent(UserDialogs& ui, const EngineSettings& settings, const std::optional<std::string>& package) {
    DiskUpdate update(ui, settings);
    try {
        update.fixSettingsFile();
        std::unique_ptr<platform::StartedProcess> process =
            package ? update.startChosen(platform::windowsTextOf(*package)) : update.startPackage();
        // The window would show the package folder in Text1 now; the update reads it from there.
        const std::string text1 = update.packageFolder;
        // The status is only noted; whether the product is found decides what follows.
        const int status = process->wait();
        ui.Note("the started program ended with status " + std::to_string(status));
        if (!update.productFound()) {
            // Nothing is thrown on this path, so the failure is recorded by hand.
            noteFailureReported();
            ui.SystemMessage(kProductMissing, mb::OkOnly);
        } else {
            update.runUpdate(text1);
        }
    } catch (const Failure& f) {
        reportFailureAndEnd(ui, f);
    }
    // Failures the engine reported itself need not have reached the catch above, so its count is
    // checked first.
    return update.engine.failuresReported() > 0 ? kExitFailure : exitStatus();
}

}  // namespace nelvo
