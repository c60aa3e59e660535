// The values and the steps of the update window, shared by the window and silent mode.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/product.h"
#include "platform/launcher.h"

namespace nelvo {

inline constexpr const char* kPackageName = "Files.exe";

// `text` with its ASCII letters in upper case. Other letters are kept, so the folder is
// still found on a file system that tells their cases apart (platform::upperCase is the
// Unicode one, for comparing names).
std::string asciiUpperCase(std::string_view text);

class DiskUpdate {
public:
    DiskUpdate(UserDialogs& ui, EngineSettings settings);

    // The engine lives as long as the window, so the install-program flag
    // (engine.context.installProgram) keeps its value from one run to the next.
    // engine.context.installFolder is the window's installation folder.
    Engine engine;
    std::string stagingFolder;     // the installation folder + "\Nelvo", fixed at opening
    std::string packageFolder;     // upper case, ends with "\"; empty until an action
    std::string windowsDirectory;  // empty until an action

    // First step of both actions: the Windows directory and the settings-file path.
    void fixSettingsFile();

    // The start action up to the launch: looks up "Files.exe" in the staging folder, sets the
    // package folder and starts the file. Throws Failure when it is missing or cannot start.
    std::unique_ptr<platform::StartedProcess> startPackage();

    // The browse action for `chosen` (Windows text) up to the installation folder: looks the file
    // up, sets the package folder, starts the file and sets the installation folder to the
    // chosen file's folder. Throws Failure when it is missing or cannot start.
    std::unique_ptr<platform::StartedProcess> startChosen(const std::string& chosen);

    // After the started program has ended and been waited for: when a program it started still
    // runs, tells the user (style 16), counts the failure, lets the installation go and returns
    // true; that program could still write the files the update would apply.
    bool packageLeftRunning(platform::StartedProcess& process);

    // True when "inv.exe" lies in the installation folder.
    bool productFound() const;

    // Takes `text1` as the installation and update folder and runs the version check and the
    // staged-file pass over it into the fixed destination folder. Failures of the version
    // check propagate; the pass reports its own.
    void runUpdate(const std::string& text1);

private:
    std::unique_ptr<platform::StartedProcess> start(const std::string& path);

    UserDialogs& ui_;
};

}  // namespace nelvo
