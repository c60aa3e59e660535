/*
 * Runs the file operations on real files in a temporary folder tree and checks results, error
 * numbers and messages. Tests mostly arrange and inspect through native paths and call the code
 * under test with Windows text, so path translation, letter case and doubled separators are
 * exercised along the way. Expected errors are caught with failureOf, then compared by number and
 * by the path their description names. After a failure the folder is usually looked at again,
 * since a failed operation must leave no half-made file behind. FilesTest supplies the tree, and
 * OperationHookTest adds the clean-up of process-wide switches.
 */
#include "platform/files.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include <vector>

#include <gtest/gtest.h>

#include "platform/detail.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "temp_prefix.h"
#include "test_util.h"
#include "contains.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::makeReadOnly;
using test::readFile;
using test::TempPrefix;

// Names directly in a native folder, in the order the system lists them.
std::vector<std::string> listNative(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // The two dot entries stand in every directory and would spoil exact comparisons. Other
        // names that start with a dot, such as ".hidden", are kept.
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return names;
}

// The set sorts the names, so a comparison does not depend on the order the file system keeps.
// Comparing the whole set finds a leftover temporary as well as a missing file.
std::set<std::string> namesIn(const fs::path& folder) {
    auto v = listNative(folder);
    return {v.begin(), v.end()};
}

using nelvo::test::contains;

// GoogleTest builds a new fixture object for each test, so each starts with its own prefix,
// holding an empty application folder and an empty update folder.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = prefix.native("C:\\Program Files\\VORTELAN");
        upd = prefix.native("C:\\update");
        fs::create_directories(app);
        fs::create_directories(upd);
    }
    // Tests rely on this making missing parent folders: "sub" under the update folder is never
    // created on its own before inner.txt is put into it.
    void put(const fs::path& p, std::string_view bytes) { prefix.write(p, bytes); }

    TempPrefix prefix;
    fs::path app;
    fs::path upd;
};

// Letter case, doubled separators and a trailing separator make no difference to the answer.
// Whatever is not an existing folder gives false and not a failure, as an exception here would end
// the test.
TEST_F(FilesTest, FolderExists) {
    put(prefix.native("C:\\windows\\defs.ini"), "x");
    FileSystemObject fso;
    struct Case {
        const char* path;
        bool exists;
    } cases[] = {
        {"", false},
        {"C:\\windows", true},
        {"c:\\WINDOWS\\", true},
        {"C:\\\\Program Files\\\\vortelan\\\\", true},
        {"C:\\windows\\defs.ini", false},  // a file is no folder
        {"C:\\nothere", false},
        {"Q:\\", false},  // no such drive
    };
    for (const Case& c : cases) {
        // All rows share the same assertion, so the trace is what tells which row failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fso.FolderExists(c.path), c.exists);
    }
}

// Seven entries are made and three are expected back. The subfolder, the link to it, the link to
// nothing and the name holding a backslash all drop out.
TEST_F(FilesTest, GetFolderListsTheFilesDirectlyInIt) {
    put(upd / "INV.EXE", "p");
    put(upd / "readme.txt", "r");
    put(upd / ".hidden", "h");
    put(upd / "sub" / "inner.txt", "i");  // a subfolder and its contents are not files of the folder
    put(upd / "back\\slash.txt", "b");    // cannot be named by Windows text
    fs::create_symlink(upd / "sub", upd / "link-to-folder");
    fs::create_symlink(upd / "gone.txt", upd / "dangling.txt");
    // The odd nanoseconds make a date cut down to whole seconds show up in the comparison below.
    test::setModified(upd / "readme.txt", 1000000000, 123456789);

    const Folder folder = FileSystemObject().GetFolder("c:\\UPDATE\\\\");
    std::vector<std::string> names;
    for (const File& f : folder.Files()) names.push_back(f.Name());

    // In Windows' order, whatever order the file system keeps; hidden files included.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "INV.EXE", "readme.txt"}));

    for (const File& f : folder.Files()) {
        SCOPED_TRACE(f.Name());
        // The path uses the stored spelling and one separator, and names the same file.
        EXPECT_EQ(f.Path(), "C:\\update\\" + f.Name());
        EXPECT_TRUE(fs::equivalent(toNative(f.Path()), upd / f.Name()));
    }
    // The search needs begin and end of one range, so both calls of Files() must refer to the same
    // container. The end check that follows has to come before readme is dereferenced.
    auto readme = std::find_if(folder.Files().begin(), folder.Files().end(),
                               [](const File& f) { return f.Name() == "readme.txt"; });
    ASSERT_NE(readme, folder.Files().end());
    using namespace std::chrono;
    // The clock may tick more coarsely than a nanosecond, so the expected time is cast to the
    // clock's own unit before it is compared.
    EXPECT_EQ(readme->DateLastModified().when->time_since_epoch(),
              duration_cast<system_clock::duration>(seconds(1000000000) + nanoseconds(123456789)));

    // The ".." steps back out of "sub" and the path enters it again, so the one file found is
    // inner.txt.
    EXPECT_TRUE(FileSystemObject().GetFolder("C:\\update\\sub\\..\\sub").Files().size() == 1);
}

// GetFolder reports a missing path even when the text names an existing file. GetFile tells two
// cases apart: a missing file in a folder that exists is FileNotFound, a missing folder is
// PathNotFound.
TEST_F(FilesTest, GetFolderAndGetFileFailures) {
    put(upd / "Files.exe", "p");
    FileSystemObject fso;
    struct Case {
        std::function<void()> call;
        int number;
        const char* named;
    } cases[] = {
        {[&] { fso.GetFolder("C:\\nothere\\"); }, err::PathNotFound, "C:\\nothere\\"},
        {[&] { fso.GetFolder("C:\\update\\Files.exe"); }, err::PathNotFound, "C:\\update\\Files.exe"},
        {[&] { fso.GetFolder(""); }, err::PathNotFound, ""},
        {[&] { fso.GetFile("C:\\update\\missing.exe"); }, err::FileNotFound, "File not found: C:\\update\\missing.exe"},
        {[&] { fso.GetFile("C:\\update"); }, err::FileNotFound, "C:\\update"},
        {[&] { fso.GetFile("C:\\nothere\\x.exe"); }, err::PathNotFound, "C:\\nothere\\x.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        Failure f = failureOf(c.call);
        EXPECT_EQ(f.number(), c.number);
        EXPECT_TRUE(contains(f.description(), c.named)) << f.description();
    }

    // On success the object carries the spelling stored on disk, "Files.exe", and not the capitals
    // the caller used.
    const File file = fso.GetFile("c:\\update\\FILES.EXE");
    EXPECT_EQ(file.Name(), "Files.exe");
    EXPECT_EQ(file.Path(), "C:\\update\\Files.exe");
    EXPECT_FALSE(file.DateLastModified().empty());
}

// This differs from GetFolder, which does list hidden files: here a name that starts with a dot
// counts as absent. Code that moves from one to the other changes its answer for such files.
TEST_F(FilesTest, FileExistsCountsOrdinaryVisibleFiles) {
    put(app / "INV.EXE", "p");
    put(app / "locked.mdb", "l");
    makeReadOnly(app / "locked.mdb");
    put(app / ".hidden.mdb", "h");
    fs::create_directories(app / "folder.mdb");
    struct Case {
        const char* path;
        bool exists;
    } cases[] = {
        {"C:\\Program Files\\VORTELAN\\INV.EXE", true},
        {"c:\\program files\\vortelan\\\\inv.exe", true},
        {"C:\\Program Files\\VORTELAN\\locked.mdb", true},  // read-only counts
        {"C:\\Program Files\\VORTELAN\\.hidden.mdb", false},
        {"C:\\Program Files\\VORTELAN\\folder.mdb", false},
        {"C:\\Program Files\\VORTELAN\\missing.mdb", false},
        {"C:\\nothere\\INV.EXE", false},
        {"Q:\\INV.EXE", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileExists(c.path), c.exists);
    }
}

// The destination is asked for as INV.EXE while Inv.Exe is already there. The copy has to find
// that entry regardless of case, or a case-sensitive file system would end up with two programs
// side by side.
TEST_F(FilesTest, CopyReplacesKeepsTheDateAndTheExistingSpelling) {
    put(upd / "INV.EXE", "new program");
    // A date far in the past cannot be mistaken for the moment of copying, and the nanoseconds
    // show whether the full precision is carried over.
    test::setModified(upd / "INV.EXE", 1200000000, 987654321);
    put(app / "Inv.Exe", "old program");

    copyFile("C:\\update\\\\INV.EXE", "c:\\program files\\Vortelan\\\\INV.EXE");

    // One file, under the name it had, with the new contents and the source's date.
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"Inv.Exe"}));
    EXPECT_EQ(readFile(app / "Inv.Exe"), "new program");
    const auto t = test::modifiedOf(app / "Inv.Exe");
    EXPECT_EQ(t.tv_sec, 1200000000);
    EXPECT_EQ(t.tv_nsec, 987654321);
    EXPECT_EQ(readFile(upd / "INV.EXE"), "new program");

    // A new file takes the name as given; nothing else is left beside it.
    put(upd / "readme.txt", std::string(300000, 'r'));
    copyFile("C:\\update\\readme.txt", "C:\\Program Files\\VORTELAN\\ReadMe.TXT");
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"Inv.Exe", "ReadMe.TXT"}));
    EXPECT_EQ(readFile(app / "ReadMe.TXT"), std::string(300000, 'r'));

    // A read-only source gives a copy that a later update can replace.
    put(upd / "ro.txt", "ro");
    makeReadOnly(upd / "ro.txt");
    copyFile("C:\\update\\ro.txt", "C:\\Program Files\\VORTELAN\\ro.txt");
    // The second copy is the real check. Had the first one handed on the source's read-only state,
    // this one would be refused, as the copy onto locked.txt is in the next test.
    copyFile("C:\\update\\ro.txt", "C:\\Program Files\\VORTELAN\\ro.txt");
    EXPECT_EQ(readFile(app / "ro.txt"), "ro");
}

// Each row puts one obstacle in the way: a missing source file or folder, a missing target folder,
// a read-only file or folder, a folder at either end, or an unknown drive. The description must
// name the path at fault, which is the source in some rows and the destination in others.
TEST_F(FilesTest, CopyFailuresLeaveTheDestinationAsItWas) {
    put(upd / "a.txt", "new");
    put(app / "locked.txt", "old");
    makeReadOnly(app / "locked.txt");
    fs::create_directories(prefix.native("C:\\readonly"));
    makeReadOnly(prefix.native("C:\\readonly"));
    fs::create_directories(app / "folder.txt");

    struct Case {
        const char* from;
        const char* to;
        int number;
        const char* named;
    } cases[] = {
        {"C:\\update\\missing.txt", "C:\\Program Files\\VORTELAN\\a.txt", err::FileNotFound, "C:\\update\\missing.txt"},
        {"C:\\nothere\\a.txt", "C:\\Program Files\\VORTELAN\\a.txt", err::PathNotFound, "C:\\nothere\\a.txt"},
        {"C:\\update\\a.txt", "C:\\nothere\\a.txt", err::PathNotFound, "C:\\nothere\\a.txt"},
        {"C:\\update\\a.txt", "C:\\Program Files\\VORTELAN\\locked.txt", err::PermissionDenied, "locked.txt"},
        {"C:\\update\\a.txt", "C:\\readonly\\a.txt", err::PermissionDenied, "C:\\readonly\\a.txt"},
        {"C:\\update\\a.txt", "C:\\Program Files\\VORTELAN\\folder.txt", err::PermissionDenied, "folder.txt"},
        {"C:\\update", "C:\\Program Files\\VORTELAN\\update", err::PermissionDenied, "C:\\update"},
        {"Q:\\a.txt", "C:\\Program Files\\VORTELAN\\a.txt", err::PathNotFound, "Q:\\a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        Failure f = failureOf([&] { copyFile(c.from, c.to); });
        EXPECT_EQ(f.number(), c.number);
        EXPECT_TRUE(contains(f.description(), c.named)) << f.description();
    }
    EXPECT_EQ(readFile(app / "locked.txt"), "old");
    // Comparing the whole folder shows that none of the eight attempts left a partial copy or a
    // temporary file.
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"locked.txt", "folder.txt"}));
    EXPECT_TRUE(namesIn(prefix.native("C:\\readonly")).empty());
}

using test::SmallDisk;
// The 256 KiB source in the next test is four times this size and cannot fit, while the few bytes
// of an existing file can.
constexpr std::uintmax_t kSmallDiskBytes = 64 * 1024;

// The old file must survive even though the copy can fail after some bytes are written. So
// data.bin may not be cut short before the new contents are complete, and the unfinished part has
// to be removed as well.
TEST_F(FilesTest, CopyOntoAFullDiskIsDiskFullAndKeepsTheOldFile) {
    SmallDisk disk(prefix.native("C:\\small"), kSmallDiskBytes);
    NELVO_NEED_SMALL_DISK(disk);
    put(prefix.native("C:\\small\\data.bin"), "previous");
    // The source lies outside the small disk, so it is the copy that runs out of space and not the
    // preparation.
    put(upd / "big.bin", std::string(256 * 1024, 'b'));

    Failure f = failureOf([] { copyFile("C:\\update\\big.bin", "C:\\small\\data.bin"); });
    EXPECT_EQ(f.number(), err::DiskFull);
    EXPECT_TRUE(contains(f.description(), "C:\\small\\data.bin")) << f.description();
    EXPECT_EQ(readFile(prefix.native("C:\\small\\data.bin")), "previous");
    EXPECT_EQ(namesIn(prefix.native("C:\\small")), (std::set<std::string>{"data.bin"}));
}

// ENOENT alone does not say whether the file or its folder is missing, so the result also depends
// on the disk. C:\there exists, which makes C:\there\x a missing file, while C:\gone\x is a
// missing path. The other errors map without regard to the folder.
TEST(FileFailures, SystemErrorsMapToWindowsNumbers) {
    TempPrefix prefix;
    fs::create_directories(prefix.native("C:\\there"));
    struct Case {
        int error;
        const char* text;
        int number;
        const char* description;
    } cases[] = {
        {ENOENT, "C:\\there\\x", err::FileNotFound, "File not found: C:\\there\\x"},
        {ENOENT, "C:\\gone\\x", err::PathNotFound, "Path not found: C:\\gone\\x"},
        {ENOTDIR, "C:\\there\\x", err::PathNotFound, "Path not found: C:\\there\\x"},
        {EACCES, "C:\\x", err::PermissionDenied, "Permission denied: C:\\x"},
        {EPERM, "C:\\x", err::PermissionDenied, "Permission denied: C:\\x"},
        {EROFS, "C:\\x", err::PermissionDenied, "Permission denied: C:\\x"},
        {EEXIST, "C:\\x", err::FileAlreadyExists, "File already exists: C:\\x"},
        {ENOSPC, "C:\\x", err::DiskFull, "Disk full: C:\\x"},
        {EDQUOT, "C:\\x", err::DiskFull, "Disk full: C:\\x"},
        {EBUSY, "C:\\x", err::PathFileAccess, "Path/File access error: C:\\x"},
        {ETXTBSY, "C:\\x", err::PathFileAccess, "Path/File access error: C:\\x"},
        {EIO, "C:\\x", err::DeviceIo, "Device I/O error: C:\\x (Input/output error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The Windows text and its native path go in together: the description must show the
        // Windows text. It is compared in full, so a change of wording fails here, including the
        // system's own error text in the EIO row.
        Failure f = detail::failureFromErrno(c.error, c.text, prefix.native(c.text));
        EXPECT_EQ(f.number(), c.number);
        EXPECT_EQ(f.description(), c.description);
    }
}

// POSIX lets a file be unlinked when its folder is writable, whatever the file's own permissions.
// The refusal for locked.mdb is therefore a rule deleteFile has to keep itself, to act as Windows
// does.
TEST_F(FilesTest, DeleteFile) {
    put(app / "Stale.MDB", "s");
    put(app / "locked.mdb", "l");
    makeReadOnly(app / "locked.mdb");
    fs::create_directories(prefix.native("C:\\readonly"));
    // The file goes in before the folder becomes read-only, since nothing could be created there
    // afterwards.
    put(prefix.native("C:\\readonly\\x.mdb"), "x");
    makeReadOnly(prefix.native("C:\\readonly"));
    fs::create_directories(app / "folder.mdb");

    deleteFile("c:\\program files\\vortelan\\stale.mdb");
    EXPECT_FALSE(fs::exists(app / "Stale.MDB"));

    struct Case {
        const char* path;
        // The first row names the file that was deleted just above, so it also shows that deleting
        // twice is reported and not ignored.
        int number;
    } cases[] = {
        {"C:\\Program Files\\VORTELAN\\Stale.MDB", err::FileNotFound},
        {"C:\\nothere\\x.mdb", err::PathNotFound},
        {"C:\\Program Files\\VORTELAN\\locked.mdb", err::PermissionDenied},
        {"C:\\readonly\\x.mdb", err::PermissionDenied},
        {"C:\\Program Files\\VORTELAN\\folder.mdb", err::PermissionDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Failure f = failureOf([&] { deleteFile(c.path); });
        EXPECT_EQ(f.number(), c.number);
        EXPECT_TRUE(contains(f.description(), c.path)) << f.description();
    }
    EXPECT_TRUE(fs::exists(app / "locked.mdb"));
    EXPECT_TRUE(fs::exists(prefix.native("C:\\readonly\\x.mdb")));
}

// A plain POSIX rename silently replaces an existing target, so the refusal must come from
// renameFile. The target is looked up without regard to case, or invoices.mdb would be taken as a
// free name beside INVOICES.MDB.
TEST_F(FilesTest, RenameMovesButNeverOverwrites) {
    put(app / "INVOICES.MDB", "installed");
    put(app / "newinvoices.mdb", "upgraded");

    // Onto an existing file, whatever its letter case: fails, and both stay.
    for (const char* to : {"C:\\Program Files\\VORTELAN\\INVOICES.MDB", "c:\\program files\\vortelan\\invoices.mdb"}) {
        SCOPED_TRACE(to);
        Failure f = failureOf([&] { renameFile("C:\\Program Files\\VORTELAN\\newinvoices.mdb", to); });
        EXPECT_EQ(f.number(), err::FileAlreadyExists);
        EXPECT_TRUE(contains(f.description(), to)) << f.description();
    }
    EXPECT_EQ(readFile(app / "INVOICES.MDB"), "installed");
    EXPECT_EQ(readFile(app / "newinvoices.mdb"), "upgraded");

    // The installed file must give up its name first, because the second rename would otherwise be
    // refused. The contents checked below prove which file ended up under which name.
    renameFile("C:\\Program Files\\VORTELAN\\\\INVOICES.MDB", "C:\\Program Files\\VORTELAN\\\\oldinvoices.mdb");
    renameFile("c:\\program files\\vortelan\\NEWINVOICES.MDB", "C:\\Program Files\\VORTELAN\\INVOICES.MDB");
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"INVOICES.MDB", "oldinvoices.mdb"}));
    EXPECT_EQ(readFile(app / "INVOICES.MDB"), "upgraded");
    EXPECT_EQ(readFile(app / "oldinvoices.mdb"), "installed");

    // The same file under another letter case takes the new spelling.
    renameFile("C:\\Program Files\\VORTELAN\\INVOICES.MDB", "C:\\Program Files\\VORTELAN\\Invoices.mdb");
    // Source and target are the same file here, so the rule against overwriting must not count it
    // as a clash. One entry with the new spelling has to remain.
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"Invoices.mdb", "oldinvoices.mdb"}));

    struct Case {
        const char* from;
        const char* to;
        int number;
    } cases[] = {
        {"C:\\Program Files\\VORTELAN\\missing.mdb", "C:\\Program Files\\VORTELAN\\x.mdb", err::FileNotFound},
        {"C:\\Program Files\\VORTELAN\\Invoices.mdb", "C:\\nothere\\x.mdb", err::PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(failureOf([&] { renameFile(c.from, c.to); }).number(), c.number);
    }
    fs::create_directories(prefix.native("C:\\readonly"));
    put(prefix.native("C:\\readonly\\x.mdb"), "x");
    makeReadOnly(prefix.native("C:\\readonly"));
    // A rename changes the folder's entries, so it is the read-only folder that refuses it,
    // although the new name is free.
    EXPECT_EQ(failureOf([] { renameFile("C:\\readonly\\x.mdb", "C:\\readonly\\y.mdb"); }).number(),
              err::PermissionDenied);
    EXPECT_TRUE(fs::exists(prefix.native("C:\\readonly\\x.mdb")));
}

// Whether the bytes have reached the disk cannot be seen from here. The test only settles that the
// file is found in any letter case and that a missing one is a failure.
TEST_F(FilesTest, FlushFile) {
    put(app / "INVOICES.MDB", "x");
    flushFile("c:\\program files\\vortelan\\invoices.mdb");
    EXPECT_EQ(failureOf([] { flushFile("C:\\Program Files\\VORTELAN\\missing.mdb"); }).number(), err::FileNotFound);
}

TEST_F(FilesTest, ReplaceKeepingBackupSwapsAndKeepsThePreviousFile) {
    put(app / "INVOICES.MDB", "installed");
    put(app / "newinvoices.mdb", "upgraded");
    // The arguments are the replacement, the target and the backup, in that order. The target
    // keeps its stored capitals although it is named in lower case, the backup takes the spelling
    // given, and the replacement's old name disappears.
    replaceKeepingBackup("C:\\Program Files\\VORTELAN\\newinvoices.mdb", "c:\\program files\\vortelan\\invoices.mdb",
                         "C:\\Program Files\\VORTELAN\\oldinvoices.mdb");
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"INVOICES.MDB", "oldinvoices.mdb"}));
    EXPECT_EQ(readFile(app / "INVOICES.MDB"), "upgraded");
    EXPECT_EQ(readFile(app / "oldinvoices.mdb"), "installed");
}

TEST_F(FilesTest, ReplaceKeepingBackupFailuresChangeNothing) {
    // Puts names and contents into one sorted string, such as
    // "INVOICES.MDB=installed;newinvoices.mdb=upgraded;", so a single comparison notices any file
    // added, lost or altered. A folder is listed with no contents.
    const auto state = [&] {
        std::string s;
        for (const std::string& n : namesIn(app))
            s += n + "=" + (fs::is_regular_file(app / n) ? readFile(app / n) : "") + ";";
        return s;
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* replacement;
        const char* backup;
        int number;
    } cases[] = {
        {"backup exists", [&] { put(app / "oldinvoices.mdb", "previous generation"); },
         "C:\\Program Files\\VORTELAN\\newinvoices.mdb", "C:\\Program Files\\VORTELAN\\OLDINVOICES.MDB",
         err::FileAlreadyExists},
        {"replacement missing", [] {}, "C:\\Program Files\\VORTELAN\\missing.mdb",
         "C:\\Program Files\\VORTELAN\\oldinvoices.mdb", err::FileNotFound},
        {"target read-only", [&] { makeReadOnly(app / "INVOICES.MDB"); },
         "C:\\Program Files\\VORTELAN\\newinvoices.mdb", "C:\\Program Files\\VORTELAN\\oldinvoices.mdb",
         err::PermissionDenied},
        {"backup folder missing", [] {}, "C:\\Program Files\\VORTELAN\\newinvoices.mdb",
         "C:\\Program Files\\VORTELAN\\gone\\oldinvoices.mdb", err::PathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs a fresh folder. The first one leaves an oldinvoices.mdb behind, which
        // would make later rows fail because the backup exists and not for their own reason.
        fs::remove_all(app);
        fs::create_directories(app);
        put(app / "INVOICES.MDB", "installed");
        put(app / "newinvoices.mdb", "upgraded");
        c.setup();
        // Taken after the row's own setup, so that files the setup adds count as part of the state
        // to be kept.
        const std::string before = state();
        Failure f = failureOf(
            [&] { replaceKeepingBackup(c.replacement, "C:\\Program Files\\VORTELAN\\INVOICES.MDB", c.backup); });
        EXPECT_EQ(f.number(), c.number) << f.description();
        EXPECT_EQ(state(), before);
        // Gives back the write permission that the read-only row took away; in the other rows it
        // changes nothing.
        fs::permissions(app / "INVOICES.MDB", fs::perms::owner_write, fs::perm_options::add);
    }
    put(app / "x", "");
    // The last row left newinvoices.mdb in place, so the missing target is what is reported here.
    // There is nothing to back up or replace without it.
    EXPECT_EQ(failureOf([] {
                  replaceKeepingBackup("C:\\Program Files\\VORTELAN\\newinvoices.mdb",
                                       "C:\\Program Files\\VORTELAN\\missing.mdb",
                                       "C:\\Program Files\\VORTELAN\\oldmissing.mdb");
              }).number(),
              err::FileNotFound);
}

TEST_F(FilesTest, ReplaceKeepingBackupUndoesTheBackupWhenTheSwapFails) {
    // The replacement on another volume cannot be renamed over the target: the swap fails
    // after the backup was made, and the backup must go again.
    SmallDisk disk(prefix.native("C:\\othervolume"), kSmallDiskBytes);
    NELVO_NEED_SMALL_DISK(disk);
    put(prefix.native("C:\\othervolume\\newinvoices.mdb"), "upgraded");
    put(app / "INVOICES.MDB", "installed");

    Failure f = failureOf([] {
        replaceKeepingBackup("C:\\othervolume\\newinvoices.mdb", "C:\\Program Files\\VORTELAN\\INVOICES.MDB",
                             "C:\\Program Files\\VORTELAN\\oldinvoices.mdb");
    });
    // The exact number is left open, as only the undoing matters: the backup is gone, the target
    // still holds its old contents and the replacement stays on its own volume.
    EXPECT_NE(f.number(), 0);
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"INVOICES.MDB"}));
    EXPECT_EQ(readFile(app / "INVOICES.MDB"), "installed");
    EXPECT_EQ(readFile(prefix.native("C:\\othervolume\\newinvoices.mdb")), "upgraded");
}

// ---- the testing hook --------------------------------------------------------------

// The updater's own files (log, lock, record) are never written through whatever stands in
// their place: a link (to a file, or to nothing yet), a second name of another file, a FIFO, a
// folder. Each is refused with a message that names the file, and nothing outside is written.
TEST_F(FilesTest, OwnFilesAreNeverWrittenThroughWhatStandsInTheirPlace) {
    // This folder is inside the temporary tree but not in the application folder, so a write that
    // follows a link can be seen without touching real files.
    const fs::path outside = prefix.root() / "outside";
    fs::create_directories(outside);
    const fs::path document = outside / "document.txt";
    // No case creates this file itself. If it exists after a call, the write went through the link
    // to nothing.
    const fs::path absent = outside / "created.txt";
    const std::string own = "C:\\Program Files\\VORTELAN\\Nelvo.update";
    const fs::path native = app / "Nelvo.update";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* says;
    };
    const Case cases[] = {
        {"a link to a file outside", [&] { fs::create_symlink(document, native); }, "is a link"},
        {"a link to nothing yet", [&] { fs::create_symlink(absent, native); }, "is a link"},
        {"a second name of a file outside", [&] { fs::create_hard_link(document, native); }, "has another name"},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(native.c_str(), 0600), 0); }, "is not an ordinary file"},
        {"a folder", [&] { fs::create_directory(native); }, "is not an ordinary file"},
    };
    using Write = std::function<void()>;
    // All three must refuse the same things. The first is expected to refuse without being given
    // any contents, the other two before they write theirs.
    const std::pair<const char*, Write> writes[] = {
        {"requireOwnFile", [&] { requireOwnFile(own); }},
        {"writeFileDurably", [&] { writeFileDurably(own, "header\n"); }},
        {"appendDurably", [&] { appendDurably(own, "step\n"); }},
    };
    for (const Case& c : cases) {
        for (const auto& [name, write] : writes) {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            // remove_all takes away a link itself and not what it names, and it clears a folder or
            // a FIFO too. Each of the 15 combinations of five obstacles and three calls therefore
            // starts with the name free.
            fs::remove_all(native);
            fs::remove(absent);
            put(document, "the user's own\n");
            c.arrange();
            const Failure f = failureOf(write);
            EXPECT_EQ(f.number(), err::PermissionDenied);
            // The message has to begin its complaint with the Windows path, as in "C:\Program
            // Files\VORTELAN\Nelvo.update is a link", and also tell the user to delete that path.
            EXPECT_TRUE(contains(f.description(), own + " " + c.says)) << f.description();
            EXPECT_TRUE(contains(f.description(), "Delete " + own)) << f.description();
            EXPECT_EQ(readFile(document), "the user's own\n");
            EXPECT_FALSE(fs::exists(absent));
            // No temporary is left beside it.
            for (const std::string& n : namesIn(app)) EXPECT_EQ(n, "Nelvo.update");
        }
    }
    // A file of its own is written as asked, for its owner only.
    fs::remove_all(native);
    writeFileDurably(own, "header\n");
    // The append must keep the header that was written before it. The check after it has to accept
    // the file those two calls made, so it simply returns.
    appendDurably(own, "step\n");
    requireOwnFile(own);
    EXPECT_EQ(readFile(native), "header\nstep\n");
    EXPECT_EQ(fs::status(native).permissions() & fs::perms::mask, fs::perms(0600));
}

// A small file is read whole, or only to one byte past the limit the caller sets; a file that
// is not there is no failure.
TEST_F(FilesTest, ReadSmallFileStopsOneBytePastItsLimit) {
    put(app / "big.txt", std::string(200000, 'x'));
    put(app / "small.txt", "abc");
    // The expected size is the file's size or the limit plus one, whichever is less: 3 bytes with
    // limit 2 give 3, with limit 0 give 1, and 200000 with limit 70000 give 70001. A caller sees
    // that a file is too long when the result exceeds the limit. With SIZE_MAX, adding one would
    // wrap to zero, so those rows guard the unlimited case.
    const struct {
        const char* file;
        size_t limit;
        std::optional<size_t> size;
    } cases[] = {
        {"small.txt", SIZE_MAX, 3},
        {"small.txt", 3, 3},
        {"small.txt", 2, 3},
        {"small.txt", 0, 1},
        {"big.txt", SIZE_MAX, 200000},
        {"big.txt", 70000, 70001},
        {"nothere.txt", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.limit));
        const std::optional<std::string> bytes =
            readSmallFile(std::string("C:\\Program Files\\VORTELAN\\") + c.file, c.limit);
        // Presence is compared first, because the size may only be read when there is a value.
        ASSERT_EQ(bytes.has_value(), c.size.has_value());
        if (bytes) {
            EXPECT_EQ(bytes->size(), *c.size);
        }
    }
}

// A whole file is replaced with exactly the permissions asked for, whatever the umask, and
// leaves nothing beside it; where it cannot be written the file stays as it was.
TEST_F(FilesTest, ReplaceFileWholeGivesExactlyTheModeAsked) {
    const fs::path file = app / "settings.ini";
    put(file, "old\n");
    // This umask strips all group and other permissions from newly created files. Modes 0644 and
    // 0640 can then come out right only if they are set explicitly after creation. The umask
    // belongs to the whole process, so the old one is put back after the loop.
    const mode_t before = ::umask(077);
    for (const unsigned mode : {0600u, 0644u, 0640u}) {
        SCOPED_TRACE(mode);
        // Unlike the calls that take Windows text, this one takes a native path and reports
        // through its result, where 0 means success.
        ASSERT_EQ(replaceFileWhole(file, "new " + std::to_string(mode) + "\n", mode), 0);
        EXPECT_EQ(readFile(file), "new " + std::to_string(mode) + "\n");
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(mode));
        EXPECT_EQ(namesIn(app), (std::set<std::string>{"settings.ini"}));
    }
    ::umask(before);
    // The parent folder does not exist. The call must report that and not create the folder, as
    // the listing below confirms.
    EXPECT_NE(replaceFileWhole(app / "no folder" / "settings.ini", "x", 0600), 0);
    EXPECT_EQ(namesIn(app), (std::set<std::string>{"settings.ini"}));
}

// A file made to replace an installed one is readable by nobody who could not read that one.
TEST_F(FilesTest, TakeOwnerAndModeNeverOpensAFileWider) {
    for (unsigned mode : {0600u, 0640u, 0644u, 0400u}) {
        SCOPED_TRACE(mode);
        put(app / "INVOICES.MDB", "installed");
        put(app / "newINVOICES.MDB", "new");
        // The new file starts wider than every model mode, so bits that are not taken away show
        // up. With model 0640 the result must be 0640; with 0400 it must be 0600, because the
        // owner's read and write are added.
        fs::permissions(app / "newINVOICES.MDB", fs::perms(0666), fs::perm_options::replace);
        fs::permissions(app / "INVOICES.MDB", fs::perms(mode), fs::perm_options::replace);
        takeOwnerAndMode("C:\\Program Files\\VORTELAN\\newINVOICES.MDB", "C:\\Program Files\\VORTELAN\\INVOICES.MDB");
        struct stat made {
        }, model{};
        ASSERT_EQ(::stat((app / "newINVOICES.MDB").c_str(), &made), 0);
        ASSERT_EQ(::stat((app / "INVOICES.MDB").c_str(), &model), 0);
        // The owner may always write it: the upgrade goes on writing.
        EXPECT_EQ(made.st_mode & 0777, mode | 0600);
        EXPECT_EQ(made.st_uid, model.st_uid);
        EXPECT_EQ(made.st_gid, model.st_gid);
        // Makes the model writable again after a mode such as 0400, so that a following round
        // could overwrite it whatever the order of the modes.
        fs::permissions(app / "INVOICES.MDB", fs::perms(0600), fs::perm_options::replace);
    }
}

// Emptying a folder removes every ordinary file in it, whatever its name, and never reaches
// through a link: neither one in the folder nor the folder itself being one.
TEST_F(FilesTest, DeleteFilesInRemovesEveryFileAndNothingElse) {
    const fs::path staging = app / "Nelvo";
    const fs::path outside = prefix.root() / "outside";
    fs::create_directories(outside / "sub");
    put(outside / "thesis.odt", "thesis");
    put(outside / ".bashrc", "rc");
    put(outside / "sub" / "photo.jpg", "photo");
    fs::create_directories(staging / "kept folder");
    put(staging / "kept folder" / "inside.txt", "inside");
    // On Linux a backslash is an ordinary character, so "..\..\x.txt" is a single name in this
    // folder and not a path out of it. GetFolder leaves such names out, which means emptying the
    // folder cannot rely on that listing.
    for (const char* name : {"INV.EXE", "..\\..\\x.txt", "a\\b", ".hidden", "readme.txt"}) put(staging / name, name);
    fs::create_symlink(outside / "thesis.odt", staging / "link.odt");
    fs::create_symlink(outside, staging / "link folder");
    // A hard link is an ordinary file to the system, so this name is deleted. The contents remain
    // under the name outside, which is checked below.
    fs::create_hard_link(outside / ".bashrc", staging / "second-name");
    ASSERT_EQ(::mkfifo((staging / "pipe").c_str(), 0600), 0);

    deleteFilesIn("C:\\Program Files\\VORTELAN\\\\Nelvo\\");

    EXPECT_EQ(namesIn(staging), (std::set<std::string>{"kept folder", "link.odt", "link folder", "pipe"}));
    EXPECT_EQ(readFile(staging / "kept folder" / "inside.txt"), "inside");
    EXPECT_EQ(readFile(outside / "thesis.odt"), "thesis");
    EXPECT_EQ(readFile(outside / ".bashrc"), "rc");
    EXPECT_EQ(readFile(outside / "sub" / "photo.jpg"), "photo");

    // The staging folder itself a link: nothing of the folder it names is deleted.
    fs::remove_all(staging);
    fs::create_directory_symlink(outside, staging);
    // On POSIX a trailing slash makes a path resolve through a link to the folder behind it. Both
    // spellings are tried so that the check for a link holds with and without the final separator.
    for (const char* text : {"C:\\Program Files\\VORTELAN\\\\Nelvo\\", "C:\\Program Files\\VORTELAN\\Nelvo"}) {
        const Failure f = failureOf([&] { deleteFilesIn(text); });
        EXPECT_EQ(f.number(), err::PermissionDenied) << text;
        EXPECT_TRUE(contains(f.description(), "is a link to another folder; nothing in it was deleted"))
            << f.description();
    }
    EXPECT_EQ(namesIn(outside), (std::set<std::string>{"thesis.odt", ".bashrc", "sub"}));

    // A missing folder, and a read-only file, as deleting one file by one reports them.
    fs::remove(staging);
    // The link itself was removed just before, so now nothing stands under this name.
    EXPECT_EQ(failureOf([&] { deleteFilesIn("C:\\Program Files\\VORTELAN\\Nelvo\\"); }).number(), err::PathNotFound);
    fs::create_directories(staging);
    put(staging / "a.txt", "a");
    put(staging / "b.txt", "b");
    makeReadOnly(staging / "b.txt");
    EXPECT_EQ(failureOf([&] { deleteFilesIn("C:\\Program Files\\VORTELAN\\Nelvo\\"); }).number(),
              err::PermissionDenied);
    // a.txt is gone although the call failed on b.txt. Emptying a folder is not all or nothing,
    // and a caller must expect part of the files to be deleted after a failure.
    EXPECT_EQ(namesIn(staging), (std::set<std::string>{"b.txt"}));
}

// The hook and the environment variables belong to the process and would outlive the test.
// TearDown also runs after a failed assertion, so a fault or kill switch cannot strike a later
// test.
class OperationHookTest : public FilesTest {
protected:
    void TearDown() override {
        setOperationHook(nullptr);
        unsetenv("NELVO_FAULT_AT");
        unsetenv("NELVO_KILL_AT");
        unsetenv("NELVO_TRACE_OPS");
    }
};

TEST_F(OperationHookTest, EveryOperationPassesTheHookFirst) {
    put(upd / "a.txt", "a");
    std::vector<std::string> seen;
    // The name is copied into a string of its own, because the view is only sure to be valid
    // during the call.
    setOperationHook([&](std::string_view op) { seen.emplace_back(op); });
    FileSystemObject fso;
    fso.GetFolder("C:\\update");
    fso.GetFile("C:\\update\\a.txt");
    fso.FolderExists("C:\\update");
    fileExists("C:\\update\\a.txt");
    copyFile("C:\\update\\a.txt", "C:\\update\\b.txt");
    renameFile("C:\\update\\b.txt", "C:\\update\\c.txt");
    flushFile("C:\\update\\c.txt");
    put(upd / "d.txt", "d");
    replaceKeepingBackup("C:\\update\\d.txt", "C:\\update\\c.txt", "C:\\update\\oldc.txt");
    deleteFile("C:\\update\\oldc.txt");
    // Nine calls give nine names. Both existence checks share "exists", and replaceKeepingBackup
    // counts once although it makes a backup and a swap. Files made with put do not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{"list", "getfile", "exists", "exists", "copy", "rename", "flush",
                                              "replace", "delete"}));

    // A hook that throws makes the operation fail before it touches anything.
    setOperationHook([](std::string_view op) {
        if (op == "copy") throw Failure(err::DeviceIo, "refused");
    });
    Failure f = failureOf([] { copyFile("C:\\update\\a.txt", "C:\\update\\c.txt"); });
    EXPECT_EQ(f.description(), "refused");
    // c.txt holds "d" since the replacement above. Had the refused copy gone ahead, it would hold
    // "a".
    EXPECT_EQ(readFile(upd / "c.txt"), "d");
}

TEST_F(OperationHookTest, EnvironmentFaultsTraceAndKill) {
    if (!environmentSwitchesBuiltIn())
        GTEST_SKIP() << "this build ignores the test switches; configure with -DNELVO_TEST_HOOKS=ON";
    put(upd / "a.txt", "a");
    const fs::path trace = prefix.root() / "ops.log";
    setenv("NELVO_TRACE_OPS", trace.c_str(), 1);
    // The count runs on through the whole process, so earlier tests may have raised it and all
    // numbers here are relative. With a count of 40, the copy is 41, the first delete is 42 and
    // fails, and the repeated delete is 43 and succeeds.
    const std::uint64_t n = operationCount();
    setenv("NELVO_FAULT_AT", std::to_string(n + 2).c_str(), 1);

    copyFile("C:\\update\\a.txt", "C:\\update\\b.txt");
    Failure f = failureOf([] { deleteFile("C:\\update\\b.txt"); });
    EXPECT_EQ(f.number(), err::DeviceIo);
    EXPECT_EQ(f.description(), "Injected fault at operation " + std::to_string(n + 2) + " (delete)");
    EXPECT_TRUE(fs::exists(upd / "b.txt"));
    deleteFile("C:\\update\\b.txt");  // only the Nth fails
    // The failed delete is in the trace too, so an operation is recorded even when the injected
    // fault stops it.
    EXPECT_EQ(readFile(trace), std::to_string(n + 1) + " copy\n" + std::to_string(n + 2) + " delete\n" +
                                   std::to_string(n + 3) + " delete\n");
    unsetenv("NELVO_FAULT_AT");
    unsetenv("NELVO_TRACE_OPS");

    // The Nth operation kills the process before it does anything.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The switch is set in the child alone, so the parent's later operations are not affected.
        // One more than the current count means the very next operation, the copy below.
        setenv("NELVO_KILL_AT", std::to_string(operationCount() + 1).c_str(), 1);
        // No exception may leave this block, or the child would carry on as a second test run. If
        // the kill does not happen, _exit ends the child without the parent's exit handlers, and
        // the status check below fails.
        try {
            copyFile("C:\\update\\a.txt", "C:\\update\\killed.txt");
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(fs::exists(upd / "killed.txt"));
}

}  // namespace
}  // namespace nelvo::platform
