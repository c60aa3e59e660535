// A whole update (version check and pass) killed with SIGKILL at every file and database
// operation, and at random moments: every database stays whole, and running it again over
// exactly what the kill left finishes it with the result of a run that was never
// interrupted: every database upgraded once, its "old" file holding the installed rows.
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

// Every run here is a whole update as the programs make it: the version check, then the pass.
const std::map<std::string, std::string> kFull = {{"NELVO_DRIVER_FULL", "1"}};
const char* const kFinishing = "עדכון קודם נקטע באמצע ויושלם כעת";
const char* const kNotNewer = "לא נמצע גירסה עדכני יותר";
const char* const kNewProgram = "new program 7.3\n";

std::map<std::string, std::string> fullWith(const std::string& key, const std::string& value) {
    std::map<std::string, std::string> env = kFull;
    env[key] = value;
    return env;
}

fs::path recordOf(const Installation& work) { return work.native(std::string(kInstallFolder) + "Nelvo.update"); }
// The record stays after the update finished, marked so, for a later run of the same update.
bool recordFinished(const Installation& work) {
    return fileBytes(recordOf(work)).find("\nfinished\n") != std::string::npos;
}
bool programIsNew(const Installation& work) {
    return fileBytes(work.native(std::string(kInstallFolder) + "inv.exe")) == kNewProgram;
}

// What a run over what an earlier run left must show: the same messages as an uninterrupted
// run, where the record of the update says that it finishes that update instead of asking
// again; and only that the program is not newer after an update that had finished.
std::vector<Shown> expectedAfter(const Reference& ref, bool recordLeft, bool programNew) {
    if (!recordLeft && programNew) return {{"system", 0, kNotNewer}};
    if (!recordLeft) return ref.shown;
    std::vector<Shown> shown = {{"system", 0, kFinishing}};
    for (const Shown& s : ref.shown)
        if (s.style != 1) shown.push_back(s);  // the question was answered when the update began
    return shown;
}

// The update is complete and each database was upgraded once: its path holds the upgraded
// contents, its "old" path the installed ones, nothing is left beside it, and the record of
// the update says it finished.
void expectFinishedOnce(const Installation& work, const Reference& ref, const std::string& when) {
    const std::vector<DbState> now = statesOf(work);
    for (size_t i = 0; i < work.databases().size(); ++i) {
        const DbFile& d = work.databases()[i];
        SCOPED_TRACE(when + ", " + d.label + " at " + d.path);
        EXPECT_FALSE(now[i].newFile) << d.newPath << " left behind";
        if (d.skipped) {
            EXPECT_EQ(now[i].atBytes, ref.before[i].atBytes);
            EXPECT_FALSE(now[i].old.present);
            continue;
        }
        EXPECT_EQ(now[i].at, ref.after[i].at);
        EXPECT_EQ(now[i].old, ref.before[i].at) << d.oldPath << " does not hold the installed rows";
    }
    EXPECT_TRUE(programIsNew(work)) << when;
    EXPECT_TRUE(recordFinished(work)) << when << ": the record of the update is not marked finished";
    // A copy killed half-way leaves its temporary; the next copy to that name removes it.
    EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{}) << when;
}

// Runs the update over what the earlier run left, without resetting anything, and checks
// that it finishes it.
void expectRerunFinishes(const Installation& work, const Reference& ref, const fs::path& scratch,
                         const std::string& when) {
    const bool recordLeft = fs::exists(recordOf(work)) && !recordFinished(work);
    const bool programNew = programIsNew(work);
    const DriverRun rerun = runDriver(work, scratch, kFull);
    expectNoPassword(rerun, when + ", run again");
    ASSERT_EQ(rerun.child.exitCode, 0) << when << ", run again:\n" << ::testing::PrintToString(rerun.child);
    EXPECT_EQ(shownBy(rerun.child.out), expectedAfter(ref, recordLeft, programNew)) << when << ", run again";
    expectFinishedOnce(work, ref, when + ", run again");
}

// After the interrupted run: whole databases. Then the same update again, from exactly what
// the kill left.
void expectSurvivedAndRerun(const Installation& work, const Reference& ref, const fs::path& scratch,
                            const std::string& when) {
    expectWholeDatabases(work, ref, statesOf(work), when);
    expectRerunFinishes(work, ref, scratch, when);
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
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch", kFull);
    ASSERT_GT(ref.count(), 0u);

    KillFigures figures;
    for (std::uint64_t n = 1; n <= ref.count(); ++n) {
        const std::string when = "killed at " + operationText(ref, n);
        const Installation work = pristine.copyTo(tmp.path() / "work");
        const DriverRun run = runDriver(work, tmp.path() / "scratch", fullWith("NELVO_KILL_AT", std::to_string(n)));
        ASSERT_EQ(run.child.signal, SIGKILL) << when << "\n" << ::testing::PrintToString(run.child);
        expectNoPassword(run, when);
        ++figures.kills;
        expectSurvivedAndRerun(work, ref, tmp.path() / "scratch", when);
        ++figures.reruns;
        if (::testing::Test::HasFailure()) break;  // the first broken state tells the story
    }
    std::cout << "[ figures  ] " << GetParam().name << ": " << figures.kills << " kills at every one of " << ref.count()
              << " operations survived, " << figures.reruns << " reruns completed" << std::endl;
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
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch", kFull);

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
        const DriverRun run = runDriver(work, tmp.path() / "scratch", kFull, delay);
        ASSERT_FALSE(run.child.timedOut) << when;
        expectNoPassword(run, when);
        if (run.child.signal == SIGKILL)
            ++figures.kills;
        else
            ++completed;  // it finished before the kill
        expectSurvivedAndRerun(work, ref, tmp.path() / "scratch", when);
        ++figures.reruns;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] random moments over " << ref.duration.count() / 1000 << " ms: " << figures.kills
              << " kills survived, " << completed << " runs finished first, " << figures.reruns << " reruns completed"
              << std::endl;
}

// The run that finishes an interrupted update is itself killed: a third run finishes it.
TEST(KillAgainInTheRerun, AThirdRunFinishesTheUpdateWithNothingDoneTwice) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {Roles::Staged, 120, 40});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch", kFull);
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<std::uint64_t> second(1, ref.count());
    int killedTwice = 0;
    int finished = 0;
    for (std::uint64_t n = 1; n <= ref.count(); n += 5) {
        const std::uint64_t m = second(random);
        const std::string when =
            "killed at " + operationText(ref, n) + ", then the rerun at its operation " + std::to_string(m);
        const Installation work = pristine.copyTo(tmp.path() / "work");
        const DriverRun first = runDriver(work, tmp.path() / "scratch", fullWith("NELVO_KILL_AT", std::to_string(n)));
        ASSERT_EQ(first.child.signal, SIGKILL) << when;
        const DriverRun rerun = runDriver(work, tmp.path() / "scratch", fullWith("NELVO_KILL_AT", std::to_string(m)));
        ASSERT_FALSE(rerun.child.timedOut) << when;
        if (rerun.child.signal == SIGKILL) ++killedTwice;
        expectWholeDatabases(work, ref, statesOf(work), when);
        expectRerunFinishes(work, ref, tmp.path() / "scratch", when);
        ++finished;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] " << finished << " updates finished after two runs, " << killedTwice
              << " of them killed in the rerun too" << std::endl;
}

// An interrupted update, then another update staged in its place: the record of the first is
// replaced and the second runs as any update does.
TEST(AnotherUpdateAfterAnInterruptedOne, ReplacesTheRecordAndAppliesTheNewUpdate) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {Roles::Staged, 200, 60});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch", kFull);
    const Installation work = pristine.copyTo(tmp.path() / "work");
    // Killed right after the template's swap: the template upgraded, no company yet.
    const std::uint64_t n = ref.swapped[0] + 1;
    const DriverRun first = runDriver(work, tmp.path() / "scratch", fullWith("NELVO_KILL_AT", std::to_string(n)));
    ASSERT_EQ(first.child.signal, SIGKILL);
    ASSERT_TRUE(fs::exists(recordOf(work)));

    const std::string update = std::string(kUpdateFolder) + "\\";
    {
        std::ofstream(work.native(update + "INV.EXE"), std::ios::trunc) << "new program 7.4\n";
        std::ofstream(work.native(update + "readme.txt"), std::ios::trunc) << "release notes 7.4\n";
    }
    const DriverRun rerun = runDriver(work, tmp.path() / "scratch", kFull);
    ASSERT_EQ(rerun.child.exitCode, 0) << ::testing::PrintToString(rerun.child);
    EXPECT_EQ(shownBy(rerun.child.out), ref.shown);
    EXPECT_NE(rerun.log.find("is of another update"), std::string::npos) << rerun.log;
    EXPECT_EQ(fileBytes(work.native(std::string(kInstallFolder) + "inv.exe")), "new program 7.4\n");
    EXPECT_TRUE(recordFinished(work));
    const std::vector<DbState> now = statesOf(work);
    for (size_t i = 0; i < work.databases().size(); ++i) {
        const DbFile& d = work.databases()[i];
        SCOPED_TRACE(d.label);
        if (d.skipped) continue;
        EXPECT_EQ(now[i].at, ref.after[i].at);
        // Another update keeps the generation before it, as every update does.
        EXPECT_EQ(now[i].old, i == 0 ? ref.after[i].at : ref.before[i].at);
    }
}

}  // namespace
}  // namespace nelvo::robust
