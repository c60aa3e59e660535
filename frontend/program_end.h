// How a program ends: its exit status and ending at once.
#pragma once

#include <functional>

#include "engine/message_style.h"

namespace nelvo {

// Thrown by a test's ending hook instead of ending the process. Deliberately not a
// std::exception, so no handler for ordinary errors swallows it.
struct ProgramEnded {
    int exitCode;
};

// Exit statuses.
inline constexpr int kExitOk = 0;       // no failure was reported
inline constexpr int kExitFailure = 1;  // a failure was reported to the user
inline constexpr int kExitUsage = 2;    // the command line was not accepted

// Records that a failure was reported to the user. Thread-safe.
void noteFailureReported();
// Records a shown message of `style`; a failure style counts as a reported failure.
void noteMessageShown(int style);
// kExitFailure when a failure has been reported so far, else kExitOk.
int exitStatus();
// Testing aid: forgets the failures reported so far.
void resetReportedFailures();

// Testing aid: when set, endProgram calls `hook` instead of ending the process. The hook
// must not return (it throws ProgramEnded). Empty to turn off.
using EndProgramHook = std::function<void(int exitCode)>;
void setEndProgramHook(EndProgramHook hook);

// Ends the process at once with `exitCode`: the standard streams are flushed (the update log
// writes every line as it comes), and no window's closing handler, destructor or atexit
// function runs. Callable from any thread.
[[noreturn]] void endProgram(int exitCode);

}  // namespace nelvo
