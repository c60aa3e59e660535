// What the Windows platform does with Windows' own rules: files held open by another program,
// ReplaceFileW's backup, dates, the read-only and hidden attributes, letter case.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "platform/user_files.h"
#include "temp_prefix.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::readFile;
using test::TempPrefix;

// Another program's handle on a file, with the sharing it grants others.
class Held {
public:
    // OPEN_EXISTING means a missing file is not created here: the handle is then invalid and ok()
    // returns false. The share argument limits what later openers may do for as long as this
    // object lives.
    Held(const fs::path& file, DWORD share)
        : h_(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// The time comes back as two 32-bit halves counting 100-nanosecond ticks, so tests compare both
// halves to detect a difference of a single tick.
FILETIME writeTimeOf(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d);
    return d.ftLastWriteTime;
}

// Ticks are FILETIME units, 100 nanoseconds each, counted from 1601 in UTC. The ASSERT macros
// return from this helper alone, so a failure here is recorded but does not stop the calling test
// by itself.
void setWriteTime(const fs::path& p, ULONGLONG ticks) {
    HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The low half comes first in FILETIME. For example, 133000000000000001 splits into low
    // 2602598401 and high 30966475, since 30966475 * 2^32 + 2602598401 gives the number back.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
    ::CloseHandle(h);
}

DWORD attributesOf(const fs::path& p) { return ::GetFileAttributesW(p.c_str()); }

// SetFileAttributesW replaces the whole set, so the present attributes are read first and the new
// one is joined to them with OR.
void addAttribute(const fs::path& p, DWORD a) { ::SetFileAttributesW(p.c_str(), attributesOf(p) | a); }

class WindowsFilesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the prefix is new each time and
    // C:\Data has to be created again before the test body runs.
    void SetUp() override { fs::create_directories(prefix.native("C:\\Data")); }
    // The platform functions under test take Windows path text, while the checks go through this
    // native path, so a result is confirmed without relying on the function that produced it.
    fs::path at(const char* win) const { return prefix.native(win); }
    void put(const char* win, std::string_view bytes) const { prefix.write(at(win), bytes); }

    TempPrefix prefix;
};

// A file that another program holds open fails as "in use" (the number of a sharing
// violation), and nothing changes: the same failure that a busy file gives on Linux.
TEST_F(WindowsFilesTest, AFileHeldByAnotherProgramIsInUseAndNothingChanges) {
    struct Case {
        const char* what;
        DWORD share;  // what the holder lets others do
        std::function<void()> operation;
    };
    // No case grants FILE_SHARE_DELETE, which Windows requires before others may delete or rename
    // an open file. That is why even a holder that shares reading and writing blocks these
    // operations. The copy case is stricter than it looks: this sharing would let another program
    // open the file for writing, yet copyFile must still fail.
    const Case cases[] = {
        {"replace, holder shares reading and writing (as SQLite does)", FILE_SHARE_READ | FILE_SHARE_WRITE,
         [] { replaceKeepingBackup("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB", "C:\\Data\\oldusers.mdb"); }},
        {"replace, holder shares nothing", 0,
         [] { replaceKeepingBackup("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB", "C:\\Data\\oldusers.mdb"); }},
        {"copy onto it", FILE_SHARE_READ | FILE_SHARE_WRITE,
         [] { copyFile("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB"); }},
        {"delete", FILE_SHARE_READ | FILE_SHARE_WRITE, [] { deleteFile("C:\\Data\\USERS.MDB"); }},
        {"rename", FILE_SHARE_READ | FILE_SHARE_WRITE,
         [] { renameFile("C:\\Data\\USERS.MDB", "C:\\Data\\moved.mdb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are rebuilt for each case, and leftovers of the previous one are removed, so
        // one failing case cannot mislead the next. fs::remove does not fail when the file is
        // absent.
        put("C:\\Data\\USERS.MDB", "installed");
        put("C:\\Data\\new.mdb", "delivered");
        fs::remove(at("C:\\Data\\oldusers.mdb"));
        fs::remove(at("C:\\Data\\moved.mdb"));
        {
            // The inner block closes the handle before the contents are read back. With a share of
            // 0, readFile could not open USERS.MDB while this object lived.
            Held other(at("C:\\Data\\USERS.MDB"), c.share);
            ASSERT_TRUE(other.ok());
            const Failure f = failureOf(c.operation);
            EXPECT_EQ(err::PathFileAccess, f.number()) << f.description();
            // The message has to name the file that is held, not the new file or the backup, which
            // also take part in a replace.
            EXPECT_NE(std::string::npos, f.description().find("USERS.MDB")) << f.description();
        }
        EXPECT_EQ("installed", readFile(at("C:\\Data\\USERS.MDB")));
        EXPECT_EQ("delivered", readFile(at("C:\\Data\\new.mdb")));
        // A backup present here would mean that the replace had stopped halfway, with the
        // installed file already copied or moved aside.
        EXPECT_FALSE(fs::exists(at("C:\\Data\\oldusers.mdb")));
        EXPECT_FALSE(fs::exists(at("C:\\Data\\moved.mdb")));
    }
}

TEST_F(WindowsFilesTest, ReplaceKeepsThePreviousFileWithItsDateAsTheBackup) {
    put("C:\\Data\\USERS.MDB", "installed");
    put("C:\\Data\\new.mdb", "delivered");
    // The final 1 is a single tick of 100 nanoseconds, so a backup whose date was rounded to a
    // microsecond or coarser would differ from it.
    setWriteTime(at("C:\\Data\\USERS.MDB"), 133000000000000001ULL);
    const FILETIME before = writeTimeOf(at("C:\\Data\\USERS.MDB"));
    // Any spelling names the file; the backup gets the spelling given.
    replaceKeepingBackup("c:\\data\\NEW.MDB", "C:\\DATA\\users.mdb", "C:\\Data\\oldusers.mdb");
    EXPECT_EQ("delivered", readFile(at("C:\\Data\\USERS.MDB")));
    EXPECT_EQ("installed", readFile(at("C:\\Data\\oldusers.mdb")));
    // The replacement is moved into place, not copied, so its old name is gone after success.
    EXPECT_FALSE(fs::exists(at("C:\\Data\\new.mdb")));
    const FILETIME kept = writeTimeOf(at("C:\\Data\\oldusers.mdb"));
    EXPECT_EQ(before.dwLowDateTime, kept.dwLowDateTime);
    EXPECT_EQ(before.dwHighDateTime, kept.dwHighDateTime);

    // An existing backup is never overwritten.
    put("C:\\Data\\new.mdb", "third");
    // The backup from the first replace is still there, so this call must fail before it touches
    // USERS.MDB, which still holds "delivered" and not "third".
    const Failure f =
        failureOf([] { replaceKeepingBackup("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB", "C:\\Data\\oldusers.mdb"); });
    EXPECT_EQ(err::FileAlreadyExists, f.number());
    EXPECT_EQ("delivered", readFile(at("C:\\Data\\USERS.MDB")));
    EXPECT_EQ("installed", readFile(at("C:\\Data\\oldusers.mdb")));
}

TEST_F(WindowsFilesTest, ACopyKeepsTheDateToTheTickAndTheExistingSpelling) {
    put("C:\\Data\\Source.txt", "new text");
    put("C:\\Data\\TARGET.TXT", "old text");
    // At ten million ticks a second, this time has a fraction of 0.2345677 seconds. Cutting it to
    // seconds, milliseconds or microseconds would change it, and the comparison of both halves
    // below would fail.
    setWriteTime(at("C:\\Data\\Source.txt"), 133000000012345677ULL);  // not a whole second
    copyFile("C:\\Data\\Source.txt", "C:\\Data\\target.txt");
    EXPECT_EQ("new text", readFile(at("C:\\Data\\TARGET.TXT")));
    const FILETIME a = writeTimeOf(at("C:\\Data\\Source.txt"));
    const FILETIME b = writeTimeOf(at("C:\\Data\\TARGET.TXT"));
    EXPECT_EQ(a.dwLowDateTime, b.dwLowDateTime);
    EXPECT_EQ(a.dwHighDateTime, b.dwHighDateTime);
    // The file is asked for as target.txt, but the name reported is the spelling on disk, which
    // the copy must have left as TARGET.TXT.
    EXPECT_EQ(FileSystemObject().GetFile("C:\\Data\\target.txt").Name(), "TARGET.TXT");
    EXPECT_EQ(FileSystemObject().GetFile("C:\\Data\\target.txt").DateLastModified(),
              FileSystemObject().GetFile("C:\\Data\\Source.txt").DateLastModified());
    // No temporary is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(at("C:\\Data"))) names.push_back(utf8Of(e.path().filename()));
    // The two are the source and the target. The count would also reveal a separate target.txt,
    // created beside TARGET.TXT where the file system tells letter case apart.
    EXPECT_EQ(2u, names.size());
}

// The read-only attribute, which Wine keeps as a file without write bits: checked by the
// platform itself, so that it holds as on Windows even where Wine runs as root.
TEST_F(WindowsFilesTest, ReadOnlyFilesAreNeverChanged) {
    struct Case {
        const char* what;
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"copy onto it", [] { copyFile("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB"); }},
        {"delete", [] { deleteFile("C:\\Data\\USERS.MDB"); }},
        {"replace", [] { replaceKeepingBackup("C:\\Data\\new.mdb", "C:\\Data\\USERS.MDB", "C:\\Data\\oldusers.mdb"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path installed = at("C:\\Data\\USERS.MDB");
        // The previous case leaves USERS.MDB read-only, which would stop put from rewriting it. In
        // the first round the file does not exist yet, so there is nothing to clear.
        if (fs::exists(installed)) ::SetFileAttributesW(installed.c_str(), FILE_ATTRIBUTE_NORMAL);
        put("C:\\Data\\USERS.MDB", "installed");
        put("C:\\Data\\new.mdb", "delivered");
        addAttribute(installed, FILE_ATTRIBUTE_READONLY);
        const Failure f = failureOf(c.operation);
        // This number differs from the one for a file in use, PathFileAccess, so a caller can tell
        // a protected file from a busy one.
        EXPECT_EQ(err::PermissionDenied, f.number()) << f.description();
        EXPECT_EQ("installed", readFile(installed));
        EXPECT_EQ("delivered", readFile(at("C:\\Data\\new.mdb")));
        EXPECT_FALSE(fs::exists(at("C:\\Data\\oldusers.mdb")));
        // The result must hold a value before the next line dereferences it, hence ASSERT and not
        // EXPECT.
        ASSERT_TRUE(fileAttributes("C:\\Data\\USERS.MDB"));
        EXPECT_TRUE(fileAttributes("C:\\Data\\USERS.MDB")->readOnly);
    }
    // A copy of a read-only file can be replaced by a later update.
    copyFile("C:\\Data\\USERS.MDB", "C:\\Data\\copy.mdb");
    // The source is still read-only from the last case above, so this shows that the copy drops
    // the attribute. It is checked through the platform's own view and then through Windows
    // directly.
    EXPECT_FALSE(fileAttributes("C:\\Data\\copy.mdb")->readOnly);
    EXPECT_EQ(0u, attributesOf(at("C:\\Data\\copy.mdb")) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(WindowsFilesTest, HiddenFilesAreListedButDoNotCountAsPresent) {
    put("C:\\Data\\shown.txt", "a");
    put("C:\\Data\\hidden.txt", "b");
    addAttribute(at("C:\\Data\\hidden.txt"), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(fileExists("c:\\data\\SHOWN.TXT"));
    EXPECT_FALSE(fileExists("C:\\Data\\hidden.txt"));
    std::vector<std::string> listed;
    for (const File& f : FileSystemObject().GetFolder("C:\\Data").Files()) listed.push_back(f.Name());
    // The order of a directory listing is not relied on, so the names are sorted before the
    // comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{"hidden.txt", "shown.txt"}), listed);
}

TEST_F(WindowsFilesTest, FailuresOfWindowsTextCarryTheirNumbers) {
    struct Case {
        const char* what;
        std::function<void()> operation;
        int number;
    };
    // The first two cases differ in what is missing: C:\Data exists, so only the file is not
    // found, while C:\None does not exist, so the path is not found. The operations run in the
    // loop below, after a.txt and b.txt have been created.
    const Case cases[] = {
        {"a missing file", [] { FileSystemObject().GetFile("C:\\Data\\none.txt"); }, err::FileNotFound},
        {"a missing folder", [] { FileSystemObject().GetFile("C:\\None\\none.txt"); }, err::PathNotFound},
        {"a folder as a file", [] { deleteFile("C:\\Data"); }, err::PermissionDenied},
        {"a rename onto a file", [] { renameFile("C:\\Data\\a.txt", "C:\\Data\\b.txt"); }, err::FileAlreadyExists},
        {"a listing of no folder", [] { FileSystemObject().GetFolder("C:\\None"); }, err::PathNotFound},
    };
    put("C:\\Data\\a.txt", "a");
    put("C:\\Data\\b.txt", "b");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.number, failureOf(c.operation).number());
    }
    EXPECT_EQ("a", readFile(at("C:\\Data\\a.txt")));
}

// Hebrew names reach the system whole: the path is UTF-16 there, never the ANSI code page.
TEST_F(WindowsFilesTest, HebrewNamesSurviveEveryOperation) {
    // The names are UTF-8 written as byte escapes, two bytes to a letter, so they do not depend on
    // how the compiler reads the source. A hex escape runs on through following hex digits; the
    // dot after the last one in the next literal ends it.
    const std::string folder = "C:\\Data\\\xD7\x97\xD7\x91\xD7\xA8\xD7\x94";     // חברה
    const std::string file = folder + "\\\xD7\xA7\xD7\x95\xD7\x91\xD7\xA5.txt";  // קובץ.txt
    fs::create_directories(toNative(folder));
    prefix.write(toNative(file), "hebrew");
    EXPECT_TRUE(FileSystemObject().FolderExists(folder));
    EXPECT_TRUE(fileExists(file));
    copyFile(file, folder + "\\copy.txt");
    EXPECT_EQ("hebrew", readFile(toNative(folder + "\\copy.txt")));
    const Folder listed = FileSystemObject().GetFolder(folder);
    ASSERT_EQ(2u, listed.Files().size());
    bool found = false;
    // Full paths are compared byte for byte, so a letter lost or replaced in the conversion from
    // UTF-16 would leave found false.
    for (const File& f : listed.Files()) found = found || f.Path() == file;
    EXPECT_TRUE(found);
    EXPECT_EQ(file, toWindows(toNative(file)));
}

// A second name (a hard link, which needs no privilege on Windows) in place of one of the
// updater's own files is refused by every way it is written: nothing reaches the other file.
TEST_F(WindowsFilesTest, OwnFilesWithASecondNameAreNeverWritten) {
    put("C:\\Outside\\document.txt", "the user's own\n");
    for (const char* own : {"C:\\Data\\Nelvo.log", "C:\\Data\\Nelvo.lock", "C:\\Data\\Nelvo.update"}) {
        SCOPED_TRACE(own);
        // Both names now lead to the same data, so a write through the name in C:\Data would show
        // up in document.txt, which is read back below.
        ASSERT_TRUE(::CreateHardLinkW(at(own).c_str(), at("C:\\Outside\\document.txt").c_str(), nullptr));
        const std::function<void()> writes[] = {
            [&] { requireOwnFile(own); },
            [&] { appendDurably(own, "step\n"); },
            [&] { writeFileDurably(own, "header\n"); },
            [&] { tryHoldExclusively(own); },
        };
        for (const auto& write : writes) {
            const Failure f = failureOf(write);
            EXPECT_EQ(f.number(), err::PermissionDenied);
            EXPECT_NE(f.description().find(std::string(own) + " has another name as well"), std::string::npos)
                << f.description();
        }
        // AppendFile reports the refusal by returning false from open, unlike the functions above,
        // whose failures are caught by failureOf.
        AppendFile log;
        EXPECT_FALSE(log.open(at(own)));
        EXPECT_EQ(readFile(at("C:\\Outside\\document.txt")), "the user's own\n");
        // Removing the link leaves document.txt with a single name and frees this one, so the
        // checks after the loop can create Nelvo.update and Nelvo.lock as ordinary files.
        fs::remove(at(own));
    }
    // A file of its own is written as before.
    writeFileDurably("C:\\Data\\Nelvo.update", "header\n");
    appendDurably("C:\\Data\\Nelvo.update", "step\n");
    EXPECT_EQ(readFile(at("C:\\Data\\Nelvo.update")), "header\nstep\n");
    EXPECT_NE(tryHoldExclusively("C:\\Data\\Nelvo.lock"), nullptr);
}

TEST(WindowsPaths, TheSystemsOwnPaths) {
    EXPECT_EQ("C:\\windows", GetWinDir());
    EXPECT_TRUE(prefixRoot().empty());
    EXPECT_FALSE(driveRoot('C').empty());
    // Separators of either kind, and runs of them, are one separator.
    TempPrefix prefix;
    fs::create_directories(prefix.native("C:\\a\\b"));
    // Beyond the mixed separators, the second spelling has a lower-case drive letter and a
    // trailing run of backslashes; neither may change the native path.
    EXPECT_EQ(toNative("C:\\a\\b"), toNative("c:/a//b\\\\"));
    EXPECT_EQ("C:\\a\\b", toWindows(toNative("C:/a//b")));
}

}  // namespace
}  // namespace nelvo::platform
