// What the fuzz targets share: a private prefix, and checks that abort on a broken promise.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned cp;
        unsigned min;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace nelvo::fuzz
