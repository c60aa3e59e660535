// What the fuzz targets share: a private prefix, and checks that abort on a broken promise.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace nelvo::fuzz {

// Aborts with `what` when `ok` is false, so that libFuzzer keeps the input.
inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// Makes a fresh prefix with drive C (drive_c/windows, drive_c/Program Files/VORTELAN) the
// prefix in force, and the current directory its drive C, so that relative Windows text
// stays inside it. Returns the native folder of drive C.
inline std::filesystem::path privatePrefix() {
    // A memory file system where there is one: every input rewrites a file.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/nelvo-fuzz-XXXXXX" : "/tmp/nelvo-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    const std::filesystem::path root(pattern.c_str());
    const std::filesystem::path driveC = root / "drive_c";
    std::filesystem::create_directories(driveC / "windows");
    std::filesystem::create_directories(driveC / "Program Files" / "VORTELAN");
    ::setenv("WINEPREFIX", root.c_str(), 1);
    if (::chdir(driveC.c_str()) != 0) std::abort();
    static std::filesystem::path made = root;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return driveC;
}

// True when `s` is well-formed UTF-8.
inline bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        const size_t len = platform::decodeUtf8(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace nelvo::fuzz
