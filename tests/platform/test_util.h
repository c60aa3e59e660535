// Small helpers shared by the platform tests.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#endif

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "failure_of.h"
#include "platform/failure.h"

namespace nelvo::test {

// Takes every write bit away: the Windows read-only attribute.
inline void makeReadOnly(const std::filesystem::path& p) {
    // Only the three write bits go; the read and execute bits stay, so 0644 becomes 0444.
    std::filesystem::permissions(p,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
}

#ifndef _WIN32
inline void setModified(const std::filesystem::path& p, time_t seconds, long nanos) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is and makes its tv_sec irrelevant; only the
    // modification time in times[1] is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanos;
    // A failed ASSERT returns from this helper alone, so the calling test runs on, with the
    // failure recorded against it.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

inline struct timespec modifiedOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}
#endif

}  // namespace nelvo::test
