#include "frontend/net_update.h"

#include "engine/product.h"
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
        engine.ApplySignedUpdate(stagingFolder + "\\", installFolder, Binding::StagedStructure);
    } else {
        // Nothing of the update was applied: an administrator's script must see it.
        noteFailureReported();
        ui_.SystemMessage(kProductMissing, mb::OkOnly);
    }
}

}  // namespace nelvo
