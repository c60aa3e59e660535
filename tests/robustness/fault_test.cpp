// A whole update with its Nth file or database operation failing, for every N: the failure
// is reported where it belongs, no database path is left empty or half-built, no "new" file
// stays behind, and every installed row is in the upgraded database or still in the
// untouched installed one.
#include "engine/message_style.h"
#include "update_checks.h"

namespace nelvo::robust {
namespace {

std::string injected(const Reference& ref, std::uint64_t n) { return "Injected fault at " + operationText(ref, n); }

// What a failing operation n must leave, from the uninterrupted run's account of which
// operation belongs to which database:
// - databases swapped before n are upgraded; the one at n and those after stay installed;
// - a failure inside the company databases upgrade is reported there (critical icon) and
//   again as the pass's final message, and the pass goes on with its remaining files, so the
//   databases after the company databases are upgraded;
// - a failure elsewhere ends the pass with its description and style 16;
// - a failure in closing the guard handle after a finished swap changes nothing;
// - a failure of the bulk copy of a table is retried row by row, which succeeds here;
// - a failure in keeping a previous file for restore is a warning of a finished update.
struct Expected {
    bool failure = true;
    std::vector<Stage> stages;
    std::vector<Shown> shown;
};

Expected expectedFor(const Installation& inst, const Reference& ref, std::uint64_t n) {
    Expected e;
    // Keeping the previous files for restore never fails the update: it goes through and its
    // final message carries a warning.
    if (ref.inKeeping(n)) {
        e.failure = false;
        e.shown = ref.shown;
        e.shown.back().style = mb::Exclamation;
        for (size_t i = 0; i < inst.databases().size(); ++i)
            e.stages.push_back(inst.databases()[i].skipped ? Stage::Installed : Stage::Upgraded);
        return e;
    }
    const int d = ref.databaseAt(n);
    if ((d >= 0 && n == ref.swapped[d] + 1) || ref.operations[n - 1] == "append-rows") {
        e.failure = false;
        e.shown = ref.shown;
        for (size_t i = 0; i < inst.databases().size(); ++i)
            e.stages.push_back(inst.databases()[i].skipped ? Stage::Installed : Stage::Upgraded);
        return e;
    }
    const bool inCompanies = ref.companiesFrom < n && n <= ref.companiesTo;
    for (size_t i = 0; i < inst.databases().size(); ++i) {
        const DbFile& db = inst.databases()[i];
        bool upgraded = !db.skipped && ref.swapped[i] < n;
        if (inCompanies && !db.company && ref.started[i] >= ref.companiesTo) upgraded = true;
        e.stages.push_back(upgraded ? Stage::Upgraded : Stage::Installed);
    }
    for (size_t k = 0; k < ref.shown.size(); ++k)
        if (ref.shownAt[k] < n) e.shown.push_back(ref.shown[k]);
    if (inCompanies) e.shown.push_back({"system", 16, injected(ref, n)});
    e.shown.push_back({"dialog", 16, injected(ref, n)});
    return e;
}

struct FaultCase {
    const char* name;
    Roles roles;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultAtEveryOperation : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultAtEveryOperation, IsReportedAndLosesNothing) {
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {GetParam().roles, 300, 80});
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");

    int reported = 0;
    int harmless = 0;
    for (std::uint64_t n = 1; n <= ref.count(); ++n) {
        const std::string when = "failing " + operationText(ref, n);
        SCOPED_TRACE(when);
        const Installation work = pristine.copyTo(tmp.path() / "work");
        const DriverRun run = runDriver(work, tmp.path() / "scratch", {{"NELVO_FAULT_AT", std::to_string(n)}});
        expectNoPassword(run, when);
        const Expected e = expectedFor(work, ref, n);
        ASSERT_EQ(run.child.exitCode, e.failure ? 1 : 0) << ::testing::PrintToString(run.child);
        // The failure is told as its operation reported it, within the step's own words.
        const std::vector<Shown> shown = shownBy(run.child.out);
        EXPECT_EQ(shown.size(), e.shown.size()) << ::testing::PrintToString(shown);
        for (size_t k = 0; k < shown.size() && k < e.shown.size(); ++k) {
            EXPECT_EQ(shown[k].box, e.shown[k].box) << ::testing::PrintToString(shown);
            EXPECT_EQ(shown[k].style, e.shown[k].style) << ::testing::PrintToString(shown);
            EXPECT_NE(shown[k].text.find(e.shown[k].text), std::string::npos) << ::testing::PrintToString(shown);
        }
        // After a failure of the company databases, the pass ends with that same failure.
        if (shown.size() >= 2 && shown[shown.size() - 2].style == 16) {
            EXPECT_EQ(shown[shown.size() - 2].text, shown.back().text);
        }

        const std::vector<DbState> now = statesOf(work);
        EXPECT_EQ(expectWholeDatabases(work, ref, now, when), e.stages);
        for (size_t i = 0; i < work.databases().size(); ++i) {
            // Only a stale file of an earlier update may remain, beside a database not reached.
            const bool stale = e.stages[i] == Stage::Installed && ref.before[i].newFile;
            EXPECT_TRUE(!now[i].newFile || stale) << work.databases()[i].newPath << " left behind";
        }
        EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{});
        (e.failure ? reported : harmless)++;
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ figures  ] " << GetParam().name << ": " << ref.count() << " faults injected, " << reported
              << " reported, " << harmless << " without effect" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Roles, FaultAtEveryOperation,
                         ::testing::Values(FaultCase{"StagedStructure", Roles::Staged},
                                           FaultCase{"SettingsStructure", Roles::Settings}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::robust
