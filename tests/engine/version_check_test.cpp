// The version check over real folders and file dates, from both sides.
#include <optional>

#include "engine_world.h"

namespace nelvo::test {
namespace {

const char* const kInstall = "C:\\Program Files\\VORTELAN\\";
// Inside the install folder and with a final separator, while the disk update folder below has
// none, so both spellings are exercised.
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kDiskUpdate = "C:\\upd";
const char* const kNotNewer = "לא נמצע גירסה עדכני יותר";
const char* const kNoProgram = "תוכנה לא נמצעת";

// Where the two INV.EXE files lie for each side, as the two programs call the check.
struct Layout {
    // The check looks for INV.EXE in search first and then compares it with the one in comparison.
    // The update folder is the one of the two that holds the delivered program.
    std::string search, comparison, updateFolder;
};
// The installed side searches the install folder and compares with staging; the new side searches
// the update and compares with the install folder. The two roles are swapped, so the same missing
// file can lead to different results. The second layout also spells the install folder in another
// case.
Layout layoutFor(Side side) {
    if (side == Side::Installed) return {kInstall, kStaging, kStaging};
    return {kDiskUpdate, "c:\\program files\\Vortelan\\", kDiskUpdate};
}

// The installed date comes first and the delivered one second, whichever side asks. The installed
// date may be empty.
std::string prompt(const std::string& installed, const std::string& delivered) {
    return "גירסא נוכחית על תאריך " + installed + " קיימת גירסא עדכנית על תאריך " + delivered +
           "\r\n האם ברצונך להתקין ?";
}

// Prompt asks and sets installProgram on OK, Ends shows the "not newer" message and throws
// ProgramEnded, and Nothing returns silently with the flag unchanged.
enum class Outcome { Prompt, Ends, Nothing };

// Without INV.EXE in the search folder nothing happens. If it is missing only in the comparison
// folder, the installed side ends, as there is nothing to install, while the new side asks, as
// nothing is installed yet. With both files present the dates decide, and an equal date does not
// count as newer.
TEST(VersionCheck, OutcomeForEachSituationAndSide) {
    const time_t older = utc(2024, 3, 1, 10, 15);
    const time_t newer = utc(2024, 3, 5);
    struct Case {
        const char* what;
        std::optional<time_t> installed;
        std::optional<time_t> delivered;
        Outcome onInstalledSide;
        Outcome onNewSide;
        const char* deliveredName = "INV.EXE";
    };
    const Case cases[] = {
        {"update strictly newer", older, newer, Outcome::Prompt, Outcome::Prompt},
        {"same date and time", older, older, Outcome::Ends, Outcome::Ends},
        {"update older", newer, older, Outcome::Ends, Outcome::Ends},
        {"no INV.EXE in the update", older, std::nullopt, Outcome::Ends, Outcome::Nothing},
        {"no installed INV.EXE", std::nullopt, newer, Outcome::Nothing, Outcome::Prompt},
        {"mixed-case name counts", older, newer, Outcome::Prompt, Outcome::Prompt, "Inv.Exe"},
        {"lower-case name counts", newer, older, Outcome::Ends, Outcome::Ends, "inv.exe"},
    };
    for (const Case& c : cases) {
        for (Side side : {Side::Installed, Side::New}) {
            SCOPED_TRACE(std::string(c.what) + (side == Side::Installed ? " / installed side" : " / new side"));
            World w;
            const Layout l = layoutFor(side);
            // Both folders are created even when a case leaves one without a program, because a
            // missing folder is a different situation with its own result.
            w.folder(kInstall);
            w.folder(l.updateFolder);
            if (c.installed) {
                // The two programs differ in content, so the rule for identical files does not
                // apply and the dates alone decide.
                w.file(std::string(kInstall) + "inv.exe", "installed program 7.2");
                w.touch(std::string(kInstall) + "inv.exe", *c.installed);
            }
            if (c.delivered) {
                // The staging folder already ends with a separator, so this gives a doubled one
                // there and a single one for the disk update.
                const std::string f = l.updateFolder + "\\" + c.deliveredName;
                w.file(f, "new program 7.3");
                w.touch(f, *c.delivered);
            }
            bool ended = false;
            try {
                w.engine.CheckVersion(l.search, l.comparison, side);
            } catch (const ProgramEnded&) {
                // The engine ends the program by throwing, which lets the test note it and go on.
                ended = true;
            }
            const Outcome expected = side == Side::Installed ? c.onInstalledSide : c.onNewSide;
            switch (expected) {
            case Outcome::Prompt: {
                ASSERT_EQ(1u, w.ui.messages.size());
                EXPECT_EQ(mb::OkCancel, w.ui.messages[0].style);
                // With no installed program the date in the prompt is left empty. The delivered
                // date can be a fixed text because every case that prompts delivers the newer
                // file.
                const std::string installedText =
                    c.installed ? w.ui.DateText({std::chrono::system_clock::from_time_t(*c.installed)}) : "";
                EXPECT_EQ(prompt(installedText, "2024-03-05"), w.ui.messages[0].text);
                EXPECT_FALSE(ended);
                // No answer is set in this test, so the default reply of the test's user interface
                // counts as OK.
                EXPECT_TRUE(w.engine.context.installProgram);
                break;
            }
            case Outcome::Ends:
                ASSERT_EQ(1u, w.ui.messages.size());
                EXPECT_EQ(kNotNewer, w.ui.messages[0].text);
                EXPECT_EQ(mb::OkOnly, w.ui.messages[0].style);
                EXPECT_TRUE(ended);
                EXPECT_FALSE(w.engine.context.installProgram);
                break;
            case Outcome::Nothing:
                EXPECT_TRUE(w.ui.messages.empty());
                EXPECT_FALSE(ended);
                EXPECT_FALSE(w.engine.context.installProgram);
                break;
            }
        }
    }
}

// A program file downloaded or unpacked again carries a new date but is the installed
// program: running the update over it again would replace every "old" file with upgraded data.
TEST(VersionCheck, TheInstalledProgramWithALaterDateIsNotNewer) {
    // The delivered file is always dated about three months later, so the date alone would lead to
    // a prompt. What decides here is whether the contents are the same.
    struct Case {
        const char* what;
        std::string installed;
        std::string delivered;
        bool ends;
    };
    // "program 7.2" and "program 7.3" have equal sizes and differ in one byte, so comparing sizes
    // would not be enough. Two empty files count as the same program.
    const Case cases[] = {
        {"byte for byte the installed program", "program 7.3\n", "program 7.3\n", true},
        {"same size, other bytes", "program 7.2\n", "program 7.3\n", false},
        {"other size", "program 7.2\n", "program 7.3.1\n", false},
        {"both empty", "", "", true},
    };
    for (const Case& c : cases) {
        for (Side side : {Side::Installed, Side::New}) {
            SCOPED_TRACE(std::string(c.what) + (side == Side::Installed ? " / installed side" : " / new side"));
            World w;
            const Layout l = layoutFor(side);
            w.folder(l.updateFolder);
            w.file(std::string(kInstall) + "INV.EXE", c.installed);
            w.touch(std::string(kInstall) + "INV.EXE", utc(2024, 3, 1));
            w.file(l.updateFolder + "\\INV.EXE", c.delivered);
            w.touch(l.updateFolder + "\\INV.EXE", utc(2024, 6, 1, 9, 30));
            bool ended = false;
            try {
                w.engine.CheckVersion(l.search, l.comparison, side);
            } catch (const ProgramEnded&) {
                ended = true;
            }
            ASSERT_EQ(1u, w.ui.messages.size());
            EXPECT_EQ(c.ends, ended);
            if (c.ends) {
                EXPECT_EQ(kNotNewer, w.ui.messages[0].text);
                EXPECT_EQ(mb::OkOnly, w.ui.messages[0].style);
                // The message is the same as for an older date; only the notes tell that identical
                // content was the reason.
                EXPECT_NE(w.ui.allNotes().find("same program as installed"), std::string::npos) << w.ui.allNotes();
                EXPECT_FALSE(w.engine.context.installProgram);
            } else {
                EXPECT_EQ(mb::OkCancel, w.ui.messages[0].style);
            }
        }
    }
}

// The time is shown only when it is not midnight: 10:15 appears after the installed date, while
// the delivered file, stamped at midnight, shows its date alone.
TEST(VersionCheck, PromptShowsInstalledDateWithTimeAndNewDateAtMidnightAlone) {
    World w;
    w.file(std::string(kInstall) + "INV.EXE", "installed program 7.2");
    w.touch(std::string(kInstall) + "INV.EXE", utc(2024, 3, 1, 10, 15));
    w.file(std::string(kStaging) + "INV.EXE", "new program 7.3");
    w.touch(std::string(kStaging) + "INV.EXE", utc(2024, 3, 5));
    w.engine.CheckVersion(kInstall, kStaging, Side::Installed);
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ("system", w.ui.messages[0].box);
    EXPECT_EQ(prompt("2024-03-01 10:15", "2024-03-05"), w.ui.messages[0].text);
}

// An empty or missing search folder gives one plain message and a normal return: an exception here
// would fail the test.
TEST(VersionCheck, MissingOrEmptySearchFolderSaysSoAndLeavesTheFlag) {
    for (Side side : {Side::Installed, Side::New}) {
        for (const char* search : {"", "C:\\nowhere\\"}) {
            SCOPED_TRACE(search);
            World w;
            w.folder(kStaging);
            // Set beforehand, so that a check that wrongly cleared the flag would be noticed.
            w.engine.context.installProgram = true;
            w.engine.CheckVersion(search, kStaging, side);
            ASSERT_EQ(1u, w.ui.messages.size());
            EXPECT_EQ(kNoProgram, w.ui.messages[0].text);
            EXPECT_EQ(mb::OkOnly, w.ui.messages[0].style);
            EXPECT_TRUE(w.engine.context.installProgram);
        }
    }
}

// Three checks on one World: Cancel leaves the flag false, OK sets it, and a later Cancel does not
// take it back. The flag is only ever raised by these calls, so an earlier yes holds for the rest
// of the run.
TEST(VersionCheck, CancelChangesNothingAndAnEarlierYesIsKept) {
    World w;
    w.file(std::string(kInstall) + "INV.EXE", "installed program 7.2");
    w.touch(std::string(kInstall) + "INV.EXE", utc(2024, 1, 1));
    w.file(std::string(kDiskUpdate) + "\\INV.EXE", "new program 7.3");
    w.touch(std::string(kDiskUpdate) + "\\INV.EXE", utc(2024, 2, 1));

    w.ui.answers = {mb::IdCancel};
    w.engine.CheckVersion(kDiskUpdate, kInstall, Side::New);
    EXPECT_FALSE(w.engine.context.installProgram);

    w.ui.answers = {mb::IdOk};
    w.engine.CheckVersion(kDiskUpdate, kInstall, Side::New);
    EXPECT_TRUE(w.engine.context.installProgram);

    // A second run of the same program keeps what the first one set.
    w.ui.answers = {mb::IdCancel};
    w.engine.CheckVersion(kDiskUpdate, kInstall, Side::New);
    EXPECT_TRUE(w.engine.context.installProgram);
    // The question came up every time, also in the third check, when the flag was already set.
    EXPECT_EQ(3u, w.ui.messages.size());
}

// The search folder has its INV.EXE, so the check gets as far as the comparison folder. Its
// absence is thrown as a Failure with no message shown, unlike a missing search folder, which is
// reported on the spot.
TEST(VersionCheck, MissingComparisonFolderIsAFailureForTheCaller) {
    World w;
    w.file(std::string(kInstall) + "INV.EXE");
    EXPECT_THROW(w.engine.CheckVersion(kInstall, "C:\\Program Files\\VORTELAN\\Nelvo\\", Side::Installed), Failure);
    EXPECT_TRUE(w.ui.messages.empty());
    EXPECT_FALSE(w.engine.context.installProgram);
}

}  // namespace
}  // namespace nelvo::test
