// The update sequence of both programs, written once: a new safety step goes here, for both.
#include "engine/engine.h"
#include "engine/preview.h"
#include "engine/update_verification.h"

namespace nelvo {

void Engine::ApplySignedUpdate(const std::string& updateFolder, const std::string& destinationFolder, Binding binding) {
    // Whichever way the run ends, the hooks go with the check they call, and the installation
    // is let go: a window stays open after a run that stops early.
    struct Cleanup {
        Engine& engine;
        ~Cleanup() {
            engine.beforeFirstChange = nullptr;
            engine.settingsStructure = nullptr;
            engine.whatWillChange = nullptr;
            engine.releaseInstallation();
        }
    } cleanup{*this};
    // The folder of the updater's own is made and read under the run's hold.
    holdInstallation(destinationFolder);
    SignedUpdate signedUpdate(ui_, settings_.updatePublicKey);
    if (!signedUpdate.verify(updateFolder, destinationFolder)) return;
    // Everything is read from the verified copies, never again from the folder the update came in.
    const std::string folder = signedUpdate.applyFolder();
    // The version question's "מה ישתנה": the preview of the verified copies, made on request.
    whatWillChange = whatWillChangeReport(settings_, {folder, destinationFolder, context.settingsFile, binding, true});
    if (binding == Binding::StagedStructure)
        CheckVersion(destinationFolder, folder, Side::Installed);
    else
        CheckVersion(folder, destinationFolder, Side::New);
    if (!signedUpdate.stillAsVerified()) return;
    beforeFirstChange = [&signedUpdate] { signedUpdate.firstChange(); };
    // Only NelvoDisk reads structures named by the settings file; they too come verified.
    if (binding == Binding::SettingsStructure)
        settingsStructure = [&signedUpdate](const std::string& path) { return signedUpdate.structureFor(path); };
    const int failuresBefore = failuresReported_;
    StagedFilePass(folder, destinationFolder, context.installProgram, binding);
    signedUpdate.Applied(failuresReported_ == failuresBefore);
}

}  // namespace nelvo
