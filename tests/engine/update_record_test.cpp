// One upgrade per database file in a run, databases behind links, and the record of the
// update in progress: an interrupted pass finished by the next one, and records that cannot
// be used.
#include <fstream>

#include "engine/update_record.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kRecord = "C:\\Program Files\\VORTELAN\\Nelvo.update";
const char* const kTemplate = "C:\\Data\\INVOICES.MDB";
const char* const kSuccess = "עדכון בוצע בהצלחה";
const char* const kFinishing = "עדכון קודם נקטע באמצע ויושלם כעת";

const char* const kCompanyOrders =
    "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT, Amount REAL);"
    "INSERT INTO Orders VALUES(11, 'company one', 11.5), (12, 'company two', 12.5);";
const Strings kCompanyRows = {"11|company one|11.5", "12|company two|12.5"};

using nelvo::test::contains;

// The installed template and the users database, their delivered structures, a new program
// and a readme in the staging folder; companies as given.
void installProduct(World& w, const Strings& companyPaths) {
    std::string defs =
        std::string("[Common]\ntemplate=") + kTemplate + "\nusers=C:\\Data\\USERS.MDB\n[company names]\n";
    for (size_t k = 0; k < companyPaths.size(); ++k)
        defs += std::to_string(k + 1) + "=Company " + std::to_string(k + 1) + "\n";
    defs += "[company paths]\n";
    for (size_t k = 0; k < companyPaths.size(); ++k) defs += std::to_string(k + 1) + "=" + companyPaths[k] + "\n";
    w.defs(defs);
    w.db(kTemplate, kInstalledOrders, kPassword);
    w.db("C:\\Data\\USERS.MDB", kInstalledOrders);
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
    w.db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
    w.file(std::string(kDest) + "inv.exe", "installed program 7.2");
    w.file(std::string(kStaging) + "INV.EXE", "new program 7.3");
    w.file(std::string(kStaging) + "readme.txt", "release notes 7.3");
}

void pass(World& w) { w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure); }

UpdateRecord recordOf(const World& w) {
    std::string problem;
    const std::optional<UpdateRecord> record = parseRecord(w.bytes(kRecord), problem);
    EXPECT_TRUE(record) << problem;
    return record.value_or(UpdateRecord{});
}

Strings shownTexts(const World& w) {
    Strings s;
    for (const auto& m : w.ui.messages) s.push_back(m.text);
    return s;
}

// A later run of the program over the same prefix: the version check, then the pass.
void runAgain(World& w, std::deque<int> answers) {
    w.ui.messages.clear();
    w.ui.notes.clear();
    w.ui.answers = std::move(answers);
    Engine again(w.ui, EngineSettings{kPassword, "WINDOWS-1255"});
    again.context.settingsFile = kDefs;
    again.context.installFolder = kDest;
    again.CheckVersion(kDest, kStaging, Side::Installed);
    again.StagedFilePass(kStaging, kDest, again.context.installProgram, Binding::StagedStructure);
}

TEST(OncePerRun, ADatabaseReachedTwiceIsUpgradedOnceAndItsBackupKeepsTheInstalledRows) {
    struct Case {
        const char* what;
        Strings companies;
        std::function<void(World&)> arrange;
        std::string company;  // the company database to look at, if any
    };
    const Case cases[] = {
        {"a company listed twice, in another letter case and with ..\\",
         {"C:\\Co1\\INVOICES.MDB", "c:\\co2\\..\\CO1\\\\invoices.mdb"},
         [](World& w) { w.db("C:\\Co1\\INVOICES.MDB", kCompanyOrders, kPassword); },
         "C:\\Co1\\INVOICES.MDB"},
        {"a company whose path is the template", {"c:\\data\\invoices.mdb"}, [](World&) {}, ""},
#ifndef _WIN32  // two names that differ in case only: one file on Windows
        {"INVOICES.MDB and invoices.mdb both staged",
         {},
         [](World& w) { w.db(std::string(kStaging) + "invoices.mdb", kDeliveredOrders, kPassword); },
         ""},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        installProduct(w, c.companies);
        c.arrange(w);
        pass(w);

        ASSERT_FALSE(w.ui.messages.empty());
        EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
        EXPECT_EQ(kUpgradedRows, w.orders(kTemplate));
        EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
        if (!c.company.empty()) {
            EXPECT_EQ(kCompanyRows, w.orders("C:\\Co1\\oldINVOICES.MDB"));
            EXPECT_EQ(5u, w.orders(c.company).size());
        }
        EXPECT_TRUE(contains(w.ui.allNotes(), "already upgraded in this run")) << w.ui.allNotes();
        EXPECT_TRUE(recordOf(w).finished);
    }
}

TEST(OncePerRun, ADatabaseBehindALinkIsUpgradedWhereItLeadsAndTheLinkStays) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links of a Wine-style prefix";
#endif
    World w;
    installProduct(w, {"C:\\Co1\\INVOICES.MDB"});
    // Data on another disk, reached through links, as Wine prefixes often have it.
    const fs::path elsewhere = w.prefix.root() / "other-disk";
    fs::create_directories(elsewhere);
    fs::rename(w.at(kTemplate), elsewhere / "template.mdb");
    fs::create_symlink(elsewhere / "template.mdb", w.at(kTemplate));
    w.db("C:\\Real\\Co1.mdb", kCompanyOrders, kPassword);
    fs::create_directories(w.at("C:\\Co1"));
    fs::create_symlink(w.at("C:\\Real\\Co1.mdb"), w.at("C:\\Co1\\INVOICES.MDB"));

    pass(w);

    ASSERT_FALSE(w.ui.messages.empty());
    EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
    EXPECT_TRUE(fs::is_symlink(w.at(kTemplate)));
    EXPECT_EQ(elsewhere / "template.mdb", fs::read_symlink(w.at(kTemplate)));
    EXPECT_TRUE(fs::is_symlink(w.at("C:\\Co1\\INVOICES.MDB")));
    EXPECT_EQ(kUpgradedRows, queryRows(elsewhere / "template.mdb", "SELECT * FROM Orders ORDER BY Id"));
    EXPECT_EQ(kInstalledRows, queryRows(elsewhere / "oldinvoices.mdb", "SELECT * FROM Orders ORDER BY Id"));
    EXPECT_EQ(5u, w.orders("C:\\Real\\Co1.mdb").size());
    EXPECT_EQ(kCompanyRows, w.orders("C:\\Real\\oldCo1.mdb"));
    EXPECT_EQ(Strings{"INVOICES.MDB"}, w.listing("C:\\Co1"));
    EXPECT_EQ((Strings{"INVOICES.MDB", "USERS.MDB", "oldusers.mdb"}), w.listing("C:\\Data"));
}

// A pass that stops after some of its steps leaves its record; the next pass over the same
// update finishes it without upgrading anything twice, says so, and ends as a whole one does.
TEST(UpdateRecord, ThePassAfterAnInterruptedOneFinishesItWithNothingDoneTwice) {
    World w;
    installProduct(w, {"C:\\Co1\\INVOICES.MDB", "C:\\Co2\\INVOICES.MDB"});
    w.db("C:\\Co1\\INVOICES.MDB", kCompanyOrders, kPassword);
    w.db("C:\\Co2\\INVOICES.MDB", kCompanyOrders, kPassword);
    {
        // The second company's swap fails: the template and the first company are done.
        FailOperation fail("replace", 3);
        pass(w);
    }
    ASSERT_TRUE(w.exists(kRecord)) << w.ui.allNotes();
    EXPECT_EQ(kCompanyRows, w.orders("C:\\Co2\\INVOICES.MDB"));
    // A step whose line was cut short counts as not done.
    {
        std::ofstream record(w.at(kRecord), std::ios::app);
        record << "done databa";
    }

    // Another run of the program over the same prefix, which asks nothing this time.
    w.ui.messages.clear();
    w.ui.notes.clear();
    Engine second(w.ui, EngineSettings{kPassword, "WINDOWS-1255"});
    second.context.settingsFile = kDefs;
    second.context.installFolder = kDest;
    second.CheckVersion(kDest, kStaging, Side::Installed);
    EXPECT_TRUE(second.context.installProgram);
    second.StagedFilePass(kStaging, kDest, second.context.installProgram, Binding::StagedStructure);

    const Strings shown = [&] {
        Strings s;
        for (const auto& m : w.ui.messages) s.push_back(m.text);
        return s;
    }();
    EXPECT_EQ((Strings{kFinishing, "פעולה עברה בהצלחה", kSuccess}), shown) << w.ui.allNotes();
    EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
    EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldusers.mdb"));
    EXPECT_EQ(kCompanyRows, w.orders("C:\\Co1\\oldINVOICES.MDB"));
    EXPECT_EQ(kCompanyRows, w.orders("C:\\Co2\\oldINVOICES.MDB"));
    EXPECT_EQ(5u, w.orders("C:\\Co2\\INVOICES.MDB").size());
    EXPECT_EQ("new program 7.3", w.bytes(std::string(kDest) + "inv.exe"));
    EXPECT_TRUE(recordOf(w).finished);
    EXPECT_TRUE(contains(w.ui.allNotes(), "was upgraded by this update before it was interrupted")) << w.ui.allNotes();
}

// A record that cannot be used stops the update before anything is applied, says what to do,
// and stays for the one who checks the databases.
TEST(UpdateRecord, ARecordThatCannotBeUsedStopsTheUpdateWithAClearMessage) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string& header)> record;
        std::function<void(World&)> arrange;
        std::string says;
    };
    const Case cases[] = {
        {"garbage", [](const std::string&) { return std::string("\x01\x02 nothing of ours\n"); }, nullptr,
         "cannot be read"},
        {"empty", [](const std::string&) { return std::string(); }, nullptr, "cannot be read"},
        {"cut short in the list of files", [](const std::string& h) { return h.substr(0, h.find("file ") + 40); },
         nullptr, "cut short"},
        {"a size changed",
         [](const std::string& h) {
             std::string t = h;
             t[t.find("file ") + 5] = '9';
             return t;
         },
         nullptr, "check sum"},
        {"an unknown step", [](const std::string& h) { return h + "done something\n"; }, nullptr, "no step"},
        {"naming files that are no longer there", [](const std::string& h) { return h + "done program\n"; },
         [](World& w) { fs::remove(w.at(std::string(kStaging) + "USERS.MDB")); }, "USERS.MDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        installProduct(w, {});
        const std::string header = recordHeader(describeUpdate(kStaging), true);
        const std::string record = c.record(header);
        w.file(kRecord, record);
        if (c.arrange) c.arrange(w);
        const std::string installedTemplate = w.bytes(kTemplate);

        try {
            w.engine.CheckVersion(kDest, kStaging, Side::Installed);
            ADD_FAILURE() << "the version check went on";
        } catch (const Failure& f) {
            EXPECT_TRUE(contains(f.description(), c.says)) << f.description();
            EXPECT_TRUE(contains(f.description(), "Nothing was applied")) << f.description();
        }
        pass(w);
        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
        EXPECT_TRUE(contains(w.ui.messages[0].text, c.says)) << w.ui.messages[0].text;

        EXPECT_EQ(installedTemplate, w.bytes(kTemplate));
        EXPECT_FALSE(w.exists("C:\\Data\\oldinvoices.mdb"));
        EXPECT_EQ("installed program 7.2", w.bytes(std::string(kDest) + "inv.exe"));
        EXPECT_FALSE(w.exists(std::string(kDest) + "readme.txt"));
        EXPECT_EQ(record, w.bytes(kRecord));
    }
}

// The record of another update is replaced, and that update runs as any update does.
TEST(UpdateRecord, TheRecordOfAnotherUpdateIsReplaced) {
    World w;
    installProduct(w, {});
    w.file(kRecord, recordHeader({{"INV.EXE", {3, std::string(64, 'a')}}}, true) + "done program\n");
    w.file(std::string(kDest) + "inv.exe", "installed program 7.2");
    w.touch(std::string(kDest) + "inv.exe", utc(2024, 1, 1));
    w.engine.CheckVersion(kDest, kStaging, Side::Installed);
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::OkCancel, w.ui.messages[0].style);
    pass(w);
    EXPECT_EQ(kSuccess, w.ui.messages.back().text);
    EXPECT_TRUE(contains(w.ui.allNotes(), "is of another update")) << w.ui.allNotes();
    EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
    const UpdateRecord record = recordOf(w);
    EXPECT_TRUE(record.finished);
    EXPECT_EQ(describeUpdate(kStaging), record.files);
}

// The user declines the new program, so the databases are upgraded and the program is not;
// then runs the same update again to install it. The databases must not be upgraded a second
// time: that would put the upgraded files in place of the backups of the installed ones.
TEST(UpdateRecord, TheSameUpdateRunAgainUpgradesNoDatabaseASecondTime) {
    struct Case {
        const char* what;
        std::deque<int> secondAnswers;
        const char* programAfter;
        bool userPutsTemplateBack;  // the installed template restored from its backup by the user
    };
    const Case cases[] = {
        {"the program accepted the second time", {mb::IdOk, mb::IdOk, mb::IdOk}, "new program 7.3", false},
        {"the program declined again", {mb::IdCancel, mb::IdOk, mb::IdOk}, "installed program 7.2", false},
        {"a database that the user put back is upgraded again",
         {mb::IdOk, mb::IdOk, mb::IdOk},
         "new program 7.3",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        installProduct(w, {"C:\\Co1\\INVOICES.MDB"});
        w.db("C:\\Co1\\INVOICES.MDB", kCompanyOrders, kPassword);
        w.touch(std::string(kDest) + "inv.exe", utc(2023, 3, 1));
        w.touch(std::string(kStaging) + "INV.EXE", utc(2024, 5, 5));

        runAgain(w, {mb::IdCancel, mb::IdOk, mb::IdOk});
        ASSERT_EQ(kSuccess, shownTexts(w).back()) << w.ui.allNotes();
        ASSERT_EQ("installed program 7.2", w.bytes(std::string(kDest) + "inv.exe"));
        const std::string upgradedTemplate = w.bytes(kTemplate);
        const std::string upgradedCompany = w.bytes("C:\\Co1\\INVOICES.MDB");
        const std::string upgradedUsers = w.bytes("C:\\Data\\USERS.MDB");
        if (c.userPutsTemplateBack) fs::rename(w.at("C:\\Data\\oldinvoices.mdb"), w.at(kTemplate));

        runAgain(w, c.secondAnswers);
        const Strings shown = shownTexts(w);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(mb::OkCancel, w.ui.messages[0].style) << "the version question is asked again";
        EXPECT_EQ(kSuccess, shown.back()) << w.ui.allNotes();
        EXPECT_TRUE(std::find(shown.begin(), shown.end(), kFinishing) == shown.end())
            << "a finished update is not announced as interrupted";
        EXPECT_EQ(c.programAfter, w.bytes(std::string(kDest) + "inv.exe"));

        EXPECT_EQ(kCompanyRows, w.orders("C:\\Co1\\oldINVOICES.MDB"));
        EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldusers.mdb"));
        EXPECT_EQ(upgradedCompany, w.bytes("C:\\Co1\\INVOICES.MDB"));
        EXPECT_EQ(upgradedUsers, w.bytes("C:\\Data\\USERS.MDB"));
        if (c.userPutsTemplateBack) {
            EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
            EXPECT_EQ(kUpgradedRows, w.orders(kTemplate));
        } else {
            EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
            EXPECT_EQ(upgradedTemplate, w.bytes(kTemplate));
        }
        EXPECT_TRUE(contains(w.ui.allNotes(), "upgraded by this update in an earlier run")) << w.ui.allNotes();
        EXPECT_TRUE(recordOf(w).finished);
    }
}

// Two runs over one installation at once would each keep the other's upgraded files as the
// backups. While one run holds the installation, another applies nothing and says why.
TEST(OneRunAtATime, AnotherRunOfTheSameInstallationAppliesNothingWhileTheFirstWorks) {
    World w;
    installProduct(w, {"C:\\Co1\\INVOICES.MDB"});
    w.db("C:\\Co1\\INVOICES.MDB", kCompanyOrders, kPassword);
    w.touch(std::string(kDest) + "inv.exe", utc(2023, 3, 1));
    w.touch(std::string(kStaging) + "INV.EXE", utc(2024, 5, 5));
    w.engine.context.settingsFile = kDefs;
    w.engine.CheckVersion(kDest, kStaging, Side::Installed);  // the first run holds it from here
    ASSERT_TRUE(w.engine.context.installProgram);

    ScriptedDialogs otherUi;
    Engine other(otherUi, EngineSettings{kPassword, "WINDOWS-1255"});
    other.context.settingsFile = kDefs;
    const std::string templateBefore = w.bytes(kTemplate);
    try {
        other.CheckVersion(kDest, kStaging, Side::Installed);
        ADD_FAILURE() << "the second run went on";
    } catch (const Failure& f) {
        EXPECT_TRUE(contains(f.description(), "Another update of")) << f.description();
    }
    other.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);
    ASSERT_EQ(1u, otherUi.messages.size());
    EXPECT_EQ(mb::Critical, otherUi.messages[0].style);
    EXPECT_TRUE(contains(otherUi.messages[0].text, "Nothing was applied")) << otherUi.messages[0].text;
    EXPECT_EQ(templateBefore, w.bytes(kTemplate));
    EXPECT_FALSE(w.exists("C:\\Data\\oldinvoices.mdb"));
    EXPECT_EQ("installed program 7.2", w.bytes(std::string(kDest) + "inv.exe"));

    w.engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);
    EXPECT_EQ(kSuccess, w.ui.messages.back().text) << w.ui.allNotes();
    EXPECT_EQ(kInstalledRows, w.orders("C:\\Data\\oldinvoices.mdb"));
    EXPECT_EQ(kCompanyRows, w.orders("C:\\Co1\\oldINVOICES.MDB"));

    // Once the first has finished, the installation is free again.
    EXPECT_NO_THROW(other.holdInstallation(kDest));
    other.releaseInstallation();
}

}  // namespace
}  // namespace nelvo::test
