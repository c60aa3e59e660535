// NelvoDisk --silent against broken, locked, read-only and strange input, and a disk too
// small for an upgrade: a clear message, exit status 1 where the update cannot be done, the
// password nowhere in the output or the log, and nothing lost.
#include <sqlite3.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "platform/profile.h"
#include "small_disk.h"
#include "update_checks.h"

namespace nelvo::robust {
namespace {

// ---- running NelvoDisk ---------------------------------------------------------------

struct DiskRun {
    ChildRun child;
    std::vector<SilentLine> lines;
    // Filled by silentLines beside the parsed lines; BadInputTest requires it to be empty.
    std::vector<std::string> others;
    std::string log;
};

void PrintTo(const DiskRun& r, std::ostream* os) {
    PrintTo(r.child, os);
    *os << "--- Nelvo.log\n" << r.log;
}

// The package does nothing: the update's files already lie in its folder.
void addPackage(const Installation& inst) {
    const fs::path package = inst.native(std::string(kUpdateFolder) + "\\Files.exe");
    std::ofstream(package, std::ios::binary) << "#!/bin/sh\nexit 0\n";
    // A new file gets no execute permission from ofstream, and the script needs it to be started
    // as a program. The call replaces the whole mode, giving 0755.
    fs::permissions(package, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Runs the program once against the given installation and gathers all that the checks look at.
// The password travels in nelvo.ini, not on the command line, and the file is truncated for each
// run so that no earlier case's password stays in it.
DiskRun runDisk(const Installation& inst, const fs::path& scratch, const std::string& password) {
    std::ofstream(scratch / "nelvo.ini", std::ios::binary | std::ios::trunc)
        << "[Nelvo]\nInvoicesPassword=" << password << "\n";
    std::map<std::string, std::string> env = cleanEnvironment(scratch);
    env["WINEPREFIX"] = inst.root().string();
    env["NELVO_CONFIG"] = (scratch / "nelvo.ini").string();
    DiskRun run;
    run.child = runChild({diskProgram(), "--silent"}, env, scratch, 120);
    run.lines = silentLines(run.child.out, run.others);
    // Read only after runChild has returned, so the text includes what the program logged up to
    // its end.
    run.log = fileBytes(inst.native(std::string(kInstallFolder) + "Nelvo.log"));
    return run;
}

// Looks for the secret as plain bytes in all three places where the run leaves text. The secret
// must not be empty, because find matches an empty string at position 0.
void expectNoSecret(const DiskRun& run, const std::string& secret) {
    EXPECT_EQ(run.child.out.find(secret), std::string::npos) << "standard output holds the password";
    EXPECT_EQ(run.child.err.find(secret), std::string::npos) << "standard error holds the password";
    EXPECT_EQ(run.log.find(secret), std::string::npos) << "Nelvo.log holds the password";
}

// ---- spoiling an installation --------------------------------------------------------

// Whatever a case holds while NelvoDisk runs (a lock, a mount).
using Held = std::shared_ptr<void>;

// What a case's spoil function works on: it damages the files of inst at once, may change the
// password that the run will use, and may leave an action in holdDuringRun for the test to carry
// out just before the program starts.
struct Spoil {
    Installation& inst;
    std::string password = kPassword;
    // Taken after the files are read for the comparison: closing any descriptor of a file
    // drops this process's POSIX locks on it.
    std::function<Held()> holdDuringRun{};

    fs::path at(std::string_view windows) const { return inst.native(windows); }
    std::string install(std::string_view name) const { return std::string(kInstallFolder) + std::string(name); }
    std::string update(std::string_view name) const { return std::string(kUpdateFolder) + "\\" + std::string(name); }
    void write(std::string_view windows, std::string_view bytes) const {
        std::ofstream out(at(windows), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A file in the update folder whose name is taken as it stands (it may hold a backslash).
    void updateFileNamed(const std::string& name, std::string_view bytes) const {
        // The name is joined after the folder has been translated, so native never sees its
        // backslashes. On POSIX a backslash is an ordinary character, and the result is one file
        // directly in the update folder.
        std::ofstream out(at(kUpdateFolder) / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void truncateHalf(std::string_view windows) const { fs::resize_file(at(windows), fs::file_size(at(windows)) / 2); }
    // Overwrites a b-tree page in the middle of the file.
    void scribble(std::string_view windows) const {
        // Opening for both reading and writing keeps the existing content; opening for output
        // alone would empty the file.
        std::fstream f(at(windows), std::ios::binary | std::ios::in | std::ios::out);
        const auto size = static_cast<std::streamoff>(fs::file_size(at(windows)));
        // The integer division rounds the middle down to a multiple of 4096. For a file of 100000
        // bytes, half is 50000, which holds 12 whole blocks, so writing starts at 49152. A file
        // under 8192 bytes would be overwritten from its start, header included.
        f.seekp((size / 2) / 4096 * 4096);
        const std::string junk(4096, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    void readOnly(std::string_view windows) const {
        // Applied to a folder, this stops files being created, renamed or deleted in it, while
        // existing files keep their own permissions.
        fs::permissions(at(windows), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Another program's connection that holds `sql` open (a lock) while NelvoDisk runs.
    Held lock(std::string_view windows, const char* sql) {
        // Only stores the action: the connection is opened when the test calls holdDuringRun, and
        // the Held returned here is empty. The lambda copies the path but keeps just the pointer
        // to sql, so the text must outlive this call, as the string literals in the table do.
        const fs::path file = at(windows);
        holdDuringRun = [file, sql] {
            sqlite3* db = nullptr;
            if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
                throw std::runtime_error("cannot lock " + file.string());
            // Dropping the last Held closes the connection, and SQLite then rolls back the open
            // transaction. A DELETE made under the lock therefore never reaches the database for
            // good.
            return Held(db, [](void* p) { sqlite3_close_v2(static_cast<sqlite3*>(p)); });
        };
        return Held();
    }
    void defsBytes(std::string_view bytes) const { write(kDefsFile, bytes); }
    // Gives the text before encoding: a case that edits it has to pass it through encodeCodePage
    // before defsBytes, as the cases below do unless the wrong encoding is their point.
    std::string defs() const { return inst.defsText(); }
};

// What a case must show: the exit status, the final message (its style and fragments of its
// text), the databases that must stay exactly as they were, files that must be copied, and
// which box says it (a refusal found before the version question is a system message).
struct BadInput {
    const char* name;
    std::function<Held(Spoil&)> spoil;
    // In the table, status 0 goes with final style 64 and status 1 with 16.
    int exitCode;
    int finalStyle;
    // Each fragment must occur somewhere in the last message; an empty list leaves its text open
    // apart from the length limit.
    std::vector<std::string> finalSays;
    // Labels of databases that must match byte for byte. One that is not listed may be either
    // untouched or fully upgraded, since a run can fail after finishing some of them.
    std::vector<std::string> kept;
    // Bare file names, compared between the update folder and the install folder after the run.
    std::vector<std::string> copied = {};
    const char* finalBox = "dialog";
};
// Makes GoogleTest print the case's name instead of the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

constexpr const char* kDone = "עדכון בוצע בהצלחה";

// 251 + 4 = 255 characters, the longest name common Linux file systems take, so nothing could be
// appended to it for a temporary copy. It must be defined ahead of kBadInputs, which copies it
// during initialisation.
const std::string kLongName = std::string(251, 'n') + ".txt";

const BadInput kBadInputs[] = {
    {"Clean", [](Spoil&) { return Held(); }, 0, 64, {kDone}, {}},
    {"TemplateTruncated",
     [](Spoil& s) {
         s.truncateHalf(s.install("INVOICES.MDB"));
         return Held();
     },
     1,
     16,
     {"INVOICES.MDB"},
     {"template"}},
    {"TemplateCorrupt",
     [](Spoil& s) {
         s.scribble(s.install("INVOICES.MDB"));
         return Held();
     },
     1,
     16,
     {"INVOICES.MDB"},
     {"template"}},
    {"TemplateNotADatabase",
     [](Spoil& s) {
         s.write(s.install("INVOICES.MDB"), "Invoices of 2023, see the binder\n");
         return Held();
     },
     1,
     16,
     {"INVOICES.MDB"},
     {"template"}},
    {"DeliveredStructureTruncated",
     [](Spoil& s) {
         // The damage is in the update's own file, so the template and all the companies must stay
         // as they were, not just one database.
         s.truncateHalf(s.update("INVOICES.MDB"));
         return Held();
     },
     // Named as the verified copy that the update applies.
     1,
     16,
     {"\\INVOICES.MDB", "cannot be opened"},
     {"template", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"CompanyTruncated",
     [](Spoil& s) {
         s.truncateHalf("C:\\חברות\\בטא\\INVOICES.MDB");
         return Held();
     },
     1,
     16,
     {"בטא"},
     {"Beta Ltd"}},
    {"CompanyNotADatabase",
     [](Spoil& s) {
         // Zero bytes rather than an empty file, because SQLite accepts a file of length 0 as a
         // new, empty database.
         s.write("D:\\Delta\\Invoices.mdb", std::string(5000, '\0'));
         return Held();
     },
     1,
     16,
     {"Invoices.mdb"},
     {"Delta"}},
    {"WrongPassword",
     [](Spoil& s) {
         s.password = "Wr#2";
         return Held();
     },
     1,
     16,
     {"Not a valid password."},
     {"template", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"TemplateLockedByAWriter",
     [](Spoil& s) { return s.lock(s.install("INVOICES.MDB"), "BEGIN EXCLUSIVE"); },
     1,
     16,
     {"INVOICES.MDB"},
     {"template"}},
    {"CompanyInTheMiddleOfAWrite",
     [](Spoil& s) { return s.lock("C:\\Companies\\Alpha\\INVOICES.MDB", "BEGIN IMMEDIATE; DELETE FROM Journal"); },
     1,
     16,
     {"INVOICES.MDB"},
     {"אלפא בעמ"}},
    {"DestinationFolderReadOnly",
     [](Spoil& s) {
         // The files inside stay writable themselves; what fails is making a new file beside them.
         s.readOnly(kInstallFolder);
         return Held();
     },
     1,
     16,
     {"Permission denied"},
     {"template", "users", "lookup"}},
    {"DestinationDatabaseReadOnly",
     [](Spoil& s) {
         s.readOnly(s.install("USERS.MDB"));
         return Held();
     },
     1,
     16,
     {"USERS.MDB"},
     {"users"}},
    {"DestinationFileReadOnly",
     [](Spoil& s) {
         s.readOnly(s.install("readme.txt"));
         return Held();
     },
     1,
     16,
     {"readme.txt"},
     {}},
    {"DefsBinaryJunk",
     [](Spoil& s) {
         // The fixed seed gives the same junk on every run, so a failure can be repeated.
         std::mt19937 random(7);
         std::string junk(4096, '\0');
         for (char& c : junk) c = static_cast<char>(random());
         s.defsBytes(junk);
         return Held();
     },
     1,
     16,
     {"defs.ini"},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"DefsWithoutSections",
     [](Spoil& s) {
         std::string text = s.defs();
         // Removes only the headers, so the keys stay but belong to no section. All three headers
         // must be present, since erase throws when find returns npos.
         for (const char* section : {"[Common]", "[company names]", "[company paths]"})
             text.erase(text.find(section), std::string(section).size());
         s.defsBytes(platform::encodeCodePage(text, "WINDOWS-1255"));
         return Held();
     },
     1,
     16,
     {"defs.ini"},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"DefsWithAOneMegabyteLineBeforeItsSections",
     [](Spoil& s) {
         // The long line, 1048576 characters, stands before the first section and must be passed
         // over: this case expects a normal update.
         s.defsBytes(std::string(1 << 20, 'x') + "\r\n" + platform::encodeCodePage(s.defs(), "WINDOWS-1255"));
         return Held();
     },
     0,
     64,
     {kDone},
     {}},
    {"DefsWithAOneMegabyteTemplatePath",
     [](Spoil& s) {
         std::string text = s.defs();
         const std::string key = "template=";
         // Goes in straight after "template=", so the old path becomes the tail of a path over a
         // megabyte long. No fragment is asked for, but the limit of 1000 bytes on the message
         // means that the path cannot be printed in full.
         text.insert(text.find(key) + key.size(), "C:\\" + std::string(1 << 20, 'p') + "\\");
         s.defsBytes(platform::encodeCodePage(text, "WINDOWS-1255"));
         return Held();
     },
     1,
     16,
     {},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"DefsRepeatsASectionWithoutTheTemplate",
     [](Spoil& s) {
         // The added section comes first and has no template, and the update must refuse. With the
         // next case, where the addition comes last and the update succeeds, this pins down that
         // the first section of a name counts.
         s.defsBytes(
             platform::encodeCodePage("[Common]\r\nusers=C:\\elsewhere\\USERS.MDB\r\n" + s.defs(), "WINDOWS-1255"));
         return Held();
     },
     1,
     16,
     {"defs.ini"},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"}},
    {"DefsRepeatsASectionAfterIt",
     [](Spoil& s) {
         s.defsBytes(platform::encodeCodePage(s.defs() + "[Common]\r\ntemplate=C:\\elsewhere\\INVOICES.MDB\r\n",
                                              "WINDOWS-1255"));
         return Held();
     },
     0,
     64,
     {kDone},
     {}},
    {"DefsInUtf8",
     [](Spoil& s) {
         // Written without encoding, so the Hebrew letters are UTF-8 bytes where the other cases
         // store WINDOWS-1255. Beta Ltd lies in a folder with a Hebrew name, so its path no longer
         // matches and its database must stay untouched.
         s.defsBytes(s.defs());
         return Held();
     },
     1,
     16,
     {"INVOICES.MDB"},
     {"Beta Ltd"}},
    {"UpdateFileNameWithABackslash",
     [](Spoil& s) {
         s.updateFileNamed("docs\\evil.txt", "x");
         return Held();
     },
     1,
     16,
     {"docs\\evil.txt"},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"},
     {},
     "system"},
    {"UpdateFileNameClimbingOut",
     [](Spoil& s) {
         // A single file in the update folder, but read as a Windows path its name climbs two
         // folders and points at defs.ini. The refusal must come before any database changes, so
         // all of them are listed as kept.
         s.updateFileNamed("..\\..\\windows\\defs.ini", "x");
         return Held();
     },
     1,
     16,
     {"..\\..\\windows\\defs.ini"},
     {"template", "users", "lookup", "אלפא בעמ", "Beta Ltd", "Delta"},
     {},
     "system"},
    {"UpdateFileNameOf255Characters",
     [](Spoil& s) {
         s.updateFileNamed(kLongName, "long");
         return Held();
     },
     0,
     64,
     {kDone},
     {},
     {kLongName}},
    {"UpdateFileNameInHebrew",
     [](Spoil& s) {
         s.updateFileNamed("מסמך עדכון.txt", "עברית");
         return Held();
     },
     0,
     64,
     {kDone},
     {},
     {"מסמך עדכון.txt"}},
};

// The installation and the reference result are made once for the suite; each test spoils its own
// copy, so no case sees the damage of another.
class BadInputTest : public ::testing::TestWithParam<BadInput> {
protected:
    static void SetUpTestSuite() {
        tmp_ = new TempFolder;
        pristine_ = new Installation(tmp_->path() / "pristine", {Roles::Settings, 300, 80});
        // Must precede the reference run and the copies, which all take the package from here.
        addPackage(*pristine_);
        reference_ = new Reference(referenceRun(*pristine_, tmp_->path() / "reference", tmp_->path() / "scratch"));
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation: the folders of the other two lie inside tmp_,
        // which goes last.
        delete reference_;
        delete pristine_;
        delete tmp_;
    }
    static TempFolder* tmp_;
    static Installation* pristine_;
    static Reference* reference_;
};
TempFolder* BadInputTest::tmp_ = nullptr;
Installation* BadInputTest::pristine_ = nullptr;
Reference* BadInputTest::reference_ = nullptr;

TEST_P(BadInputTest, GivesAClearMessageAndLosesNothing) {
    if (diskProgram().empty()) GTEST_SKIP() << "NelvoDisk is not built";
    const BadInput& c = GetParam();
    Installation work = pristine_->copyTo(tmp_->path() / "work");
    Spoil spoil{work};
    std::vector<std::string> before;
    // Runs before the files are read, so "before" holds the spoiled bytes: a truncated database
    // counts as untouched when it is still truncated in the same way.
    Held held = c.spoil(spoil);
    for (const DbFile& d : work.databases()) before.push_back(fileBytes(work.native(d.path)));
    const std::vector<DbState> statesBefore = statesOf(work);
    if (spoil.holdDuringRun) held = spoil.holdDuringRun();

    const DiskRun run = runDisk(work, tmp_->path() / "scratch", spoil.password);
    // Releases the lock before statesOf opens the databases again, or the test would meet its own
    // lock.
    held.reset();
    expectNoSecret(run, kPassword);
    // Differs from the check above only when a case changed the password: a wrong password must
    // not be shown either.
    expectNoSecret(run, spoil.password);
    ASSERT_FALSE(run.child.timedOut) << ::testing::PrintToString(run);
    EXPECT_EQ(run.child.exitCode, c.exitCode) << ::testing::PrintToString(run);
    EXPECT_TRUE(run.others.empty()) << ::testing::PrintToString(run);
    // Stops here if there is no message, because back() on an empty vector is undefined.
    ASSERT_FALSE(run.lines.empty()) << ::testing::PrintToString(run);
    const SilentLine& last = run.lines.back();
    EXPECT_EQ(last.box, c.finalBox);
    EXPECT_EQ(last.style, c.finalStyle) << last.text;
    for (const std::string& says : c.finalSays) EXPECT_NE(last.text.find(says), std::string::npos) << last.text;
    // A message to read, not a dump.
    EXPECT_LT(last.text.size(), 1000u) << last.text.substr(0, 300);
    std::cout << "[ message  ] " << c.name << ": " << last.text.substr(0, 300) << std::endl;

    const std::vector<DbState> now = statesOf(work);
    for (size_t i = 0; i < work.databases().size(); ++i) {
        const DbFile& d = work.databases()[i];
        SCOPED_TRACE(d.label + " at " + d.path);
        const bool untouched = fileBytes(work.native(d.path)) == before[i];
        // A database marked as skipped must stay untouched in every case, whether or not the case
        // lists it.
        const bool mustKeep = std::find(c.kept.begin(), c.kept.end(), d.label) != c.kept.end() || d.skipped;
        if (mustKeep) {
            EXPECT_TRUE(untouched) << "changed";
        }
        // Allows no state between untouched and fully upgraded: a changed database must hold the
        // reference rows, and its former bytes must lie at oldPath.
        if (!untouched) {
            // Upgraded: exactly the rows of an undisturbed update, the installed file kept.
            EXPECT_EQ(now[i].at, reference_->after[i].at);
            EXPECT_EQ(fileBytes(work.native(d.oldPath)), before[i]) << "the previous file is not at " << d.oldPath;
        }
        // A file at newPath is accepted only if it was there before the run and the database did
        // not change; otherwise it is an unfinished copy.
        EXPECT_TRUE(!now[i].newFile || (statesBefore[i].newFile && untouched)) << d.newPath << " left behind";
    }
    EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{});
    for (const std::string& name : c.copied)
        EXPECT_EQ(fileBytes(work.native(std::string(kInstallFolder) + name)),
                  fileBytes(work.native(std::string(kUpdateFolder) + "\\" + name)))
            << name << " was not copied";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::robust

namespace nelvo::robust {
namespace {

using test::SmallDisk;

struct FullDiskCase {
    const char* name;
    std::uintmax_t spare;  // free bytes left beside the company database
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// A company on a disk with too little room for its upgrade: the copy of the template, or the
// rows carried into it, do not fit. The room is counted before the first change, so the update
// refuses whole: no database is left upgraded beside one that is not.
TEST_P(FullDisk, NothingChangesAndTheMessageSaysWhichDriveHasNoRoom) {
    if (diskProgram().empty()) GTEST_SKIP() << "NelvoDisk is not built";
    TempFolder tmp;
    const Installation pristine(tmp.path() / "pristine", {Roles::Settings, 300, 3000});
    addPackage(pristine);
    const Reference ref = referenceRun(pristine, tmp.path() / "reference", tmp.path() / "scratch");
    const Installation work = pristine.copyTo(tmp.path() / "work");
    const fs::path driveD = work.root() / "drive_d";
    // The files are moved aside to free the name for a mount point. They are copied back after the
    // small disk is in place, because files already in the folder would be hidden by the mount.
    fs::rename(driveD, work.root() / "drive_d.files");
    fs::create_directory(driveD);
    const DbFile& delta = work.databases().back();
    const std::uintmax_t size = fs::file_size(work.root() / "drive_d.files" / "Delta" / "Invoices.mdb");
    // Room for the company database plus the spare bytes, so what is free after the copy is at
    // most about the spare.
    SmallDisk disk(driveD, size + GetParam().spare);
    NELVO_NEED_SMALL_DISK(disk);
    copyTree(work.root() / "drive_d.files", driveD);
    const std::string before = fileBytes(work.native(delta.path));

    const DiskRun run = runDisk(work, tmp.path() / "scratch", kPassword);
    expectNoSecret(run, kPassword);
    EXPECT_EQ(run.child.exitCode, 1) << ::testing::PrintToString(run);
    ASSERT_FALSE(run.lines.empty()) << ::testing::PrintToString(run);
    const SilentLine& last = run.lines.back();
    EXPECT_EQ(last.style, 16);
    EXPECT_NE(last.text.find("Invoices.mdb"), std::string::npos) << last.text;
    // Position 0 means the message must open with the Hebrew sentence; the English one may follow
    // anywhere.
    EXPECT_EQ(last.text.find("אין די מקום פנוי בכונן D:"), 0u) << last.text;
    EXPECT_NE(last.text.find("Not enough room on drive D: for this update"), std::string::npos) << last.text;
    std::cout << "[ message  ] " << GetParam().name << ": " << last.text << std::endl;

    EXPECT_EQ(fileBytes(work.native(delta.path)), before);
    const std::vector<DbState> now = statesOf(work);
    EXPECT_FALSE(now.back().newFile) << "the unfinished copy fills the disk";
    EXPECT_FALSE(now.back().old.present);
    // Leaves out the last database, the one on the small disk, which was compared byte for byte
    // above. The others must equal their state before the update, although their own drive is not
    // the full one. Writing i + 1 < size avoids the wrap that size - 1 gives for an empty list.
    for (size_t i = 0; i + 1 < now.size(); ++i) {
        EXPECT_EQ(now[i].at, ref.before[i].at) << work.databases()[i].path;
        EXPECT_EQ(now[i].old, ref.before[i].old) << work.databases()[i].path;
    }
    EXPECT_EQ(leftoverTemporaries(work.root()), std::vector<std::string>{});
}

// The spare room is 4096 bytes in one case and 96 * 1024 = 98304 in the other, and both must end
// in the same refusal with nothing changed.
INSTANTIATE_TEST_SUITE_P(Room, FullDisk,
                         ::testing::Values(FullDiskCase{"TheCopyOfTheTemplateDoesNotFit", 4096},
                                           FullDiskCase{"TheCarriedRowsDoNotFit", 96 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nelvo::robust
