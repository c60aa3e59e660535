// Nothing changes until everything can be done: what the pass needs is tried before its first
// change, and a pass that could not finish leaves every file as it was.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "engine/update_record.h"
#include "engine/user_message.h"
#include "engine_world.h"

namespace nelvo::test {
namespace {

const char* const kDest = "C:\\Program Files\\VORTELAN\\";
const char* const kStaging = "C:\\Program Files\\VORTELAN\\Nelvo\\";
const char* const kSettings = "/home/user/.config/nelvo/nelvo.ini";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file of the prefix and its bytes, without the updater's own files, which a refused
// run may still write (its log, its lock, its record and its private copies).
std::map<std::string, std::string> snapshot(const World& w) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(w.prefix.root()); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && name == "Nelvo.verified") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || name == "Nelvo.log" || name == kRunLockName || name == kUpdateRecordName ||
            name == "nelvo-update.release")
            continue;
        files[it->path().string()] = readFile(it->path());
    }
    return files;
}

// An installation with a template, users database, two companies, a program file and an
// update that delivers all of them and a plain file.
void installAndStage(World& w) {
    w.defs(
        "[Common]\ntemplate=C:\\Data\\INVOICES.MDB\nusers=C:\\Data\\USERS.MDB\n"
        "[company names]\n1=Alpha\n2=Beta\n[company paths]\n1=C:\\Data\\Alpha\\INVOICES.MDB\n"
        "2=C:\\Data\\Beta\\INVOICES.MDB\n");
    w.db("C:\\Data\\INVOICES.MDB", kInstalledOrders, kPassword);
    w.db("C:\\Data\\USERS.MDB", kInstalledOrders);
    w.db("C:\\Data\\Alpha\\INVOICES.MDB", kInstalledOrders, kPassword);
    w.db("C:\\Data\\Beta\\INVOICES.MDB", kInstalledOrders, kPassword);
    w.file(std::string(kDest) + "inv.exe", "installed program");
    w.db(std::string(kStaging) + "USERS.MDB", kDeliveredOrders);
    w.db(std::string(kStaging) + "INVOICES.MDB", kDeliveredOrders, kPassword);
    w.file(std::string(kStaging) + "INV.EXE", "new program");
    w.file(std::string(kStaging) + "readme.txt", "new readme");
}

TEST(Preflight, APassThatCannotFinishChangesNothing) {
    struct Case {
        const char* what;
        std::function<void(World&)> spoil;
        std::vector<std::string> said;  // fragments of the one final message
        int number;
        bool asked = false;  // the password was asked for
    };
    const Case cases[] = {
        {"wrong password for the template",
         [](World&) { db::setDatabasePassword("C:\\Data\\INVOICES.MDB", "othr"); },
         {"הסיסמה של מסדי הנתונים של החשבוניות שגויה", "InvoicesPassword", kSettings, "3031 Not a valid password."},
         db::dberr::NotValidPassword,
         true},
        {"a company database that is no database",
         [](World& w) { w.file("C:\\Data\\Beta\\INVOICES.MDB", "these bytes are no database at all"); },
         {"מסד הנתונים של החברה Beta", "C:\\Data\\Beta\\INVOICES.MDB", "לא נפתח", "דבר לא שונה", "3343"},
         db::dberr::UnrecognizedFormat},
        {"a company database with another password",
         [](World&) { db::setDatabasePassword("C:\\Data\\Alpha\\INVOICES.MDB", "alfa"); },
         {"מסד הנתונים של החברה Alpha", "C:\\Data\\Alpha\\INVOICES.MDB", "סיסמה אחרת", "3031"},
         db::dberr::NotValidPassword},
        {"a delivered structure that is no database",
         [](World& w) { w.file(std::string(kStaging) + "USERS.MDB", "half a download"); },
         {"מבנה מסד הנתונים שבעדכון", "C:\\Program Files\\VORTELAN\\Nelvo\\USERS.MDB", "דבר לא שונה", "3343"},
         db::dberr::UnrecognizedFormat},
        {"a program file that cannot be replaced",
         [](World& w) { fs::permissions(w.at(std::string(kDest) + "inv.exe"), fs::perms::owner_read); },
         {"קובץ התוכנה", "C:\\Program Files\\VORTELAN\\inv.exe", "קריאה בלבד", "70 Permission denied"},
         err::PermissionDenied},
        {"a company the settings file names whose database is missing",
         [](World& w) { fs::remove(w.at("C:\\Data\\Alpha\\INVOICES.MDB")); },
         {"מסד הנתונים של החברה Alpha לא נמצא", "C:\\Data\\Alpha", "3024"},
         db::dberr::CouldNotFindFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        EngineSettings settings{kPassword, "WINDOWS-1255"};
        settings.settingsFile = kSettings;
        Engine engine(w.ui, settings);
        engine.context.settingsFile = kDefs;
        installAndStage(w);
        c.spoil(w);
        const auto before = snapshot(w);

        engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

        EXPECT_EQ(before, snapshot(w));
        ASSERT_EQ(1u, w.ui.messages.size());
        const ShownMessage& m = w.ui.messages[0];
        EXPECT_EQ("dialog", m.box);
        EXPECT_EQ(mb::Critical, m.style);
        // A Hebrew sentence first, the technical line after it.
        EXPECT_EQ(0u, m.text.rfind("\xD7", 0)) << m.text;
        EXPECT_TRUE(contains(m.text, "\n")) << m.text;
        for (const std::string& part : c.said) EXPECT_TRUE(contains(m.text, part)) << part << "\n" << m.text;
        EXPECT_FALSE(contains(m.text, kPassword)) << m.text;
        EXPECT_EQ(1, engine.failuresReported());
        EXPECT_EQ(c.asked ? 1u : 0u, w.ui.passwordRequests.size());
        EXPECT_FALSE(contains(w.ui.allNotes(), "Copied ")) << w.ui.allNotes();
    }
}

TEST(Preflight, ThePasswordAskedForIsUsedForTheWholePass) {
    World w;
    Engine engine(w.ui, EngineSettings{"", "WINDOWS-1255"});
    engine.context.settingsFile = kDefs;
    installAndStage(w);
    // A wrong answer is asked again; the right one upgrades the template and both companies.
    w.ui.passwords = {std::string("nope"), std::string(kPassword)};

    engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

    ASSERT_EQ(2u, w.ui.passwordRequests.size());
    EXPECT_TRUE(contains(w.ui.passwordRequests[1], "C:\\Data\\INVOICES.MDB")) << w.ui.passwordRequests[1];
    EXPECT_EQ(0, engine.failuresReported());
    ASSERT_FALSE(w.ui.messages.empty());
    EXPECT_EQ("עדכון בוצע בהצלחה", w.ui.messages.back().text);
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\INVOICES.MDB"));
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\Alpha\\INVOICES.MDB"));
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\Beta\\INVOICES.MDB"));
    EXPECT_EQ("new program", w.bytes(std::string(kDest) + "inv.exe"));
}

TEST(Preflight, NoPasswordAndNoOneToAskNamesTheSettingsFileAndTheKey) {
    World w;
    EngineSettings settings{"", "WINDOWS-1255"};
    settings.settingsFile = kSettings;
    Engine engine(w.ui, settings);
    engine.context.settingsFile = kDefs;
    installAndStage(w);
    const auto before = snapshot(w);

    engine.StagedFilePass(kStaging, kDest, true, Binding::StagedStructure);

    EXPECT_EQ(before, snapshot(w));
    ASSERT_EQ(1u, w.ui.messages.size());
    const std::string& text = w.ui.messages[0].text;
    EXPECT_EQ(0u, text.find("חסרה הסיסמה של מסדי הנתונים של החשבוניות")) << text;
    EXPECT_TRUE(contains(text, "InvoicesPassword")) << text;
    EXPECT_TRUE(contains(text, kSettings)) << text;
    EXPECT_TRUE(contains(text, "(it is empty)")) << text;
    EXPECT_EQ(1, engine.failuresReported());
}

TEST(Preflight, DatabasesThatNeedNoPasswordAreNotAskedFor) {
    // An update without the invoices database needs no invoices password, even a wrong one.
    World w;
    Engine engine(w.ui, EngineSettings{"", "WINDOWS-1255"});
    engine.context.settingsFile = kDefs;
    installAndStage(w);
    fs::remove(w.at(std::string(kStaging) + "INVOICES.MDB"));

    engine.StagedFilePass(kStaging, kDest, false, Binding::StagedStructure);

    EXPECT_TRUE(w.ui.passwordRequests.empty());
    EXPECT_EQ(0, engine.failuresReported());
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Data\\USERS.MDB"));
}

TEST(UserMessage, FailuresAreSaidInHebrewFirstWithSinglePathSeparators) {
    struct Case {
        int number;
        const char* description;
        const char* begins;     // the Hebrew sentence's first words
        const char* technical;  // the line after it
    };
    const Case cases[] = {
        {err::PathNotFound, "Path not found: C:\\Program Files\\VORTELAN\\\\Nelvo\\Files.exe", "קובץ או תיקייה",
         "76 Path not found: C:\\Program Files\\VORTELAN\\Nelvo\\Files.exe"},
        {err::FileNotFound, "File not found: \\\\server\\share\\\\x.exe", "קובץ או תיקייה",
         "53 File not found: \\\\server\\share\\x.exe"},
        {db::dberr::NotValidPassword, "Not a valid password.", "מסד נתונים לא נפתח", "3031 Not a valid password."},
        {err::DiskFull, "No space left", "אין די מקום", "61 No space left"},
        {12345, "Something odd", "העדכון נעצר", "12345 Something odd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string text = hebrewFirst(c.number, c.description);
        EXPECT_EQ(0u, text.find(c.begins)) << text;
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.technical);
    }
    // A description that already begins in Hebrew, such as the behaviour's own texts, is kept.
    EXPECT_EQ("ציין את המסלול", hebrewFirst(err::FileNotFound, "ציין את המסלול"));
}

TEST(UserMessage, PathsAreShownAsTheFilesAreSpelled) {
    World w;
    w.file("C:\\Program Files\\VORTELAN\\Nelvo\\Files.exe");
    EXPECT_EQ("C:\\Program Files\\VORTELAN\\Nelvo\\Files.exe",
              shownPath("c:\\program files\\Vortelan\\\\nelvo\\files.exe"));
    EXPECT_EQ("C:\\Program Files\\VORTELAN\\", shownPath("c:\\program files\\vortelan\\"));
    // A path that is not there keeps its text, with one separator between components.
    EXPECT_EQ("C:\\No\\Such\\file.txt", shownPath("C:\\No\\\\Such//file.txt"));
}

}  // namespace
}  // namespace nelvo::test
