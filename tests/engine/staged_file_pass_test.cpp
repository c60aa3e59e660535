// The pass over an update folder: routing, copying, the final message.
#include <sys/stat.h>

#include <filesystem>

#include "engine/update_record.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
// The staging folder lies inside the destination, so a listing of the destination shows it as
// "Nelvo"; destination() takes it out before comparing.
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kSuccess = "עדכון בוצע בהצלחה";
// Shown before the final message when the pass upgrades INVOICES.MDB; the other two databases give
// only the final message.
const char* const kCompaniesDone = "פעולה עברה בהצלחה";

using nelvo::test::contains;

// Installed databases at the paths that defs.ini names; their new structures are made by the test.
void installDatabases(const World& w) {
    w.defs(
        "[Common]\ntemplate=C:\\Data\\INVOICES.MDB\nusers=C:\\Data\\USERS.MDB\n"
        "commonuse=C:\\Data\\SELECT_VALUES.MDB\n");
    // Of the three, only INVOICES.MDB is made with a password, so a staged INVOICES.MDB has to be
    // made with the same one and the other two without.
    w.db("C:\\Data\\INVOICES.MDB", kInstalledOrders, kPassword);
    w.db("C:\\Data\\USERS.MDB", kInstalledOrders);
    w.db("C:\\Data\\SELECT_VALUES.MDB", kInstalledOrders);
}

// What the destination holds apart from the staging folder inside it.
Strings destination(const World& w) {
    // Each std::erase does nothing when the name is absent, so the same helper serves passes that
    // left a record or a releases folder and passes that did not.
    Strings names = w.listing(kDest);
    std::erase(names, "Nelvo");
    // The updater's own record of the update and the file that a run holds, both kept.
    std::erase(names, kUpdateRecordName);
    std::erase(names, kRunLockName);
    // What an update replaced, kept for restore.
    std::erase(names, kReleasesFolderName);
    return names;
}

// Routing goes by file name without regard to case, and for INV.EXE also by the installProgram
// flag. A file that is left alone is no failure: the pass still ends with the success message, so
// what tells the cases apart is the destination and the databases.
TEST(StagedFilePass, EachFileGetsTheActionOfItsName) {
    enum class Expect { Copied, LeftAlone, Upgraded };
    struct Case {
        const char* name;
        bool installProgram;
        Expect expect;
        // Set for the Upgraded cases and read only in their branch; in the others it stays null
        // and must not reach orders().
        const char* installedAt = nullptr;  // for databases
        bool isFolder = false;
    };
    const Case cases[] = {
        {"INV.EXE", true, Expect::Copied},
        {"INV.EXE", false, Expect::LeftAlone},
        {"inv.exe", true, Expect::Copied},
        {"inv.exe", false, Expect::LeftAlone},
        {"readme.txt", false, Expect::Copied},
        {"x.dll", false, Expect::Copied},
        {"LICENSE", false, Expect::Copied},
        {"ab", false, Expect::Copied},  // the last three characters of its path hold the backslash
        {"setup.exe", true, Expect::LeftAlone},
        {"data.Zip", false, Expect::LeftAlone},
        {"other.mdb", false, Expect::LeftAlone},
        {"backupmdb", false, Expect::LeftAlone},
        {"INVOICES.MDB", false, Expect::Upgraded, "C:\\Data\\INVOICES.MDB"},
        {"users.mdb", false, Expect::Upgraded, "C:\\Data\\USERS.MDB"},
        {"Select_Values.mdb", false, Expect::Upgraded, "C:\\Data\\SELECT_VALUES.MDB"},
        {"sub", false, Expect::LeftAlone, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.installProgram ? " (install program)" : ""));
        World w;
        installDatabases(w);
        // Joined without a separator, since kStaging already ends with a backslash. What is made
        // at this path depends on the case: a folder with a file in it, a real database where an
        // upgrade is expected, otherwise plain bytes that name their file.
        const std::string staged = std::string(kStaging) + c.name;
        if (c.isFolder)
            w.file(staged + "\\inner.txt", "inner");
        else if (c.expect == Expect::Upgraded)
            w.db(staged, kDeliveredOrders, c.name[0] == 'I' ? kPassword : "");
        else
            w.file(staged, std::string("bytes of ") + c.name);

        w.engine.StagedFilePass(kStaging, kDest, c.installProgram, Binding::StagedStructure);

        switch (c.expect) {
        case Expect::Copied:
            // The whole list is compared, so a second file in the destination fails the case as
            // much as a missing one. The name must also keep the case it had in the staging
            // folder.
            EXPECT_EQ(Strings{c.name}, destination(w));
            EXPECT_EQ(std::string("bytes of ") + c.name, w.bytes(std::string(kDest) + c.name));
            EXPECT_TRUE(contains(w.ui.allNotes(), "Copied "));
            break;
        case Expect::LeftAlone:
            // For "sub" this also shows that the pass does not go down into folders: neither the
            // folder nor its inner.txt arrives.
            EXPECT_EQ(Strings{}, destination(w));
            break;
        case Expect::Upgraded:
            // An upgraded database goes to the path that defs.ini names, C:\Data here, so nothing
            // of it may turn up in the destination.
            EXPECT_EQ(Strings{}, destination(w));
            EXPECT_EQ(kUpgradedRows, w.orders(c.installedAt));
            break;
        }
        ASSERT_FALSE(w.ui.messages.empty());
        // An exact comparison is enough, because the table holds this name in one spelling only.
        // The message about the companies comes first and the final one last, hence the two
        // messages.
        if (std::string(c.name) == "INVOICES.MDB") {
            ASSERT_EQ(2u, w.ui.messages.size());
            EXPECT_EQ(kCompaniesDone, w.ui.messages[0].text);
        } else {
            EXPECT_EQ(1u, w.ui.messages.size());
        }
        // The checks from here on hold for every case, copied, upgraded or left alone: one closing
        // dialog with an empty title, no failure counted, and a last progress step marked as
        // finished.
        EXPECT_EQ("dialog", w.ui.messages.back().box);
        EXPECT_EQ(kSuccess, w.ui.messages.back().text);
        EXPECT_EQ(mb::Information, w.ui.messages.back().style);
        EXPECT_EQ("", w.ui.messages.back().title);
        EXPECT_EQ(0, w.engine.failuresReported());
        EXPECT_TRUE(w.ui.steps.back().finished);
    }
}

TEST(StagedFilePass, EmptyAndMissingUpdateFolders) {
    {
        World w;
        // The folder exists but holds nothing. That counts as a completed pass, unlike the missing
        // folder in the next block.
        w.folder(kStaging);
        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);
        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ(kSuccess, w.ui.messages[0].text);
        EXPECT_EQ(0, w.engine.status.number);
    }
    {
        World w;
        w.engine.StagedFilePass("C:\\nowhere\\", kDest, true, Binding::StagedStructure);
        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
        EXPECT_FALSE(w.ui.messages[0].text.empty());
        // The failure is counted in failuresReported(), yet status is no longer in the failed
        // state once the pass has returned. A caller that looks only at status would miss it.
        EXPECT_EQ(1, w.engine.failuresReported());
        EXPECT_FALSE(w.engine.status.failed());
    }
}

TEST(StagedFilePass, ACopyFailureEndsTheWalkAndEarlierFilesStay) {
    World w;
    for (int i = 1; i <= 5; ++i) w.file(std::string(kStaging) + "file" + std::to_string(i) + ".txt", "new");
    // The order is read from the same folder listing instead of being assumed, so that "the third
    // file" means the third one whatever names the listing puts first.
    Strings order;
    const platform::Folder listed = platform::FileSystemObject().GetFolder(kStaging);
    for (const auto& f : listed.Files()) order.push_back(f.Name());
    ASSERT_EQ(5u, order.size());
    // The third file's destination is read-only, as a program in use would be.
    const std::string locked = std::string(kDest) + order[2];
    w.file(locked, "old");
    // Without write permission the copy over this file fails, while its old content can still be
    // read back for the check below.
    fs::permissions(w.at(locked), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

    // Files copied before the failure are not taken back: numbers one and two stay new, three
    // keeps its old bytes, four and five are never reached.
    EXPECT_EQ("new", w.bytes(std::string(kDest) + order[0]));
    EXPECT_EQ("new", w.bytes(std::string(kDest) + order[1]));
    EXPECT_EQ("old", w.bytes(locked));
    EXPECT_FALSE(w.exists(std::string(kDest) + order[3]));
    EXPECT_FALSE(w.exists(std::string(kDest) + order[4]));
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    // The message has to name the file that failed, or the user could not tell which program to
    // close.
    EXPECT_TRUE(contains(w.ui.messages[0].text, order[2])) << w.ui.messages[0].text;
    EXPECT_EQ(1, w.engine.failuresReported());
}

TEST(StagedFilePass, SettingsStructureBindingTakesTheStructureFromDefsIni) {
    World w;
    // With this binding the installed database is looked for in the destination folder, and the
    // template entry of defs.ini supplies the new structure. The roles are the reverse of
    // StagedStructure, where the template entry is the installed database.
    const std::string installed = "c:\\program files\\Vortelan\\INVOICES.MDB";
    w.defs("[Common]\ntemplate=C:\\Templ\\INVOICES.MDB\n");
    w.db("C:\\Templ\\INVOICES.MDB", kDeliveredOrders, kPassword);
    w.db(installed, kInstalledOrders, kPassword);
    // Plain text, not a database: only its name matters, to start the upgrade. If the pass opened
    // it for its structure, the upgrade would fail.
    w.file("C:\\disk\\INVOICES.MDB", "not read at all");

    // The update folder is given here without a trailing backslash, so the pass has to accept both
    // forms.
    w.engine.StagedFilePass("C:\\disk", "c:\\program files\\Vortelan\\", false, Binding::SettingsStructure);

    EXPECT_EQ(kUpgradedRows, w.orders(installed));
    // The backup lies beside the upgraded file, named "old" plus the lower-case database name, and
    // holds the rows from before the upgrade.
    EXPECT_EQ(kInstalledRows, w.orders("c:\\program files\\Vortelan\\oldinvoices.mdb"));
    ASSERT_EQ(2u, w.ui.messages.size());
    EXPECT_EQ(kSuccess, w.ui.messages[1].text);
}

TEST(StagedFilePass, AnAbsentSettingFailsWithoutWritingAnything) {
    World w;
    // There is no "users" entry, so reading it gives the fallback "No". That word is then no path
    // to a database, and the message has to show it in quotes.
    w.defs("[Common]\ntemplate=C:\\Data\\INVOICES.MDB\n");
    w.db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
    // "No" has no folder part, so a new copy placed beside it would land in the current directory
    // of the test process. This is the path to watch for that.
    const fs::path stray = fs::current_path() / "newusers.mdb";

    w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "'No'")) << w.ui.messages[0].text;
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_EQ(Strings{}, destination(w));
}

TEST(StagedFilePass, ANameThatIsNoPlainComponentIsNeverJoinedIntoAPath) {
#ifdef _WIN32
    GTEST_SKIP() << "a file name with a backslash exists on Linux only";
#endif
    // Joined to the destination, the second name would lead to C:\Program Files\escape.txt and the
    // third to C:\windows\defs.ini. Both places are checked below, and the first name would give a
    // file in a subfolder "a".
    for (const char* name : {"a\\b.txt", "..\\escape.txt", "..\\..\\windows\\defs.ini"}) {
        SCOPED_TRACE(name);
        World w;
        // Made natively: on Linux a backslash is an ordinary character of a name.
        w.folder(kStaging);
        w.prefix.write(w.at(kStaging) / name, "payload");

        w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
        EXPECT_TRUE(contains(w.ui.messages[0].text, name)) << w.ui.messages[0].text;
        EXPECT_EQ(Strings{}, destination(w));
        EXPECT_FALSE(w.exists("C:\\Program Files\\escape.txt"));
        // This test writes no defs.ini, so the file can exist only if the pass put it there.
        EXPECT_FALSE(w.exists("C:\\windows\\defs.ini"));
        EXPECT_EQ(1, w.engine.failuresReported());
    }
}

TEST(StagedFilePass, AFailureOfTheCompanyDatabasesIsNoSuccess) {
    World w;
    installDatabases(w);
    // Replaces the settings that installDatabases wrote. The one company has a name but no path,
    // which makes the step for the company databases fail after the template has been upgraded.
    w.defs("[Common]\ntemplate=C:\\Data\\INVOICES.MDB\n[company names]\n1=Acme\n");
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);

    w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

    // The failure is shown twice with the same text: first in a system box when the companies
    // fail, then in the closing dialog, which takes the place of the success message.
    ASSERT_EQ(2u, w.ui.messages.size());
    EXPECT_EQ("system", w.ui.messages[0].box);
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "Acme"));
    EXPECT_EQ("dialog", w.ui.messages[1].box);
    EXPECT_EQ(w.ui.messages[0].text, w.ui.messages[1].text);
    EXPECT_EQ(mb::Critical, w.ui.messages[1].style);
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\INVOICES.MDB"));  // the template itself went through
    // At least one, not exactly one: the test leaves open whether the step and the pass each count
    // the same failure.
    EXPECT_GE(w.engine.failuresReported(), 1);
}

// Run again, the same update upgrades no database a second time: that would put the upgraded
// files in place of the backups of the installed ones. Another update upgrades them again, and
// the backups then hold the state before it.
TEST(StagedFilePass, TwoRunsOverTwoDatabasesKeepTheStateBeforeTheSecond) {
    for (const bool sameUpdate : {true, false}) {
        SCOPED_TRACE(sameUpdate ? "the same update twice" : "another update the second time");
        World w;
        installDatabases(w);
        w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
        w.db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
        w.file(std::string(kStaging) + "readme.txt", "read me");

        w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);
        // Whole files are kept for comparison, not rows, because a second upgrade to the same
        // structure could give equal rows in a rewritten file.
        const std::string invoicesAfterFirst = w.bytes("C:\\Data\\INVOICES.MDB");
        const std::string usersAfterFirst = w.bytes("C:\\Data\\USERS.MDB");
        const std::string oldInvoicesAfterFirst = w.bytes("C:\\Data\\oldinvoices.mdb");
        // Only the text file changes; both staged databases stay byte for byte the same. This is
        // still another update, so the pass must not judge by the databases alone.
        if (!sameUpdate) w.file(std::string(kStaging) + "readme.txt", "read me, second release");
        w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

        if (sameUpdate) {
            // After a repeated run the backup must still be the one from the first. A second
            // upgrade would have moved the upgraded file there, and the installed rows would be
            // gone from disk.
            EXPECT_EQ(oldInvoicesAfterFirst, w.bytes("C:\\Data\\oldinvoices.mdb"));
            EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
            EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldusers.mdb"));
            EXPECT_EQ(invoicesAfterFirst, w.bytes("C:\\Data\\INVOICES.MDB"));
            EXPECT_EQ(usersAfterFirst, w.bytes("C:\\Data\\USERS.MDB"));
        } else {
            // After another update the backups are one step further on: what the first run
            // produced is now the previous state.
            EXPECT_EQ(invoicesAfterFirst, w.bytes("C:\\Data\\oldinvoices.mdb"));
            EXPECT_EQ(usersAfterFirst, w.bytes("C:\\Data\\oldusers.mdb"));
        }
        EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\INVOICES.MDB"));
        EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\USERS.MDB"));
        EXPECT_EQ(kSuccess, w.ui.messages.back().text);
        EXPECT_EQ(0, w.engine.failuresReported());

        // Progress named both databases of the pass and ended once finished.
        bool first = false, second = false;
        // Steps are collected over both runs, so it is enough that each database was reported once
        // as 1 of 2 and as 2 of 2. The index counts from 1.
        for (const ProgressStep& s : w.ui.steps) {
            if (s.databaseIndex == 1 && s.databaseCount == 2) first = true;
            if (s.databaseIndex == 2 && s.databaseCount == 2) second = true;
        }
        EXPECT_TRUE(first && second);
        EXPECT_TRUE(w.ui.steps.back().finished);
        EXPECT_TRUE(contains(w.ui.allNotes(), "readme.txt"));
    }
}

TEST(StagedFilePass, ThePasswordNeverShows) {
    World w;
    installDatabases(w);
    // The installed file gets another password than the staged one, so the pass cannot open it and
    // has to report a failure, the moment when a password could slip into a text.
    db::setDatabasePassword("C:\\Data\\INVOICES.MDB", "zq9x");
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);

    w.engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    // Both the messages and the progress notes are searched, for the expected password as well as
    // for the one really set.
    for (const auto& m : w.ui.messages) EXPECT_FALSE(contains(m.text, kPassword));
    EXPECT_FALSE(contains(w.ui.allNotes(), kPassword));
    EXPECT_FALSE(contains(w.ui.allNotes(), "zq9x"));
}

// The files are applied in Windows' order whatever order the file system keeps: a database
// that cannot be upgraded stops the pass at the same place on every system.
TEST(StagedFilePass, FilesAreAppliedInWindowsOrderSoAFailureStopsAtTheSamePlace) {
    World w;
    installDatabases(w);
    // No place for the installed field "Amount": the users database cannot be upgraded.
    const std::string users = std::string(kStaging) + "USERS.MDB";
    // Made in an order that is neither Windows' order nor its reverse.
    w.db(users, "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT);");
    w.file(std::string(kStaging) + "_b.txt", "new b");
    w.file(std::string(kStaging) + "INV.EXE", "new program");
    w.file(std::string(kStaging) + "a.txt", "new a");
    // Taken before the pass, to show that a failed upgrade leaves the installed file as it was,
    // byte for byte.
    const std::string usersBefore = w.bytes("C:\\Data\\USERS.MDB");

    w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

    // a.txt, INV.EXE, USERS.MDB, _b.txt: compared upper-cased, "_" comes after every letter.
    const std::string notes = w.ui.allNotes();
    // The arrow in the search text finds the note of the copy itself, not some other mention of
    // the name. Positions in the joined notes then stand for the order of events.
    const size_t a = notes.find("a.txt ->"), program = notes.find("INV.EXE ->"),
                 upgrade = notes.find("Upgrading C:\\Data\\USERS.MDB");
    ASSERT_NE(a, std::string::npos) << notes;
    ASSERT_NE(program, std::string::npos) << notes;
    ASSERT_NE(upgrade, std::string::npos) << notes;
    // Upper-cased, "A" comes before "I" and "I" before "U", while "_" (0x5F) follows "Z" (0x5A).
    // Compared in lower case, "_" would come before "a" (0x61) and _b.txt would be copied before
    // the failure.
    EXPECT_LT(a, program) << notes;
    EXPECT_LT(program, upgrade) << notes;
    // The expected list follows the order of the listing, with capitals first, not the order of
    // copying. _b.txt is missing because the pass stopped at USERS.MDB.
    EXPECT_EQ(Strings({"INV.EXE", "a.txt"}), destination(w));
    EXPECT_EQ("new program", w.bytes(std::string(kDest) + "INV.EXE"));
    EXPECT_EQ(usersBefore, w.bytes("C:\\Data\\USERS.MDB"));
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "Amount")) << w.ui.messages[0].text;
}

}  // namespace
}  // namespace nelvo::test
