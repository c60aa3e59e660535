// Helpers shared by the benchmark's parts.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "engine/engine.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const char* const kPassword = "b3nc";

// Answers every question with OK and shows nothing.
class QuietDialogs : public nelvo::UserDialogs {
public:
    int SystemMessage(const std::string& text, int style) override {
        if (style == nelvo::mb::Critical) std::fprintf(stderr, "failure: %s\n", text.c_str());
        return nelvo::mb::IdOk;
    }
    int ShowMessageBox(const std::string&, int, const std::string&) override { return nelvo::mb::IdOk; }
    [[noreturn]] void EndProgram() override { std::exit(3); }
    std::string DateText(nelvo::FileTime) override { return ""; }
    void Progress(const nelvo::ProgressStep&) override {}
};

inline void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "?";
        sqlite3_free(err);
        throw std::runtime_error(sql.substr(0, 60) + ": " + msg);
    }
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of this process so far (user + system), which other programs on a busy
// machine do not inflate.
inline double cpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall;
    double cpu;
    double megabytes = 0;  // of the file made, where told
};

// Peak resident memory of this process in kB.
inline long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace bench
