// How a program ends: its exit status and ending at once.
#pragma once

#include <functional>

#include "engine/run_outcome.h"

namespace nelvo {

// Thrown by a test's ending hook instead of ending the process. Deliberately not a
// std::exception, so no handler for ordinary errors swallows it.
struct ProgramEnded {
    int exitCode;
};

// Testing aid: when set, endProgram calls `hook` instead of ending the process. The hook
// must not return (it throws ProgramEnded). Empty to turn off.
using EndProgramHook = std::function<void(int exitCode)>;
void setEndProgramHook(EndProgramHook hook);

// Ends the process at once with `exitCode`: the standard streams are flushed (the update log
// writes every line as it comes), and no window's closing handler, destructor or atexit
// function runs. Callable from any thread.
[[noreturn]] void endProgram(int exitCode);

}  // namespace nelvo
