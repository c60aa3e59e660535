#include "frontend/disk_update.h"

#include "engine/names.h"
#include "frontend/program_end.h"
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

bool DiskUpdate::packageLeftRunning(platform::StartedProcess& process) {
    if (!process.outlived()) return false;
    ui_.Note("A program that the package started was still running " +
             std::to_string(platform::kLeftRunningWaitSeconds) +
             " seconds after the package ended; nothing was applied.");
    engine.releaseInstallation();
    noteFailureReported();
    ui_.SystemMessage(
        "העדכון לא הותקן: תוכנית שהופעלה על ידי חבילת העדכון עדיין פועלת ועלולה לשנות את קבצי העדכון. "
        "סגור אותה והפעל את העדכון שוב.",
        mb::Critical);
    return true;
}

bool DiskUpdate::productFound() const {
    return platform::fileExists(engine.context.installFolder + "\\" + kProgramFile);
}

void DiskUpdate::runUpdate(const std::string& text1) {
    engine.context.installFolder = text1;
    engine.context.updateFolder = text1;
    engine.ApplySignedUpdate(text1, kDestinationFolder, Binding::SettingsStructure);
}

}  // namespace nelvo
