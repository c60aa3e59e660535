// The update folder disappears while the pass works on it (a disk taken out, a share that
// drops), at every operation of the pass; and the disk fills up from some operation on.
#include "platform/failure.h"
#include "update_checks.h"
#include "contains.h"

namespace nelvo::robust {
namespace {

using nelvo::test::contains;

// Whole databases, no half-built copies; a success only when everything was done.
void expectNothingLost(const Installation& work, const Reference& ref, const EngineRun& run, const std::string& when) {
    SCOPED_TRACE(when);
    // This assertion leaves only this function, not the test that called it, so both callers check
    // run.shown for emptiness again before they read its last message.
    ASSERT_FALSE(run.shown.empty());
    const Shown& last = run.shown.back();
    EXPECT_EQ(last.box, "dialog");
    const std::vector<DbState> now = statesOf(work);
    const std::vector<Stage> stages = expectWholeDatabases(work, ref, now, when);
    for (size_t i = 0; i < work.databases().size(); ++i) {
        // The installation is built with a stale newSELECT_VALUES.MDB, so a "new" file may remain
        // only where the reference found one before its run and the database is still as
        // installed. An upgraded database must have used up or replaced even that one.
        const bool stale = stages[i] == Stage::Installed && ref.before[i].newFile;
        EXPECT_TRUE(!now[i].newFile || stale) << work.databases()[i].newPath << " left behind";
        if (last.style == 64 && !work.databases()[i].skipped) {
            EXPECT_EQ(stages[i], Stage::Upgraded)
                << "success reported, yet " << work.databases()[i].path << " was not upgraded";
        }
    }
    EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{});
    // A failure of the company databases is never followed by a success.
    for (const Shown& s : run.shown)
        if (s.box == "system" && s.style == 16) {
            // A critical system box may come in the middle of a run, and the pass may go on after
            // it, but the final dialog must then be critical too.
            EXPECT_EQ(last.style, 16) << "after: " << s.text;
        }
    // The style is the message box icon: 16 is critical, 64 is information. The failure count has
    // to agree with it, and any other final style fails the check.
    if (last.style == 16) {
        EXPECT_GT(run.failures, 0);
    } else {
        EXPECT_EQ(last.style, 64) << last.text;
        EXPECT_EQ(run.failures, 0);
    }
    EXPECT_EQ(run.notes.find(kPassword), std::string::npos);
    for (const Shown& s : run.shown) EXPECT_EQ(s.text.find(kPassword), std::string::npos);
}

struct RolesCase {
    const char* name;
    Roles roles;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const RolesCase& c, std::ostream* os) { *os << c.name; }

class TroubleDuringThePass : public ::testing::TestWithParam<RolesCase> {};

TEST_P(TroubleDuringThePass, TheUpdateFolderVanishingAtAnyOperationIsNamedAndNothingIsLost) {
    TempFolder tmp;
    // The row counts are below the defaults of 200 and 50; each operation of the reference costs a
    // full copy and a full pass, so they weigh directly on the running time.
    const Installation pristine(tmp.path() / "pristine", {GetParam().roles, 100, 30});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");
    int failed = 0;
    for (std::uint64_t n = 1; n <= ref.count(); ++n) {
        const std::string when = "update folder removed before " + operationText(ref, n);
        const Installation work = pristine.copyTo(tmp.path() / "work");
        // The folder goes once, just before operation n, and the pass then runs on without it. A
        // success is accepted if every database was still upgraded, so only runs ending in a
        // critical message are counted and searched for the folder's name.
        const EngineRun run = runEngineHere(work, [&](std::string_view, std::uint64_t k) {
            if (k == n) removeTree(work.native(kUpdateFolder));
        });
        expectNothingLost(work, ref, run, when);
        if (!run.shown.empty() && run.shown.back().style == 16) {
            ++failed;
            EXPECT_TRUE(contains(run.shown.back().text, "Nelvo") || contains(run.shown.back().text, "NELVO"))
                << when << ": the message does not name the update folder: " << run.shown.back().text;
        }
        // Later operations would mostly repeat the same report, so the first failing one ends the
        // loop.
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] " << GetParam().name << ": update folder removed at each of " << ref.count()
              << " operations, " << failed << " runs failed with a message naming it" << std::endl;
}

TEST_P(TroubleDuringThePass, AFullDiskFromAnyWriteOnIsReportedAndNothingIsLost) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {GetParam().roles, 100, 30});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");
    const auto writes = [](std::string_view op) {
        return op == "copy" || op == "flush" || op == "commit-db" || op == "replace";
    };
    int injected = 0;
    for (std::uint64_t n = 1; n <= ref.count(); ++n) {
        // Operations are numbered from 1, so the name of operation n is at index n - 1.
        if (!writes(ref.operations[n - 1])) continue;
        const std::string when = "no space from " + operationText(ref, n) + " on";
        const Installation work = pristine.copyTo(tmp.path() / "work");
        const EngineRun run = runEngineHere(work, [&](std::string_view op, std::uint64_t k) {
            // The disk stays full: with n = 7, a "copy" at 7 and a "commit-db" at 9 both throw,
            // while an operation of another name at 8 goes through. Cleaning up after the first
            // failure must therefore manage without these writes.
            if (k >= n && writes(op)) throw Failure(err::DiskFull, "Disk full: no space left for " + std::string(op));
        });
        expectNothingLost(work, ref, run, when);
        ASSERT_FALSE(run.shown.empty());
        // Unlike the vanished folder, a full disk may not end in a success, whichever write it
        // starts from.
        EXPECT_EQ(run.shown.back().style, 16) << when;
        EXPECT_TRUE(contains(run.shown.back().text, "Disk full")) << when << ": " << run.shown.back().text;
        ++injected;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] " << GetParam().name << ": no space injected from " << injected
              << " different write operations on" << std::endl;
}

// The generated suffix becomes part of the test name, so each case name must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Roles, TroubleDuringThePass,
                         ::testing::Values(RolesCase{"StagedStructure", Roles::Staged},
                                           RolesCase{"SettingsStructure", Roles::Settings}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::robust
