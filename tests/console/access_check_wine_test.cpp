// nelvo-update.exe access-check under Wine, whose odbc32 hands the calls to the host's unixODBC
// and its SQLite ODBC driver ("SQLite3"): the Windows build makes, upgrades and checks the files
// through the same driver, and a missing driver is said without anything being made.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "database/odbc_drivers.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
};

fs::path u8path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

Outcome runNelvoUpdate(const std::wstring& args) {
    // The build names the program by its path on the build machine: under Wine that is on Z:.
    std::string program = NELVO_UPDATE_PROGRAM;
    if (!program.empty() && program.front() == '/') {
        for (char& c : program)
            if (c == '/') c = '\\';
        program = "Z:" + program;
    }
    std::wstring commandLine = L"\"" + u8path(program).wstring() + L"\" " + args;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readOut = nullptr, writeOut = nullptr;
    if (!CreatePipe(&readOut, &writeOut, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readOut, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeOut;
    si.hStdError = writeOut;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeOut);
    if (!started) {
        CloseHandle(readOut);
        throw std::runtime_error("cannot start " + program);
    }
    Outcome r;
    char buf[4096];
    for (DWORD n = 0; ReadFile(readOut, buf, sizeof buf, &n, nullptr) && n > 0;) r.out.append(buf, n);
    CloseHandle(readOut);
    WaitForSingleObject(pi.hProcess, 120000);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

std::string printed(const Outcome& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out; }

class AccessCheckUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"))
            GTEST_SKIP() << "the SQLite ODBC driver of a Windows test machine is Wine's host's alone";
        const std::vector<std::string> drivers = nelvo::db::installedOdbcDrivers();
        if (std::find(drivers.begin(), drivers.end(), "SQLite3") == drivers.end())
            GTEST_SKIP() << "the SQLite ODBC driver (SQLite3) is not registered with the host's driver manager";
        parent_ = fs::temp_directory_path() / ("nelvo-access-check-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(parent_, ec);
    }
    fs::path parent_;
};

TEST_F(AccessCheckUnderWine, EveryCheckHoldsThroughTheHostsSqliteDriver) {
    const fs::path folder = parent_ / "check";
    const Outcome r = runNelvoUpdate(L"access-check --sqlite \"" + folder.wstring() + L"\"");
    ASSERT_EQ(r.exitCode, 0u) << printed(r);
    EXPECT_NE(r.out.find("build: 64-bit, Windows"), std::string::npos) << printed(r);
    EXPECT_NE(r.out.find("driver: SQLite3 ("), std::string::npos) << printed(r);
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << printed(r);
    EXPECT_NE(r.out.find(" checks held"), std::string::npos) << printed(r);
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"INVOICES.MDB", "STRUCTURE.MDB", "oldinvoices.mdb"}));
    // Beside FOLDER nothing was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent_), fs::directory_iterator()), 1);
}

TEST_F(AccessCheckUnderWine, AMissingDriverIsSaidAndNothingIsMade) {
    const fs::path folder = parent_ / "check";
    const Outcome r = runNelvoUpdate(L"access-check --driver=\"No Such Driver\" \"" + folder.wstring() + L"\"");
    EXPECT_EQ(r.exitCode, 1u) << printed(r);
    EXPECT_NE(r.out.find("FAILED  driver: the ODBC driver \"No Such Driver\" is not installed"), std::string::npos)
        << printed(r);
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
