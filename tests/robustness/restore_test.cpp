// Putting the previous release back after whole updates, on real prefixes and SQLite files:
// the program and every database byte for byte as before the update, files the user changed
// since named and spared unless forced, a restore killed at every file operation finished by
// the next run, and two updates undone by two restores.

#include <algorithm>
#include <fstream>

#include "engine/message_style.h"

#include "temp_prefix.h"
#include "update_checks.h"

namespace nelvo::robust {
namespace {

// The restore's last message when it succeeds, compared in full: "the previous version was
// restored successfully". kResuming is the first message of a run that finishes an interrupted
// restore.
const char* const kRestored = "הגרסה הקודמת שוחזרה בהצלחה";
const char* const kResuming = "שחזור קודם נקטע באמצע ויושלם כעת";

// Binary mode writes the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the file is complete before a child process reads it.
void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of the program and of every database, by Windows path.
std::map<std::string, std::uint64_t> productBytes(const Installation& inst) {
    // Skipped databases are included, so a run that touched one would be noticed. The "old" and
    // "new" files beside the databases are left out, because an update and a restore change those
    // on purpose.
    std::map<std::string, std::uint64_t> bytes;
    for (const DbFile& d : inst.databases()) bytes[d.path] = bytesDigest(inst.native(d.path));
    // The program is keyed by its bare name, unlike the databases, which are keyed by their full
    // Windows path. The last test relies on this key.
    bytes["inv.exe"] = bytesDigest(inst.native(std::string(kInstallFolder) + "inv.exe"));
    return bytes;
}

// Compares databases by their tables and rows instead of their bytes, and leaves the program out.
std::map<std::string, Content> productContents(const Installation& inst) {
    std::map<std::string, Content> contents;
    for (const DbFile& d : inst.databases()) contents[d.path] = contentOf(inst.native(d.path));
    return contents;
}

// Runs the driver's restore command as a child process, so that it can be killed without ending
// the test. Nothing is checked here; the caller judges the exit code, signal and messages.
ChildRun runRestore(const Installation& inst, const fs::path& scratch, const std::vector<std::string>& options = {},
                    const std::map<std::string, std::string>& extraEnv = {}) {
    fs::create_directories(scratch);
    std::map<std::string, std::string> env = test::cleanEnvironment(scratch);
    env["WINEPREFIX"] = inst.root().string();
    env["NELVO_INVOICES_PASSWORD"] = kPassword;
    // Applied after the settings above, so a test can add variables such as NELVO_KILL_AT or
    // override a default.
    for (const auto& [k, v] : extraEnv) env[k] = v;
    std::vector<std::string> argv = {driverProgram(), "restore", kInstallFolder};
    argv.insert(argv.end(), options.begin(), options.end());
    return runChild(argv, env, scratch, 120);
}

// Gives an empty string when the run showed nothing, so a comparison fails with a readable message
// instead of calling back() on an empty vector.
std::string lastMessage(const ChildRun& run) {
    const std::vector<Shown> shown = shownBy(run.out);
    return shown.empty() ? std::string() : shown.back().text;
}

// GoogleTest builds a new fixture for each test, so folder names such as "prefix" can be reused
// from one test to the next.
class RestoreTest : public ::testing::Test {
protected:
    TempFolder temp;
};

TEST_F(RestoreTest, AfterAFullUpdateEveryFileIsBackByteForByte) {
    for (const Roles roles : {Roles::Staged, Roles::Settings}) {
        SCOPED_TRACE(roles == Roles::Staged ? "NelvoNet's roles" : "NelvoDisk's roles");
        const Installation inst(temp.path() / "prefix", {roles, 60, 20});
        const auto before = productBytes(inst);
        const DriverRun update = runDriver(inst, temp.path() / "update");
        ASSERT_EQ(update.child.exitCode, 0) << ::testing::PrintToString(update.child);
        const auto updated = productBytes(inst);
        // Without this check, an update that did nothing would let the comparison with before
        // succeed after the restore.
        for (const DbFile& d : inst.databases())
            if (!d.skipped) EXPECT_NE(updated.at(d.path), before.at(d.path)) << d.path << " was not upgraded";

        const ChildRun restore = runRestore(inst, temp.path() / "restore");
        ASSERT_EQ(restore.exitCode, 0) << ::testing::PrintToString(restore);
        EXPECT_EQ(lastMessage(restore), kRestored);
        EXPECT_EQ(productBytes(inst), before);
        // Each database's file of the release undone is beside it, whole, so the restore can be undone too.
        for (const DbFile& d : inst.databases()) {
            if (d.skipped) continue;
            // The restore swaps the two files: before it, the old path held the installed
            // database; after it, the old path holds the upgraded one, byte for byte.
            EXPECT_EQ(bytesDigest(inst.native(d.oldPath)), updated.at(d.path)) << d.oldPath;
            EXPECT_FALSE(fs::exists(inst.native(d.newPath))) << d.newPath;
        }
        EXPECT_TRUE(leftoverTemporaries(inst.root()).empty());
        // Nothing is left to put back: a second restore says so and changes nothing.
        const ChildRun again = runRestore(inst, temp.path() / "again");
        // The first restore used up what the update had kept, so this one exits with 1 and the
        // message that there is no previous update to restore.
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_NE(lastMessage(again).find("אין עדכון קודם שאפשר לשחזר"), std::string::npos) << lastMessage(again);
        EXPECT_EQ(productBytes(inst), before);
    }
}

TEST_F(RestoreTest, ADatabaseChangedSinceTheUpdateIsNamedAndSparedUnlessForced) {
    const Installation inst(temp.path() / "prefix", {Roles::Staged, 40, 10});
    const auto before = productBytes(inst);
    ASSERT_EQ(runDriver(inst, temp.path() / "update").child.exitCode, 0);
    // The loop has no break, so this ends at the last company that is not skipped. The pointer is
    // used after the loop, so databases() must return a reference to a list that stays in place.
    const DbFile* company = nullptr;
    for (const DbFile& d : inst.databases())
        if (d.company && !d.skipped) company = &d;
    ASSERT_NE(company, nullptr);
    // The row is added after the update, so it exists in the upgraded file alone; putting the
    // previous file back would take it out of the company's current database.
    test::execSql(inst.native(company->path), "INSERT INTO Customers(CustomerId, Name) VALUES(987654321, 'לקוח חדש');");
    const auto changed = productBytes(inst);
    const Content userRows = contentOf(inst.native(company->path));

    const ChildRun refused = runRestore(inst, temp.path() / "refused");
    EXPECT_EQ(refused.exitCode, 1);
    const std::string text = lastMessage(refused);
    // rfind with position 0 matches at the start or not at all, so this tests that the message
    // begins with "the restore was not carried out".
    EXPECT_EQ(text.rfind("השחזור לא בוצע", 0), 0u) << text;
    EXPECT_NE(text.find(company->path), std::string::npos) << text;
    EXPECT_NE(text.find("--force"), std::string::npos) << text;
    EXPECT_EQ(productBytes(inst), changed) << "a refused restore changed a file";

    // The option is passed as the bare word "force", while the message shown to the user names it
    // as --force.
    const ChildRun forced = runRestore(inst, temp.path() / "forced", {"force"});
    ASSERT_EQ(forced.exitCode, 0) << ::testing::PrintToString(forced);
    EXPECT_EQ(productBytes(inst), before);
    // The user's new row is not lost: it is in the file kept beside the database.
    EXPECT_EQ(contentOf(inst.native(company->oldPath)), userRows);
}

// The update is made once in pristine, and each round restores a fresh copy of it. The snapshots
// taken before and after that update say what the current and the "old" files must hold in the
// end.
TEST_F(RestoreTest, KilledAtEveryFileOperationTheNextRunFinishesIt) {
    const Installation pristine(temp.path() / "pristine", {Roles::Staged, 30, 8});
    const auto before = productBytes(pristine);
    const auto contentsBefore = productContents(pristine);
    ASSERT_EQ(runDriver(pristine, temp.path() / "update").child.exitCode, 0);
    const auto updatedContents = productContents(pristine);

    // The uninterrupted restore, counted.
    const Installation reference = pristine.copyTo(temp.path() / "reference");
    // The driver writes one line for each operation to this file, so the number of lines is the
    // number of points at which a restore can be killed.
    const fs::path traceFile = temp.path() / "trace";
    const ChildRun whole = runRestore(reference, temp.path() / "whole", {}, {{"NELVO_TRACE_OPS", traceFile.string()}});
    ASSERT_EQ(whole.exitCode, 0) << ::testing::PrintToString(whole);
    ASSERT_EQ(productBytes(reference), before);
    std::uint64_t count = 0;
    {
        std::ifstream trace(traceFile);
        for (std::string line; std::getline(trace, line);) ++count;
    }
    // A missing or empty trace would give 0 and the loop below would pass without killing
    // anything.
    ASSERT_GT(count, 10u);

    int killed = 0;
    // Operations are numbered from 1, so count itself is included: with 12 operations, k runs from
    // 1 to 12.
    for (std::uint64_t k = 1; k <= count; ++k) {
        SCOPED_TRACE("killed at operation " + std::to_string(k));
        const Installation work = pristine.copyTo(temp.path() / "work");
        const ChildRun cut = runRestore(work, temp.path() / "cut", {}, {{"NELVO_KILL_AT", std::to_string(k)}});
        if (cut.signal != 0) ++killed;
        const ChildRun rerun = runRestore(work, temp.path() / "rerun");
        // A restore run after a completed one exits with 1, as the first test shows. The rerun
        // must exit with 0 for every k, so even a kill at the last operation has to leave
        // something to finish.
        ASSERT_EQ(rerun.exitCode, 0) << ::testing::PrintToString(cut) << ::testing::PrintToString(rerun);
        EXPECT_EQ(lastMessage(rerun), kRestored);
        if (cut.signal != 0 && fs::exists(work.native(std::string(kInstallFolder) + "Nelvo.restore")) &&
            shownBy(rerun.out).size() > 1)
            EXPECT_EQ(shownBy(rerun.out).front().text, kResuming);
        EXPECT_EQ(productBytes(work), before);
        // 0 rows lost: every row of the release undone is in the file kept beside each database.
        for (const DbFile& d : work.databases()) {
            EXPECT_EQ(contentOf(work.native(d.path)), contentsBefore.at(d.path)) << d.path;
            // The kept file is compared by its rows, not its bytes, with the upgraded database as
            // it was before the restore began.
            if (!d.skipped) EXPECT_EQ(contentOf(work.native(d.oldPath)), updatedContents.at(d.path)) << d.oldPath;
            EXPECT_FALSE(fs::exists(work.native(d.newPath))) << d.newPath;
        }
        EXPECT_TRUE(leftoverTemporaries(work.root()).empty());
    }
    // The loop does not demand a kill in each round, so this makes sure that the kills took place
    // at all.
    EXPECT_GT(killed, 0);
}

TEST_F(RestoreTest, TwoUpdatesUndoneByTwoRestoresBringBackTheTableTheFirstDropped) {
    const Installation inst(temp.path() / "prefix", {Roles::Staged, 40, 10});
    const std::string update = std::string(kUpdateFolder) + "\\";
    const auto before = productBytes(inst);
    const auto contentsBefore = productContents(inst);
    const std::string templatePath = std::string(kInstallFolder) + "INVOICES.MDB";
    ASSERT_TRUE(contentsBefore.at(templatePath).tables.count("Invoices"));
    // The table must start with rows, or its return after the two restores would not show that
    // data came back.
    ASSERT_GT(contentsBefore.at(templatePath).tables.at("Invoices").rows, 0);

    // The first update drops the invoices table; the second adds a column to the receipts.
    test::execSql(inst.native(update + "INVOICES.MDB"), "DROP TABLE Invoices;");
    ASSERT_EQ(runDriver(inst, temp.path() / "first").child.exitCode, 0);
    const auto afterFirst = productBytes(inst);
    EXPECT_FALSE(contentOf(inst.native(templatePath)).tables.count("Invoices"));

    // The delivered template already lacks Invoices from the first step, so the second update
    // differs from the first by this column and the program below.
    test::execSql(inst.native(update + "INVOICES.MDB"), "ALTER TABLE Receipts ADD COLUMN Note TEXT;");
    // The new text is as long as "new program 7.3\n", 16 bytes, so the digest tells the two
    // programs apart where the size would not.
    writeFile(inst.native(update + "INV.EXE"), "new program 7.4\n");
    const DriverRun second = runDriver(inst, temp.path() / "second");
    ASSERT_EQ(second.child.exitCode, 0) << ::testing::PrintToString(second.child);
    EXPECT_NE(productBytes(inst), afterFirst);

    // Restores go backwards one update at a time: this one must stop at the state after the first
    // update, where Invoices is still gone, and the next one brings the table back.
    ASSERT_EQ(runRestore(inst, temp.path() / "undo-second").exitCode, 0);
    EXPECT_EQ(productBytes(inst), afterFirst);
    const ChildRun undoFirst = runRestore(inst, temp.path() / "undo-first");
    ASSERT_EQ(undoFirst.exitCode, 0) << ::testing::PrintToString(undoFirst);
    EXPECT_EQ(productBytes(inst), before);
    EXPECT_EQ(productContents(inst), contentsBefore);
    EXPECT_EQ(contentOf(inst.native(templatePath)).tables.at("Invoices"),
              contentsBefore.at(templatePath).tables.at("Invoices"));
}

TEST_F(RestoreTest, KeepUpdatesBoundsTheUpdatesThatCanBeUndone) {
    const Installation inst(temp.path() / "prefix", {Roles::Staged, 20, 5});
    const std::string update = std::string(kUpdateFolder) + "\\";
    // With a limit of 1, the second update has to discard what the first one kept. Undoing the
    // second still works; undoing the first is then refused and changes nothing.
    const std::map<std::string, std::string> keepOne = {{"NELVO_DRIVER_KEEP", "1"}};
    ASSERT_EQ(runDriver(inst, temp.path() / "first", keepOne).child.exitCode, 0);
    const auto afterFirst = productBytes(inst);
    writeFile(inst.native(update + "INV.EXE"), "new program 7.4\n");
    test::execSql(inst.native(update + "INVOICES.MDB"), "ALTER TABLE Receipts ADD COLUMN Note TEXT;");
    ASSERT_EQ(runDriver(inst, temp.path() / "second", keepOne).child.exitCode, 0);
    size_t kept = 0;
    // Each update that can still be undone has a folder of its own here, so the folders are
    // counted and loose files are not.
    for (const auto& e : fs::directory_iterator(inst.native(std::string(kInstallFolder) + "Nelvo.releases")))
        kept += e.is_directory() ? 1 : 0;
    EXPECT_EQ(kept, 1u);
    ASSERT_EQ(runRestore(inst, temp.path() / "undo-second").exitCode, 0);
    EXPECT_EQ(productBytes(inst), afterFirst);
    const ChildRun none = runRestore(inst, temp.path() / "undo-first");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(productBytes(inst), afterFirst);
}

// What an update keeps is a second name of the files it replaced, not a copy: no time, no room.
TEST_F(RestoreTest, TheUpdateKeepsEachPreviousFileAsASecondNameOfItsOldFile) {
    const Installation inst(temp.path() / "prefix", {Roles::Staged, 20, 5});
    ASSERT_EQ(runDriver(inst, temp.path() / "update").child.exitCode, 0);
    std::vector<fs::path> kept;
    // Nelvo.generation lies among the kept files but is not one of the files the update replaced,
    // so it would upset the count at the end.
    for (const auto& e : fs::recursive_directory_iterator(inst.native(std::string(kInstallFolder) + "Nelvo.releases")))
        if (e.is_regular_file() && e.path().filename() != "Nelvo.generation") kept.push_back(e.path());
    size_t databases = 0;
    for (const DbFile& d : inst.databases()) {
        if (d.skipped) continue;
        ++databases;
        const fs::path old = inst.native(d.oldPath);
        // fs::equivalent asks whether two paths lead to the same file on disk, so a copy with
        // identical bytes would fail here.
        EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [&](const fs::path& k) { return fs::equivalent(k, old); }))
            << d.oldPath << " has no second name among the kept files";
    }
    // The count also rules out extra files: with three upgraded databases, exactly four files may
    // be kept.
    EXPECT_EQ(kept.size(), databases + 1) << "every database and the program";
}

// A previous file the update could not keep is a warning of a finished update; the restore then
// says the kept files are incomplete, refuses, and with --force puts back the rest.
TEST_F(RestoreTest, AFileTheUpdateCouldNotKeepMakesTheRestoreSayItIsIncomplete) {
    const Installation pristine(temp.path() / "pristine", {Roles::Staged, 20, 5});
    const Reference ref = referenceRun(pristine, temp.path() / "reference", temp.path() / "scratch");
    // The first "link" operation of the uninterrupted run is the first attempt to give a previous
    // file its second name.
    const auto link = std::find(ref.operations.begin(), ref.operations.end(), "link");
    ASSERT_NE(link, ref.operations.end());
    // The list is indexed from 0 but NELVO_FAULT_AT counts from 1: a link at index 41 is operation
    // 42. The number fits the run below because both runs start from the same files with the same
    // settings.
    const std::uint64_t n = static_cast<std::uint64_t>(link - ref.operations.begin()) + 1;

    const Installation inst = pristine.copyTo(temp.path() / "work");
    const auto before = productBytes(inst);
    const DriverRun update = runDriver(inst, temp.path() / "update", {{"NELVO_FAULT_AT", std::to_string(n)}});
    ASSERT_EQ(update.child.exitCode, 0) << ::testing::PrintToString(update.child);
    const std::vector<Shown> shown = shownBy(update.child.out);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().style, mb::Exclamation);
    EXPECT_EQ(shown.back().text.rfind("עדכון בוצע בהצלחה", 0), 0u) << shown.back().text;
    EXPECT_EQ(statesOf(inst).size(), inst.databases().size());
    const auto updated = productBytes(inst);
    // Which file was not kept is read from the warning. The program is assumed until a database
    // path is found in the text, and the check after the loop confirms that assumption.
    std::string missed = "inv.exe";
    for (const DbFile& d : inst.databases())
        if (shown.back().text.find(d.path) != std::string::npos) missed = d.path;
    if (missed == "inv.exe") ASSERT_NE(shown.back().text.find("INV.EXE"), std::string::npos) << shown.back().text;

    const ChildRun refused = runRestore(inst, temp.path() / "refused");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(lastMessage(refused).rfind("השחזור לא בוצע", 0), 0u) << lastMessage(refused);
    EXPECT_NE(lastMessage(refused).find(missed == "inv.exe" ? "INV.EXE" : missed), std::string::npos)
        << lastMessage(refused);
    EXPECT_EQ(productBytes(inst), updated) << "a refused restore changed a file";

    const ChildRun forced = runRestore(inst, temp.path() / "forced", {"force"});
    ASSERT_EQ(forced.exitCode, 0) << ::testing::PrintToString(forced);
    const auto now = productBytes(inst);
    // The forced restore puts back what was kept, and the missed file stays as the update left it.
    // A skipped database passes as well, since its bytes were the same before and after the
    // update.
    for (const auto& [path, bytes] : now) EXPECT_EQ(bytes, path == missed ? updated.at(path) : before.at(path)) << path;
}

}  // namespace
}  // namespace nelvo::robust
