// The upgrade of every company database from the template.
#include "engine/user_message.h"
#include "engine_world.h"
#include "contains.h"

namespace nelvo::test {
namespace {

using Strings = std::vector<std::string>;

const char* const kTemplate = "C:\\Data\\INVOICES.MDB";
const char* const kCompaniesDone = "פעולה עברה בהצלחה";

using nelvo::test::contains;

std::string companyPath(int k) { return "C:\\Co" + std::to_string(k) + "\\INVOICES.MDB"; }
std::string companyFolder(int k) { return "C:\\Co" + std::to_string(k); }

std::string defsWith(const Strings& nameEntries, const Strings& pathEntries, bool withTemplate = true) {
    std::string text = "[common]\n";
    if (withTemplate) text += std::string("template=") + kTemplate + "\n";
    text += "[company names]\n";
    for (const auto& e : nameEntries) text += e + "\n";
    text += "[company paths]\n";
    for (const auto& e : pathEntries) text += e + "\n";
    return text;
}

TEST(BaseCopy, CompanyRules) {
    struct Case {
        const char* what;
        Strings names;  // entries of [company names]
        Strings paths;  // entries of [company paths]
        std::vector<int> upgraded;
        std::vector<int> untouched;
        bool failure;
        std::string failureText = "";
        std::function<void(World&)> arrange = nullptr;
    };
    auto co = [](int k) { return std::to_string(k) + "=" + companyPath(k); };
    const Case cases[] = {
        {"skips by name",
         {"1=Acme", "2=xDelNamex", "3=ACME DELNAME", "4=noname", "5=NoNameCorp", "6=NONAME"},
         {co(1), co(2), co(3), co(4), co(5), co(6)},
         {1, 3, 5},
         {2, 4, 6},
         false},
        {"an empty names list", {}, {co(1)}, {}, {1}, false},
        {"more names than paths", {"1=A", "2=B", "3=C"}, {co(1), co(2)}, {1, 2}, {}, true, "'C'"},
        {"more paths than names", {"1=A"}, {co(1), co(2)}, {1}, {2}, false},
        {"an empty path", {"1=A", "2=B", "3=C"}, {co(1), "2=", co(3)}, {1}, {3}, true, "'B'"},
        {"a path without a file name", {"1=A", "2=B"}, {co(1), "2=C:\\Co2\\"}, {1}, {2}, true, "C:\\Co2\\"},
        {"a value holding '=' keeps the pairing",
         {"1=Alpha", "2=B=C", "3=Gamma"},
         {co(1), co(2), co(3)},
         {1, 2, 3},
         {},
         false},
        {"keys are not compared",
         {"5=Alpha", "1=Beta"},
         {"9=" + companyPath(1), "3=" + companyPath(2)},
         {1, 2},
         {},
         false},
        {"Hebrew company names", {"1=חברה ראשונה", "2=שנייה"}, {co(1), co(2)}, {1, 2}, {}, false},
        {"a company with another password",
         {"1=A", "2=B", "3=C"},
         {co(1), co(2), co(3)},
         {1},
         {2, 3},
         true,
         "",
         [](World&) { db::setDatabasePassword(companyPath(2), "zq9x"); }},
        {"a missing company database",
         {"1=A", "2=B", "3=C"},
         {co(1), co(2), co(3)},
         {1},
         {3},
         true,
         companyPath(2),
         [](World& w) { fs::remove(w.at(companyPath(2))); }},
        {"a company row that does not fit the template",
         {"1=A", "2=B", "3=C"},
         {co(1), co(2), co(3)},
         {1},
         {2, 3},
         true,
         "Row 3 of table 'Orders'",
         [](World& w) { execSql(w.at(companyPath(2)), "INSERT INTO Orders VALUES(3, NULL, 1.0);"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.defs(defsWith(c.names, c.paths));
        w.db(kTemplate,
             std::string(c.what) == std::string("a company row that does not fit the template")
                 ? "CREATE TABLE Orders(Id INTEGER PRIMARY KEY, Name TEXT NOT NULL, Amount REAL,"
                   " Note TEXT DEFAULT 'fresh'); INSERT INTO Orders VALUES(100, 'delivered', 9.0, 'd');"
                 : kDeliveredOrders,
             kPassword);
        for (int k = 1; k <= 6; ++k) w.db(companyPath(k), kInstalledOrders, kPassword);
        if (c.arrange) c.arrange(w);
        std::map<int, std::string> before;
        for (int k = 1; k <= 6; ++k)
            if (w.exists(companyPath(k))) before[k] = w.bytes(companyPath(k));
        const std::string templateBytes = w.bytes(kTemplate);

        w.engine.BaseCopy();

        for (int k : c.upgraded) {
            SCOPED_TRACE("company " + std::to_string(k));
            EXPECT_EQ(kUpgradedRows, w.orders(companyPath(k)));
            EXPECT_EQ(before[k], w.bytes(companyFolder(k) + "\\oldINVOICES.MDB"));
            EXPECT_EQ((Strings{"INVOICES.MDB", "oldINVOICES.MDB"}), w.listing(companyFolder(k)));
        }
        for (int k : c.untouched) {
            SCOPED_TRACE("company " + std::to_string(k));
            EXPECT_EQ(before[k], w.bytes(companyPath(k)));
            EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing(companyFolder(k)));
        }
        EXPECT_EQ(templateBytes, w.bytes(kTemplate));
        ASSERT_EQ(1u, w.ui.messages.size());
        EXPECT_EQ("system", w.ui.messages[0].box);
        if (c.failure) {
            EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
            EXPECT_TRUE(contains(w.ui.messages[0].text, c.failureText)) << w.ui.messages[0].text;
            EXPECT_EQ(1, w.engine.failuresReported());
            ASSERT_TRUE(w.engine.baseCopyFailure().has_value());
            // The user reads it Hebrew first; the failure itself is kept as it was.
            EXPECT_EQ(w.ui.messages[0].text,
                      hebrewFirst(w.engine.baseCopyFailure()->number, w.engine.baseCopyFailure()->description));
            EXPECT_EQ(0, w.engine.status.number);  // reported here, it does not reach the pass
        } else {
            EXPECT_EQ(kCompaniesDone, w.ui.messages[0].text);
            EXPECT_EQ(mb::OkOnly, w.ui.messages[0].style);
            EXPECT_EQ(0, w.engine.failuresReported());
        }
        EXPECT_FALSE(contains(w.ui.allNotes(), kPassword));
    }
}

TEST(BaseCopy, WithoutATemplateKeyNoCompanyIsUpgraded) {
    World w;
    w.defs(defsWith({"1=NONAME", "2=A", "3=B"}, {"1=" + companyPath(1), "2=" + companyPath(2), "3=" + companyPath(3)},
                    false));
    for (int k = 1; k <= 3; ++k) w.db(companyPath(k), kInstalledOrders, kPassword);
    std::vector<std::string> before;
    for (int k = 1; k <= 3; ++k) before.push_back(w.bytes(companyPath(k)));

    w.engine.BaseCopy();

    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(before[k - 1], w.bytes(companyPath(k)));
        EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing(companyFolder(k)));
    }
    ASSERT_EQ(1u, w.ui.messages.size());
    EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
    EXPECT_TRUE(contains(w.ui.messages[0].text, "no")) << w.ui.messages[0].text;
}

// A company path that names a file the update upgrades in another role, or a file that is no
// company's database at all (none of the template's tables), is refused: that file is left as
// it was, with no backup, the message names the company and the path, and the companies after
// it are not upgraded, as with any failure of BaseCopy.
TEST(BaseCopy, ACompanyPathThatNamesNoCompanysDatabaseIsRefused) {
    const std::string kUsers = "C:\\Data\\USERS.MDB";
    const std::string kLookup = "C:\\Data\\SELECT_VALUES.MDB";
    const std::string kForeign = "C:\\Other\\thesis.db";
    struct Case {
        const char* what;
        std::string path;  // of company 2
        const char* why;
    };
    const Case cases[] = {
        {"the users database", kUsers, "names the users database"},
        {"the users database in another spelling", "c:\\data\\\\users.mdb", "names the users database"},
        {"the lookup database", kLookup, "names the lookup database"},
        {"the template", "C:\\DATA\\invoices.mdb", "names the template database"},
#ifndef _WIN32  // symbolic links of a Wine-style prefix
        {"a link to the users database", "C:\\Co2\\INVOICES.MDB", "names the users database"},
#endif
        {"a SQLite file with none of the template's tables", kForeign, "none of the template's tables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.defs("[Common]\ntemplate=" + std::string(kTemplate) + "\nusers=" + kUsers + "\ncommonuse=" + kLookup + "\n" +
               "[company names]\n1=A\n2=B\n3=C\n[company paths]\n1=" + companyPath(1) + "\n2=" + c.path +
               "\n3=" + companyPath(3) + "\n");
        w.db(kTemplate, kDeliveredOrders, kPassword);
        w.db(kUsers, "CREATE TABLE Users(Name TEXT); INSERT INTO Users VALUES('dana');");
        w.db(kLookup, "CREATE TABLE Cities(Name TEXT); INSERT INTO Cities VALUES('Haifa');");
        w.db(kForeign, "CREATE TABLE Mine(X TEXT); INSERT INTO Mine VALUES('mine');", kPassword);
        w.db(companyPath(1), kInstalledOrders, kPassword);
        w.db(companyPath(3), kInstalledOrders, kPassword);
        if (std::string(c.what) == "a link to the users database") {
            w.folder(companyFolder(2));
            fs::create_symlink(w.at(kUsers), w.at(c.path));
        }
        const std::map<std::string, std::string> before = {{kTemplate, w.bytes(kTemplate)},
                                                           {kUsers, w.bytes(kUsers)},
                                                           {kLookup, w.bytes(kLookup)},
                                                           {kForeign, w.bytes(kForeign)},
                                                           {companyPath(3), w.bytes(companyPath(3))}};

        w.engine.BaseCopy();

        EXPECT_EQ(kUpgradedRows, w.orders(companyPath(1)));
        for (const auto& [path, bytes] : before) EXPECT_EQ(bytes, w.bytes(path)) << path;
        EXPECT_EQ((Strings{"INVOICES.MDB", "SELECT_VALUES.MDB", "USERS.MDB"}), w.listing("C:\\Data"));
        EXPECT_EQ((Strings{"thesis.db"}), w.listing("C:\\Other"));
        EXPECT_EQ((Strings{"INVOICES.MDB"}), w.listing(companyFolder(3)));
        ASSERT_EQ(1u, w.ui.messages.size());
        const std::string& text = w.ui.messages[0].text;
        EXPECT_EQ(mb::Critical, w.ui.messages[0].style);
        EXPECT_TRUE(contains(text, "company 'B'")) << text;
        EXPECT_TRUE(contains(text, "'" + c.path + "'")) << text;
        EXPECT_TRUE(contains(text, c.why)) << text;
        EXPECT_EQ(1, w.engine.failuresReported());
    }
}

TEST(BaseCopy, PrefixesJoinTheFileNameAsThePathSpellsIt) {
    World w;
    w.defs(defsWith({"1=A"}, {"1=C:\\Co1\\Company.Mdb"}));
    w.db(kTemplate, kDeliveredOrders, kPassword);
    w.db("C:\\Co1\\Company.Mdb", kInstalledOrders, kPassword);

    w.engine.BaseCopy();

    EXPECT_EQ((Strings{"Company.Mdb", "oldCompany.Mdb"}), w.listing("C:\\Co1"));
    EXPECT_EQ(kUpgradedRows, w.orders("C:\\Co1\\Company.Mdb"));
}

TEST(BaseCopy, ProgressNamesEachCompany) {
    World w;
    w.defs(defsWith({"1=Alpha", "2=DelName", "3=חברה"},
                    {"1=" + companyPath(1), "2=" + companyPath(2), "3=" + companyPath(3)}));
    w.db(kTemplate, kDeliveredOrders, kPassword);
    for (int k = 1; k <= 3; ++k) w.db(companyPath(k), kInstalledOrders, kPassword);

    w.engine.BaseCopy();

    std::map<std::string, int> seen;
    for (const ProgressStep& s : w.ui.steps) {
        if (s.companyCount) {
            EXPECT_EQ(3, s.companyCount);
            seen[s.company] = s.companyIndex;
        }
    }
    EXPECT_EQ(1, seen["Alpha"]);
    EXPECT_EQ(3, seen["חברה"]);
    EXPECT_TRUE(w.ui.steps.back().finished);
}

}  // namespace
}  // namespace nelvo::test
