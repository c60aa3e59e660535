#include "windows_program.h"

#include <filesystem>
#include <stdexcept>

namespace nelvo::test {

ProgramRun runWindowsProgram(const std::string& program, const std::wstring& args, bool errorsToo) {
    // Under Wine the build machine's own paths are on Z:.
    std::string path = program;
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    std::wstring commandLine =
        L"\"" + std::filesystem::path(std::u8string(path.begin(), path.end())).wstring() + L"\" " + args;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readOut = nullptr, writeOut = nullptr;
    if (!CreatePipe(&readOut, &writeOut, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeOut;
    si.hStdError = errorsToo ? writeOut : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeOut);
    if (!started) {
        CloseHandle(readOut);
        throw std::runtime_error("cannot start " + path);
    }
    ProgramRun r;
    char buf[4096];
    for (DWORD n = 0; ReadFile(readOut, buf, sizeof buf, &n, nullptr) && n > 0;) r.out.append(buf, n);
    CloseHandle(readOut);
    WaitForSingleObject(pi.hProcess, 120000);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

}  // namespace nelvo::test
