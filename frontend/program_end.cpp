#include "frontend/program_end.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace nelvo {

namespace {
std::mutex g_hookMutex;
EndProgramHook g_hook;
}  // namespace

void setEndProgramHook(EndProgramHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void endProgram(int exitCode) {
    EndProgramHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) {
        hook(exitCode);
        // A hook that returns would let the caller go on as if the program had not ended.
        std::abort();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Ending "at once": other threads may still be inside Qt, so no static destructor or
    // atexit handler may run underneath them.
    std::_Exit(exitCode);
}

}  // namespace nelvo
