// Running one of the built Windows programs from a test under Wine, and reading what it prints.
#pragma once

#include <windows.h>

#include <string>

namespace nelvo::test {

struct ProgramRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // its standard output, and its errors when they were asked for
};

// Runs `program`, the program's path on the build machine as the build names it, with `args`,
// in this process's environment, and waits for it up to two minutes.
ProgramRun runWindowsProgram(const std::string& program, const std::wstring& args, bool errorsToo);

}  // namespace nelvo::test
