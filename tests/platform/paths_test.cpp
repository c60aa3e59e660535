/*
 * Checks the translation between Windows path text and native paths below a Wine prefix, in both
 * directions, along with text helpers for splitting, component checks and upper-casing. The
 * fixture builds the drives on disk; the functions under test take no prefix argument and find it
 * through the environment. Environment variables and the current folder belong to the whole
 * process, so a test that changes them puts them back before it ends. Native results are mostly
 * compared after links are resolved, because one file can be reached both through its drive link
 * and through its real folder.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "temp_prefix.h"
#include "test_util.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::TempPrefix;

// A prefix with drive C through the usual dosdevices link, drive D as a plain folder and
// drive E on a folder inside drive C.
class PathsTest : public ::testing::Test {
protected:
    // The mixed-case names made here are the spellings on disk that lookups in another letter case
    // must come back with.
    void SetUp() override {
        fs::create_directories(prefix.root() / "dosdevices");
        // The target is relative to the folder that holds the link, so it resolves to drive_c
        // beside dosdevices.
        fs::create_directory_symlink("../drive_c", prefix.root() / "dosdevices" / "c:");
        fs::create_directories(prefix.root() / "dosdevices" / "d:" / "Update");
        fs::create_directories(prefix.driveC() / "nested" / "deeper");
        // E:\deeper and C:\nested\deeper are therefore the same folder, which lets the tests check
        // which drive is preferred.
        fs::create_directory_symlink(prefix.driveC() / "nested", prefix.root() / "dosdevices" / "e:");
        prefix.write(prefix.native("C:\\Program Files\\VORTELAN\\INV.EXE"), "program");
        prefix.write(prefix.native("C:\\Program Files\\VORTELAN\\חשבוניות.mdb"), "db");
        prefix.write(prefix.native("C:\\Program Files\\VORTELAN\\Ünïcödé.txt"), "u");
        prefix.write(prefix.root() / "dosdevices" / "d:" / "Update" / "Files.exe", "package");
    }

    // Resolves links in the part of the path that exists and only normalizes the rest, so it also
    // works for files that were never made. Without it, dosdevices/c:/x and drive_c/x would
    // compare as different paths.
    static fs::path canon(const fs::path& p) { return fs::weakly_canonical(p); }

    // GoogleTest builds a new fixture object for each test, so a test may delete or replace drives
    // without touching the next one.
    TempPrefix prefix;
};

TEST_F(PathsTest, WindowsTextNamesTheFileOnItsDrive) {
    const fs::path vortelan = prefix.driveC() / "Program Files" / "VORTELAN";
    const fs::path d = prefix.root() / "dosdevices" / "d:";
    struct Case {
        const char* text;
        fs::path expected;
    } cases[] = {
        {"C:\\Program Files\\VORTELAN\\INV.EXE", vortelan / "INV.EXE"},
        // Every existing component is found whatever its letter case.
        {"c:\\program files\\Vortelan\\inv.exe", vortelan / "INV.EXE"},
        {"C:\\PROGRAM FILES\\vortelan\\חשבוניות.MDB", vortelan / "חשבוניות.mdb"},
        {"C:\\Program Files\\VORTELAN\\üNÏCÖDÉ.TXT", vortelan / "Ünïcödé.txt"},
        // Both separators, and runs of them, are one separator.
        {"C:/Program Files//VORTELAN\\\\INV.EXE", vortelan / "INV.EXE"},
        {"c:\\program files\\Vortelan\\\\inv.exe", vortelan / "INV.EXE"},
        {"C:\\Program Files\\VORTELAN\\", vortelan},
        // What does not exist keeps the spelling it was given, below the part that exists.
        {"C:\\program files\\vortelan\\New.Txt", vortelan / "New.Txt"},
        {"C:\\PROGRAM FILES\\Missing\\Sub\\x.TXT", prefix.driveC() / "Program Files" / "Missing" / "Sub" / "x.TXT"},
        // "." and ".." fold before the lookup; ".." never climbs above the drive.
        {"C:\\windows\\..\\Program Files\\.\\VORTELAN\\INV.EXE", vortelan / "INV.EXE"},
        {"C:\\..\\..\\windows", prefix.driveC() / "windows"},
        {"C:", prefix.driveC()},
        {"d:\\update\\files.EXE", d / "Update" / "Files.exe"},
        {"E:\\DEEPER", prefix.driveC() / "nested" / "deeper"},
        {"Z:\\", fs::path("/")},
        {"z:\\tmp", fs::path("/tmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(canon(toNative(c.text)), canon(c.expected));
        // The spelling on disk is kept, also where the path is not looked at through links.
        if (splitWindowsPath(c.text).size() > 1) {
            // A bare drive such as "C:" or "Z:\" splits into one part and is left out: its native
            // name may be the link's or the target's. With a trailing separator the last name must
            // still be VORTELAN, not an empty one.
            EXPECT_EQ(toNative(c.text).filename(), fs::path(c.expected).filename());
        }
    }
}

// driveRoot reports a missing drive as an empty path, and toNative turns that into a PathNotFound
// failure that quotes the text it was given.
TEST_F(PathsTest, DriveFallbacksAndMissingDrives) {
    // The dosdevices entry wins over drive_c.
    EXPECT_EQ(canon(driveRoot('C')), canon(prefix.driveC()));
    EXPECT_EQ(canon(driveRoot('d')), canon(prefix.root() / "dosdevices" / "d:"));
    // The fixture makes no z: entry, so this is already the fallback at work.
    EXPECT_EQ(driveRoot('z'), fs::path("/"));
    EXPECT_TRUE(driveRoot('q').empty());
    // Only letters name drives; a digit gets the same empty answer as an unmapped letter.
    EXPECT_TRUE(driveRoot('1').empty());

    Failure f = failureOf([] { toNative("Q:\\x.txt"); });
    EXPECT_EQ(f.number(), err::PathNotFound);
    EXPECT_NE(f.description().find("Q:\\x.txt"), std::string::npos);

    // Without dosdevices: C falls back to drive_c and Z to "/".
    fs::remove_all(prefix.root() / "dosdevices");
    EXPECT_EQ(canon(toNative("C:\\windows")), canon(prefix.driveC() / "windows"));
    EXPECT_EQ(toNative("Z:\\etc"), fs::path("/etc"));
    // D has no fallback: once its dosdevices entry is gone, the drive is gone too.
    EXPECT_EQ(failureOf([] { toNative("D:\\Files.exe"); }).number(), err::PathNotFound);

    // A dosdevices link that points nowhere is no drive; C then falls back again.
    fs::create_directories(prefix.root() / "dosdevices");
    // Making a link does not require its target to exist, so both links dangle from the start.
    fs::create_directory_symlink(prefix.root() / "gone", prefix.root() / "dosdevices" / "c:");
    fs::create_directory_symlink(prefix.root() / "gone", prefix.root() / "dosdevices" / "d:");
    EXPECT_EQ(canon(driveRoot('c')), canon(prefix.driveC()));
    EXPECT_TRUE(driveRoot('d').empty());
}

TEST_F(PathsTest, PrefixComesFromTheEnvironmentOrHome) {
    EXPECT_EQ(prefixRoot(), prefix.root());
    // Copied into a string because the pointer from getenv may become invalid once the variable is
    // changed.
    const std::string saved = getenv("WINEPREFIX");
    const char* home = getenv("HOME");
    // The value is kept here; the pointer itself is later used only to tell whether HOME was set
    // at all.
    const std::string savedHome = home ? home : "";
    unsetenv("WINEPREFIX");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(prefixRoot(), fs::path("/home/someone/.wine"));
    // An empty WINEPREFIX counts as unset, so the answer is still .wine below HOME.
    setenv("WINEPREFIX", "", 1);
    EXPECT_EQ(prefixRoot(), fs::path("/home/someone/.wine"));
    setenv("WINEPREFIX", saved.c_str(), 1);
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(PathsTest, TextWithoutDriveIsTakenFromTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(prefix.driveC() / "Program Files");
    const fs::path vortelan = prefix.driveC() / "Program Files" / "VORTELAN";
    EXPECT_EQ(canon(toNative("vortelan\\inv.exe")), canon(vortelan / "INV.EXE"));
    EXPECT_EQ(canon(toNative("..\\windows")), canon(prefix.driveC() / "windows"));
    // A leading separator is the root of the current folder's drive.
    EXPECT_EQ(canon(toNative("\\WINDOWS")), canon(prefix.driveC() / "windows"));
    // The checks above are EXPECT, not ASSERT, so a mismatch still reaches this line and later
    // tests start from the usual folder.
    fs::current_path(before);
}

// The drive whose root covers most of the path is chosen. For drive_c/nested/deeper/a.txt the
// roots of Z, C and E all match; E's is the longest, leaving deeper\a.txt. Z stands for "/" and so
// takes whatever no other drive covers.
TEST_F(PathsTest, NativePathBecomesWindowsTextOnTheLongestDrive) {
    struct Case {
        fs::path native;
        const char* expected;
    } cases[] = {
        {prefix.driveC() / "x" / "Files.exe", "C:\\x\\Files.exe"},
        {prefix.root() / "dosdevices" / "c:" / "x" / "Files.exe", "C:\\x\\Files.exe"},
        {prefix.driveC(), "C:\\"},
        // E is a folder inside C: the longer match wins.
        {prefix.driveC() / "nested" / "deeper" / "a.txt", "E:\\deeper\\a.txt"},
        {prefix.root() / "dosdevices" / "d:" / "Update" / "Files.exe", "D:\\Update\\Files.exe"},
        {"/media/disk/Files.exe", "Z:\\media\\disk\\Files.exe"},
        {"/", "Z:\\"},
        {"/media//disk/../disk/./Files.exe", "Z:\\media\\disk\\Files.exe"},
    };
    // Most of these files do not exist: the translation must not depend on finding them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native.string());
        EXPECT_EQ(toWindows(c.native), c.expected);
    }

    const fs::path before = fs::current_path();
    fs::current_path(prefix.driveC() / "Program Files");
    // A relative native path is completed with the current folder before a drive is looked for.
    EXPECT_EQ(toWindows("VORTELAN/INV.EXE"), "C:\\Program Files\\VORTELAN\\INV.EXE");
    fs::current_path(before);

    // The round trip lands on the same file.
    const std::string text = toWindows(prefix.driveC() / "Program Files" / "VORTELAN" / "INV.EXE");
    EXPECT_EQ(canon(toNative(text)), canon(prefix.driveC() / "Program Files" / "VORTELAN" / "INV.EXE"));
}

// Text that already has a Windows form comes back untouched, even with a lower-case drive letter
// or forward slashes. Only text that starts with "/" is taken as a native path and given a drive.
TEST_F(PathsTest, WindowsTextOfAcceptsBothForms) {
    EXPECT_EQ(windowsTextOf("C:\\x\\Files.exe"), "C:\\x\\Files.exe");
    EXPECT_EQ(windowsTextOf("c:/x/Files.exe"), "c:/x/Files.exe");
    EXPECT_EQ(windowsTextOf("update\\Files.exe"), "update\\Files.exe");
    EXPECT_EQ(windowsTextOf("/media/disk/Files.exe"), "Z:\\media\\disk\\Files.exe");
    EXPECT_EQ(windowsTextOf((prefix.driveC() / "pkg" / "Files.exe").string()), "C:\\pkg\\Files.exe");
}

// A drive is a part of its own even with no separator after it, as in "C:x". Leading separators
// leave no trace: "\\a\/b" and "a\b" give the same parts, so a caller that must tell rooted text
// from relative text has to look at the text itself.
TEST(Paths, SplitDropsSeparatorsAndTheirRuns) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"C:\\a\\\\b\\", {"C:", "a", "b"}},
        {"c:/a//b", {"c:", "a", "b"}},
        {"C:", {"C:"}},
        {"C:x", {"C:", "x"}},
        {"\\\\a\\/b", {"a", "b"}},
        {"a\\b", {"a", "b"}},
        {"", {}},
        {"1:\\a", {"1:", "a"}},  // no drive: a digit is no drive letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitWindowsPath(c.text), c.parts);
    }
}

// A plain component names one entry directly inside a folder. "." and ".." would name another
// place and a separator would reach further down, while "..." is an ordinary name.
TEST(Paths, PlainComponents) {
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"INV.EXE", true}, {"חשבוניות.mdb", true}, {".hidden", true}, {"...", true},  {"", false},
        {".", false},      {"..", false},          {"a\\b", false},   {"a/b", false}, {"\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPlainComponent(c.name), c.plain);
    }
}

TEST(Paths, UpperCaseIsLetterByLetterOverUnicode) {
    struct Case {
        // A std::string rather than a C string, so that the row with a NUL in the middle keeps its
        // three bytes.
        std::string in;
        std::string out;
    } cases[] = {
        {"invoices.mdb", "INVOICES.MDB"},
        {"SELECT_values.Mdb", "SELECT_VALUES.MDB"},
        {"café", "CAFÉ"},
        {"ÿ", "Ÿ"},
        {"straße", "STRAßE"},  // simple mapping: no letter becomes two
        {"αβγ ωmega", "ΑΒΓ ΩMEGA"},
        {"ключ", "КЛЮЧ"},
        {"חשבוניות", "חשבוניות"},
        {"c:\\program files\\vortelan\\", "C:\\PROGRAM FILES\\VORTELAN\\"},
        {std::string("a\xff"
                     "b\xc3",
                     4),
         std::string("A\xff"
                     "B\xc3",
                     4)},  // not UTF-8: kept
        {std::string("x\0y", 3), std::string("X\0Y", 3)},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Bytes that are not valid UTF-8 pass through while the letters around them still change:
        // in the four-byte row, a and b become A and B, and 0xFF and the cut-off 0xC3 stay.
        EXPECT_EQ(upperCase(c.in), c.out);
    }
}

// The result is Windows text without a trailing separator, so callers add their own before a file
// name.
TEST(Paths, WindowsDirectory) { EXPECT_EQ(GetWinDir(), "C:\\windows"); }

}  // namespace
}  // namespace nelvo::platform
