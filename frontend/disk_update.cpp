#include "frontend/disk_update.h"

#include "engine/names.h"
#include "engine/update_verification.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo {

std::string asciiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

DiskUpdate::DiskUpdate(UserDialogs& ui, EngineSettings settings) : engine(ui, std::move(settings)), ui_(ui) {
    engine.context.installFolder = kInstallFolder;
    stagingFolder = engine.context.installFolder + kStagingName;
}

void DiskUpdate::fixSettingsFile() {
    windowsDirectory = platform::GetWinDir();
    engine.context.settingsFile = windowsDirectory + "\\" + kSettingsFile;
}

std::unique_ptr<platform::StartedProcess> DiskUpdate::start(const std::string& path) {
    // Held before the package unpacks: a second package unpacking into the staging folder
    // would change the files under the run that applies them.
    engine.holdInstallation(kDestinationFolder);
    std::unique_ptr<platform::StartedProcess> process;
    try {
        process = platform::startFile(path);
    } catch (...) {
        engine.releaseInstallation();
        throw;
    }
    ui_.Note("started " + path);
    return process;
}

std::unique_ptr<platform::StartedProcess> DiskUpdate::startPackage() {
    const platform::File package = engine.context.fso.GetFile(stagingFolder + "\\" + kPackageName);
    packageFolder = asciiUpperCase(names::folderPart(package.Path()));
    return start(package.Path());
}

std::unique_ptr<platform::StartedProcess> DiskUpdate::startChosen(const std::string& chosen) {
    const platform::File file = engine.context.fso.GetFile(chosen);
    packageFolder = asciiUpperCase(names::folderPart(file.Path()));
    auto process = start(chosen);
    engine.context.installFolder = asciiUpperCase(names::folderPart(chosen));
    return process;
}

bool DiskUpdate::productFound() const {
    return platform::fileExists(engine.context.installFolder + "\\" + kProgramFile);
}

void DiskUpdate::runUpdate(const std::string& text1) {
    // The window stays open after a run that stops early: it must not keep other runs out.
    struct Release {
        Engine& engine;
        ~Release() { engine.releaseInstallation(); }
    } release{engine};
    engine.context.installFolder = text1;
    engine.context.updateFolder = text1;
    SignedUpdate signedUpdate(ui_, engine.settings().updatePublicKey);
    if (!signedUpdate.Verify(text1, kDestinationFolder)) return;
    engine.CheckVersion(text1, kDestinationFolder, Side::New);
    if (!signedUpdate.StillAsVerified()) return;
    const int failuresBefore = engine.failuresReported();
    engine.StagedFilePass(text1, kDestinationFolder, engine.context.installProgram, Binding::SettingsStructure);
    signedUpdate.Applied(engine.failuresReported() == failuresBefore);
}

}  // namespace nelvo
