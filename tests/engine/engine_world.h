// A small world for engine tests: a temporary prefix, a scripted user and an engine.
#pragma once

#include <gtest/gtest.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/dao.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

namespace nelvo::test {

namespace fs = std::filesystem;

// Calls `hook` before every file and database operation while alive.
class OperationHookScope {
public:
    explicit OperationHookScope(platform::OperationHook hook) { platform::setOperationHook(std::move(hook)); }
    ~OperationHookScope() { platform::setOperationHook({}); }
    OperationHookScope(const OperationHookScope&) = delete;
    OperationHookScope& operator=(const OperationHookScope&) = delete;
};

// Makes the operation hook fail the `nth` operation called `name` (1-based) while alive.
class FailOperation {
public:
    FailOperation(std::string name, int nth, int number = err::DeviceIo) {
        // The hook is copied for each call, so the count lives outside it.
        auto seen = std::make_shared<int>(0);
        platform::setOperationHook([name = std::move(name), nth, number, seen](std::string_view op) {
            if (op == name && ++*seen == nth) throw Failure(number, "Injected failure of " + std::string(op));
        });
    }
    ~FailOperation() { platform::setOperationHook({}); }
};

inline constexpr const char* kPassword = "pw12";
inline constexpr const char* kDefs = "C:\\windows\\defs.ini";

// An installed table and its delivered structure with one more trailing column.
inline constexpr const char* kInstalledOrders =
    "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
    "INSERT INTO Orders VALUES(1, 'installed one', 1.5), (2, 'installed two', 2.5);";
inline constexpr const char* kDeliveredOrders =
    "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL, Note TEXT DEFAULT 'fresh');"
    "INSERT INTO Orders VALUES(100, 'delivered', 9.0, 'd');";
inline const std::vector<std::string> kInstalledRows = {"1|installed one|1.5", "2|installed two|2.5"};
inline const std::vector<std::string> kUpgradedRows = {"1|installed one|1.5|fresh", "2|installed two|2.5|fresh",
                                                       "100|delivered|9.0|d"};

struct World {
    TempPrefix prefix;
    ScriptedDialogs ui;
    Engine engine{ui, EngineSettings{kPassword, "WINDOWS-1255"}};

    World() {
        engine.context.settingsFile = kDefs;
        engine.context.installFolder = "C:\\Program Files\\VORTELAN\\";
    }

    fs::path at(std::string_view win) const { return prefix.native(win); }
    void file(std::string_view win, std::string_view bytes = "x") const { prefix.write(at(win), bytes); }
    void folder(std::string_view win) const { fs::create_directories(at(win)); }
    bool exists(std::string_view win) const { return fs::exists(at(win)); }
    std::string bytes(std::string_view win) const { return readFile(at(win)); }
    // Whether this process still has `win` open (a database left open after an upgrade ended).
    bool heldOpenHere(std::string_view win) const {
#ifdef _WIN32
        // Nothing else may share a file opened this way while any handle to it is open.
        const HANDLE h =
            CreateFileW(at(win).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
        CloseHandle(h);
        return false;
#else
        std::error_code ec;
        const fs::path target = fs::canonical(at(win), ec);
        if (ec) return false;
        for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError) == target && !linkError) return true;
        }
        return false;
#endif
    }
    // Writes defs.ini from UTF-8 text in the product's code page.
    void defs(std::string_view utf8) const { file(kDefs, platform::encodeCodePage(utf8, "WINDOWS-1255")); }
    // Makes a database with a few SQL lines, protected by `password` when one is given.
    void db(std::string_view win, const std::string& sql, std::string_view password = "") const {
        fs::create_directories(at(win).parent_path());
        execSql(at(win), sql);
        if (!password.empty()) db::setDatabasePassword(std::string(win), password);
    }
    std::vector<std::string> rows(std::string_view win, const std::string& sql) const {
        return queryRows(at(win), sql);
    }
    std::vector<std::string> orders(std::string_view win) const {
        return rows(win, "SELECT * FROM Orders ORDER BY Id");
    }
    // Sets a file's last-modified time (seconds since the epoch, UTC).
    void touch(std::string_view win, time_t when) const {
        std::error_code ec;
        fs::last_write_time(at(win), std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)),
                            ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    // Names in a folder, as stored.
    std::vector<std::string> listing(std::string_view win) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(at(win))) names.push_back(platform::utf8Of(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Seconds since the epoch of a UTC date and time.
inline time_t utc(int year, int month, int day, int hour = 0, int minute = 0) {
    using namespace std::chrono;
    const sys_days date = std::chrono::year(year) / month / day;
    return system_clock::to_time_t(date + hours(hour) + minutes(minute));
}

}  // namespace nelvo::test
