// A size-limited file system of its own (tmpfs) mounted over a folder for the life of the
// object: a full disk, or a second volume, made in the test. Mounting needs root.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace nelvo::test {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::uintmax_t bytes) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("nelvo-small-disk", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::string why() const { return "cannot mount a small file system here: " + std::string(std::strerror(error_)); }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// Whether a test that needs a small file system must fail rather than skip without one: in CI
// (CI=true) and wherever the test script found that it can mount one (NELVO_REQUIRE_SMALL_DISK=1),
// a skipped full-disk test would pass unseen.
inline bool smallDiskRequired() {
    auto set = [](const char* name, const char* value) {
        const char* v = std::getenv(name);
        return v && std::strcmp(v, value) == 0;
    };
    return set("CI", "true") || set("NELVO_REQUIRE_SMALL_DISK", "1");
}

}  // namespace nelvo::test

// Skips the test when `disk` could not be mounted, or fails it where it must run.
#define NELVO_NEED_SMALL_DISK(disk)                                                                             \
    do {                                                                                                        \
        if (!(disk).mounted()) {                                                                                \
            if (::nelvo::test::smallDiskRequired())                                                             \
                GTEST_FAIL() << (disk).why()                                                                    \
                             << "; the full-disk tests must run here (CI=true or NELVO_REQUIRE_SMALL_DISK=1): " \
                                "run them as root, or with the right to mount tmpfs";                           \
            GTEST_SKIP() << (disk).why();                                                                       \
        }                                                                                                       \
    } while (0)
