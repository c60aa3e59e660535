// One update of an installation at a time.
#pragma once

#include <memory>
#include <string_view>

namespace nelvo::platform {

// An exclusive hold on a file, kept by one process while it works on what the file stands
// for; released when the object goes or the process ends, however it ends.
class ExclusiveHold {
public:
    virtual ~ExclusiveHold() = default;
};

// Takes the hold on `path` (Windows text; the file is made if missing and never removed, so
// that two processes always meet on the same file). Returns nullptr when another process
// holds it. Throws Failure when the file cannot be made or opened.
std::unique_ptr<ExclusiveHold> tryHoldExclusively(std::string_view path);

}  // namespace nelvo::platform
