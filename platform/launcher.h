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
    // Waits until it ends; returns its exit status (-1 when unknown).
    virtual int wait() = 0;
};

// Starts the file at `path` (Windows text): an executable file is run as a program (its
// folder as the working directory); any other file is opened with the desktop's handler.
// Throws Failure when it cannot be started.
std::unique_ptr<StartedProcess> startFile(std::string_view path);

}  // namespace nelvo::platform
