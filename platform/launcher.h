// Starting a program or opening a document.
#pragma once

#include <memory>
#include <string_view>

namespace nelvo::platform {

class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // True while the started program runs.
    virtual bool running() = 0;
    // Waits until it ends, and then for a while for the programs it started (a package that
    // unpacks through a helper); returns its exit status (-1 when unknown).
    virtual int wait() = 0;
    // After wait: true when a program it started still runs, and could still write the files
    // of the update.
    virtual bool outlived() = 0;
};

// Variables of the environment that carry one of the updater's secrets (the database password).
// No program that the updater starts receives them.
inline constexpr std::string_view kSecretVariables[] = {"NELVO_INVOICES_PASSWORD"};

// Removes kSecretVariables from this process's environment, once they have been read, so that
// nothing started later by any part of the program (a browser, a helper process) inherits them.
void dropSecretsFromEnvironment();

// How long the programs a started program left running are waited for once it has ended.
inline constexpr int kLeftRunningWaitSeconds = 60;

// Starts the file at `path` (Windows text): an executable file is run as a program (its
// folder as the working directory, in a process group of its own, without kSecretVariables); a ".exe" without an
// execute bit is run with wine when wine is on PATH; any other file is opened with the
// desktop's handler (xdg-open). Throws Failure(FileNotFound) for a missing file and a
// Failure that says "Cannot start"/"Cannot open" when it cannot be started.
std::unique_ptr<StartedProcess> startFile(std::string_view path);

}  // namespace nelvo::platform
