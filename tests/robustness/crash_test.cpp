// A whole update killed with SIGKILL at every file and database operation, and at random
// moments: every database stays whole, and running the update again gives the result of a
// run that was never interrupted.
#include <signal.h>

#include <fstream>
#include <random>

#include "update_checks.h"

namespace nelvo::robust {
namespace {

struct KillFigures {
    int kills = 0;
    int reruns = 0;
};

// After the interrupted run: whole databases. Then the same update again: it completes with
// the messages of an uninterrupted run, every database holds the upgraded contents, and the
// "old" path holds the generation that the second run replaced: the installed file, or the
// upgraded one where the first run had already swapped it in.
void expectSurvivedAndRerun(const Installation& work, const Reference& ref, const fs::path& scratch,
                            const std::string& when) {
    const std::vector<Stage> atKill = expectWholeDatabases(work, ref, statesOf(work), when);

    const DriverRun rerun = runDriver(work, scratch);
    expectNoPassword(rerun, when + ", run again");
    ASSERT_EQ(rerun.child.exitCode, 0) << when << ", run again:\n" << ::testing::PrintToString(rerun.child);
    EXPECT_EQ(shownBy(rerun.child.out), ref.shown) << when << ", run again";
    const std::vector<DbState> now = statesOf(work);
    for (size_t i = 0; i < work.databases().size(); ++i) {
        const DbFile& d = work.databases()[i];
        SCOPED_TRACE(when + ", run again, " + d.label + " at " + d.path);
        EXPECT_EQ(now[i].at, ref.after[i].at);
        EXPECT_FALSE(now[i].newFile) << d.newPath << " left behind";
        if (d.skipped) continue;
        const Content& replaced = atKill[i] == Stage::Upgraded ? ref.after[i].at : ref.before[i].at;
        EXPECT_EQ(now[i].old, replaced) << "at " << d.oldPath;
    }
    // A copy killed half-way leaves its temporary; the next copy to that name removes it.
    EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{}) << when << ", run again";
}

struct KillCase {
    const char* name;
    Roles roles;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KillAtEveryOperation : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillAtEveryOperation, LeavesWholeDatabasesAndTheRerunCompletesTheUpdate) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {GetParam().roles, 400, 120});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");
    ASSERT_GT(ref.count(), 0u);

    KillFigures figures;
    for (std::uint64_t n = 1; n <= ref.count(); ++n) {
        const std::string when = "killed at " + operationText(ref, n);
        const Installation work = pristine.copyTo(tmp.path() / "work");
        const DriverRun run = runDriver(work, tmp.path() / "scratch", {{"NELVO_KILL_AT", std::to_string(n)}});
        ASSERT_EQ(run.child.signal, SIGKILL) << when << "\n" << ::testing::PrintToString(run.child);
        expectNoPassword(run, when);
        ++figures.kills;
        expectSurvivedAndRerun(work, ref, tmp.path() / "scratch", when);
        ++figures.reruns;
        if (::testing::Test::HasFailure()) break;  // the first broken state tells the story
    }
    std::cout << "[ figures  ] " << GetParam().name << ": " << figures.kills << " kills at every one of "
              << ref.count() << " operations survived, " << figures.reruns << " reruns completed" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Roles, KillAtEveryOperation,
                         ::testing::Values(KillCase{"StagedStructure", Roles::Staged},
                                           KillCase{"SettingsStructure", Roles::Settings}),
                         [](const auto& info) { return std::string(info.param.name); });

// A larger template and companies, killed at moments spread over the whole run (fixed seed),
// so that kills also land inside a copy, a transaction or a swap.
TEST(KillAtRandomMoments, LargeTemplateLeavesWholeDatabasesAndTheRerunCompletesTheUpdate) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {Roles::Staged, 12000, 2500});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");

    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<std::int64_t> moment(0, ref.duration.count());
    KillFigures figures;
    int completed = 0;
    for (int k = 0; k < 16; ++k) {
        const std::chrono::microseconds delay(moment(random));
        const std::string when = "killed after " + std::to_string(delay.count()) + " us";
        const Installation work = pristine.copyTo(tmp.path() / "work");
        // What an earlier run that was killed in the middle of a copy left.
        std::ofstream(work.native(std::string(kInstallFolder) + ".newinvoices.mdb.nelvo-k1ll3d00")) << "half";
        const DriverRun run = runDriver(work, tmp.path() / "scratch", {}, delay);
        ASSERT_FALSE(run.child.timedOut) << when;
        expectNoPassword(run, when);
        if (run.child.signal == SIGKILL) ++figures.kills;
        else ++completed;  // it finished before the kill
        expectSurvivedAndRerun(work, ref, tmp.path() / "scratch", when);
        ++figures.reruns;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] random moments over " << ref.duration.count() / 1000 << " ms: " << figures.kills
              << " kills survived, " << completed << " runs finished first, " << figures.reruns
              << " reruns completed" << std::endl;
}

}  // namespace
}  // namespace nelvo::robust
