// The readers of defs.ini over real files in the product's code page.
#include "engine_world.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

// Each expected list ends with "" because the readers add one empty slot after the last entry: two
// names give three elements, and a missing section gives {""} rather than {}. Keys play no part in
// the order, so paths under 7, 9 and 1 come back as written.
TEST(SettingsReaders, CompanyListsKeepEveryValueInFileOrderAndEndWithAnEmptySlot) {
    struct Case {
        const char* what;
        const char* defs;
        Strings names;
        Strings paths;
    };
    const Case cases[] = {
        {"two entries", "[company names]\n1=Alpha\n2=Beta\n", {"Alpha", "Beta", ""}, {""}},
        {"a value holding '=' keeps its place",
         "[company names]\n1=Alpha\n3=a=b\n5=Gamma\n[company paths]\n7=C:\\A\\INV.MDB\n9=C:\\B\\INV.MDB\n"
         "1=C:\\C\\INV.MDB\n",
         {"Alpha", "a=b", "Gamma", ""},
         {"C:\\A\\INV.MDB", "C:\\B\\INV.MDB", "C:\\C\\INV.MDB", ""}},
        {"an empty value is an entry", "[company names]\n4=\n5=X\n", {"", "X", ""}, {""}},
        {"a line without '=' gives nothing", "[company names]\njust text\n1=Alpha\n", {"Alpha", ""}, {""}},
        {"Hebrew names in the code page",
         "[company names]\n1=חברה א\n2=שלום בע\"מ\n",
         {"חברה א", "שלום בע\"מ", ""},
         {""}},
        {"missing sections", "[Common]\ntemplate=C:\\T.MDB\n", {""}, {""}},
        {"section names without regard to case",
         "[COMPANY NAMES]\n1=Alpha\n[Company Paths]\n1=P\n",
         {"Alpha", ""},
         {"P", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.defs(c.defs);
        EXPECT_EQ(c.names, GetCompanyNames(kDefs));
        EXPECT_EQ(c.paths, GetCompanyPaths(kDefs));
    }
}

TEST(SettingsReaders, MissingFileGivesOneEmptySlotAndDefaults) {
    World w;
    // No defs.ini is written in this World, so these calls run without a settings file and must
    // neither throw nor return an empty list.
    EXPECT_EQ(Strings{""}, GetCompanyNames(kDefs));
    EXPECT_EQ(Strings{""}, GetCompanyPaths(kDefs));
    // Without a fourth argument the fallback is "No"; a given one comes back exactly as passed, so
    // the spelling shows which of the two was used.
    EXPECT_EQ("No", ReadIniValue(kDefs, "Common", "users"));
    EXPECT_EQ("no", ReadIniValue(kDefs, "common", "template", "no"));
}

TEST(SettingsReaders, ReadIniValue) {
    World w;
    // 3 + 150 + 13 characters make a path of 166, so a value cut at a shorter length would not
    // compare equal.
    const std::string longValue = "C:\\" + std::string(150, 'd') + "\\INVOICES.MDB";
    const std::string hebrewPath = "C:\\נתונים\\USERS.MDB";
    w.defs("[Common]\ntemplate=" + longValue + "\nusers=" + hebrewPath + "\ncommonuse=C:\\S.MDB\n[Other]\nkey=v\n");
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        std::string expected;
    };
    const Case cases[] = {
        {"Common", "template", "No", longValue},  // read whole, not cut
        {"common", "template", "no", longValue},  // section names match without regard to case
        {"Common", "USERS", "No", hebrewPath},    // key names too; Hebrew decoded from the code page
        {"Common", "commonuse", "No", "C:\\S.MDB"}, {"Common", "absent", "No", "No"},
        {"Common", "absent", "no", "no"},           {"Missing", "template", "No", "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(c.expected, ReadIniValue(kDefs, c.section, c.key, c.fallback));
    }
}

TEST(SettingsReaders, LongSectionsAreReadWhole) {
    World w;
    std::string text = "[company names]\n";
    Strings expected;
    // 400 lines of 40 to 44 characters make a section of about 17,000; the number in each name
    // shows where a list broke off or lost its order.
    for (int i = 0; i < 400; ++i) {
        std::string name = "Company number " + std::to_string(i) + " " + std::string(20, 'x');
        text += std::to_string(i) + "=" + name + "\n";
        expected.push_back(name);
    }
    // The closing empty slot makes 401 elements.
    expected.emplace_back();
    w.defs(text);
    EXPECT_EQ(expected, GetCompanyNames(kDefs));
}

TEST(SettingsReaders, SettingsFileLiesInTheWindowsDirectory) {
    // The directory has no trailing backslash, so a caller has to add one before the file name, as
    // the last check here does.
    EXPECT_EQ("C:\\windows", GetWinDir());
    World w;
    w.defs("[Common]\nusers=C:\\U.MDB\n");
    EXPECT_EQ("C:\\U.MDB", ReadIniValue(GetWinDir() + "\\defs.ini", "Common", "users"));
}

}  // namespace
}  // namespace nelvo::test
