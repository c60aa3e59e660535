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
#include "windows_program.h"

namespace {

namespace fs = std::filesystem;

using Outcome = nelvo::test::ProgramRun;

// `args` is one command-line string, so callers put quotes round each path or value that may hold
// spaces.
Outcome runNelvoUpdate(const std::wstring& args) {
    return nelvo::test::runWindowsProgram(NELVO_UPDATE_PROGRAM, args, true);
}

std::string printed(const Outcome& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out; }

class AccessCheckUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        // Wine's kernel32 exports this name and Windows' own does not, so a null result means real
        // Windows. A skip here returns from SetUp, and the test body doesn't run.
        if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"))
            GTEST_SKIP() << "the SQLite ODBC driver of a Windows test machine is Wine's host's alone";
        const std::vector<std::string> drivers = nelvo::db::installedOdbcDrivers();
        if (std::find(drivers.begin(), drivers.end(), "SQLite3") == drivers.end())
            GTEST_SKIP() << "the SQLite ODBC driver (SQLite3) is not registered with the host's driver manager";
        // The process id keeps test processes running side by side out of each other's folders;
        // ids are reused, so leftovers under the same name are cleared first.
        parent_ = fs::temp_directory_path() / ("nelvo-access-check-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(parent_);
        // Only the parent is made: "check" below it is left to the program, so its absence can be
        // tested.
        fs::create_directories(parent_);
    }
    void TearDown() override {
        std::error_code ec;
        // TearDown also runs after a skip, with `parent_` still empty; the `error_code` overload
        // reports a failure without throwing.
        fs::remove_all(parent_, ec);
    }
    fs::path parent_;
};

TEST_F(AccessCheckUnderWine, EveryCheckHoldsThroughTheHostsSqliteDriver) {
    const fs::path folder = parent_ / "check";
    const Outcome r = runNelvoUpdate(L"access-check --sqlite \"" + folder.wstring() + L"\"");
    // Fatal, because the directory iterator below throws if the folder was not made.
    ASSERT_EQ(r.exitCode, 0u) << printed(r);
    EXPECT_NE(r.out.find("build: 64-bit, Windows"), std::string::npos) << printed(r);
    EXPECT_NE(r.out.find("driver: SQLite3 ("), std::string::npos) << printed(r);
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << printed(r);
    EXPECT_NE(r.out.find(" checks held"), std::string::npos) << printed(r);
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Iteration order is unspecified. Sorting goes by character code, capitals first, so
    // "oldinvoices.mdb" comes after "STRUCTURE.MDB".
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
    // SetUp emptied the parent, so a folder here could only come from this run.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
