// Checks on the databases of an installation after an update that was killed, failed or
// completed, against an uninterrupted run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robust_world.h"

namespace nelvo::robust {

// Where a database stands: as installed, or upgraded.
enum class Stage { Installed, Upgraded };

// Every database path holds a sound file with exactly the installed or exactly the upgraded
// contents, and where it holds the upgraded one, the installed file is intact at its "old"
// path. Where it holds the installed one, the "old" path holds what was there before, or
// nothing, or the installed file itself (the swap had linked it there). A deleted company is
// never touched. Returns the stage of each database.
inline std::vector<Stage> expectWholeDatabases(const Installation& inst, const Reference& ref,
                                               const std::vector<DbState>& now, const std::string& when) {
    std::vector<Stage> stages;
    for (size_t i = 0; i < inst.databases().size(); ++i) {
        const DbFile& d = inst.databases()[i];
        const DbState& s = now[i];
        SCOPED_TRACE(when + ", " + d.label + " at " + d.path);
        EXPECT_TRUE(s.at.sound()) << ::testing::PrintToString(s.at);
        if (d.skipped) {
            EXPECT_EQ(s.atBytes, ref.before[i].atBytes);
            EXPECT_FALSE(s.old.present);
            EXPECT_FALSE(s.newFile);
            stages.push_back(Stage::Installed);
            continue;
        }
        const bool upgraded = s.at == ref.after[i].at;
        stages.push_back(upgraded ? Stage::Upgraded : Stage::Installed);
        if (upgraded) {
            EXPECT_EQ(s.old, ref.before[i].at) << "the previous generation is not intact at " << d.oldPath;
            EXPECT_EQ(s.oldBytes, ref.before[i].atBytes) << "the previous file was changed on its way to " << d.oldPath;
        } else {
            EXPECT_EQ(s.at, ref.before[i].at) << "neither the installed nor the upgraded database";
            EXPECT_EQ(s.atBytes, ref.before[i].atBytes) << "the installed file was changed";
            if (s.old.present) {
                EXPECT_TRUE(s.old == ref.before[i].old || s.old == ref.before[i].at)
                    << d.oldPath << " holds " << ::testing::PrintToString(s.old);
            }
        }
    }
    return stages;
}

// Nothing in the run's output or the engine's notes holds the password.
inline void expectNoPassword(const DriverRun& run, const std::string& when) {
    EXPECT_EQ(run.child.out.find(kPassword), std::string::npos) << when << ": standard output";
    EXPECT_EQ(run.child.err.find(kPassword), std::string::npos) << when << ": standard error";
    EXPECT_EQ(run.log.find(kPassword), std::string::npos) << when << ": the engine's notes";
}

inline std::string operationText(const Reference& ref, std::uint64_t n) {
    return "operation " + std::to_string(n) + " (" + (n >= 1 && n <= ref.count() ? ref.operations[n - 1] : "?") + ")";
}

}  // namespace nelvo::robust
