#include "frontend/net_update.h"

#include "engine/product.h"
#include "engine/preview.h"
#include "engine/update_verification.h"
#include "frontend/program_end.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo {

NetUpdate::NetUpdate(UserDialogs& ui, EngineSettings settings) : engine(ui, std::move(settings)), ui_(ui) {}

void NetUpdate::setFolders() {
    installFolder = kInstallFolder;
    stagingFolder = installFolder + kStagingName;
}

void NetUpdate::runUpdate() {
    UpdateContext& context = engine.context;
    context.settingsFile = platform::GetWinDir() + "\\" + kSettingsFile;
    context.fso = platform::FileSystemObject();
    setFolders();
    context.installFolder = installFolder;
    context.updateFolder = stagingFolder + "\\";
    if (platform::fileExists(installFolder + "\\" + kProgramFile)) {
        // The folder of the updater's own is made and read under the run's hold.
        engine.holdInstallation(installFolder);
        struct Hooks {
            Engine& engine;
            ~Hooks() {
                engine.beforeFirstChange = nullptr;
                engine.releaseInstallation();
            }
        } hooks{engine};
        SignedUpdate signedUpdate(ui_, engine.settings().updatePublicKey);
        if (!signedUpdate.Verify(stagingFolder + "\\", installFolder)) return;
        // Everything is read from the verified copies, never again from the staging folder.
        const std::string folder = signedUpdate.applyFolder();
        engine.whatWillChange = whatWillChangeReport(
            engine.settings(), {folder, std::string(installFolder), engine.context.settingsFile, Binding::StagedStructure, true});
        engine.CheckVersion(installFolder, folder, Side::Installed);
        engine.whatWillChange = nullptr;
        if (!signedUpdate.StillAsVerified()) return;
        engine.beforeFirstChange = [&signedUpdate] { signedUpdate.FirstChange(); };
        const int failuresBefore = engine.failuresReported();
        engine.StagedFilePass(folder, installFolder, context.installProgram, Binding::StagedStructure);
        signedUpdate.Applied(engine.failuresReported() == failuresBefore);
    } else {
        // Nothing of the update was applied: an administrator's script must see it.
        noteFailureReported();
        ui_.SystemMessage(kProductMissing, mb::OkOnly);
    }
}

}  // namespace nelvo
