#include "frontend/net_update.h"

#include "engine/product.h"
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
        SignedUpdate signedUpdate(ui_, engine.settings().updatePublicKey);
        if (!signedUpdate.Verify(stagingFolder + "\\", installFolder)) return;
        engine.CheckVersion(installFolder, stagingFolder + "\\", Side::Installed);
        if (!signedUpdate.StillAsVerified()) return;
        const int failuresBefore = engine.failuresReported();
        engine.StagedFilePass(stagingFolder + "\\", installFolder, context.installProgram, Binding::StagedStructure);
        signedUpdate.Applied(engine.failuresReported() == failuresBefore);
    } else {
        // Nothing of the update was applied: an administrator's script must see it.
        noteFailureReported();
        ui_.SystemMessage(kProductMissing, mb::OkOnly);
    }
}

}  // namespace nelvo
