// nelvo-update.exe on Windows (under Wine): the product laid out where Windows puts it,
// "C:\Program Files\VORTELAN\" with "defs.ini" in the Windows directory in Windows-1255 and
// companies with Hebrew names and folders, updated from its staging folder; and a database that
// another process holds open, whose swap must be refused while the file stays as it was.
// The test owns these places for its run: it stops rather than touch a real installation.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/dao.h"
#include "json_line.h"
#include "temp_prefix.h"
#include "windows_program.h"

namespace {

namespace fs = std::filesystem;
using nelvo::test::execSql;
using nelvo::test::queryRows;

const std::string kPassword = "Hw4E";
// Left in the installation folder by this test only, so that a leftover of an interrupted run
// can be told from a real installation.
const char* const kMarker = "nelvo-wine-test.marker";

fs::path u8path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// UTF-8 text of ASCII and Hebrew letters as Windows-1255 bytes, as the product writes its
// settings; written here by hand so that the code under test does not check itself.
std::string windows1255(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const char32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if ((c & 0xE0) != 0xC0 || cp < 0x5D0 || cp > 0x5EA) throw std::runtime_error("not a Hebrew letter in " + text);
        out += static_cast<char>(0xE0 + (cp - 0x5D0));
        i += 2;
    }
    return out;
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + utf8(file));
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long long count(const fs::path& db, const std::string& table) {
    return std::stoll(queryRows(db, "SELECT count(*) FROM " + table).at(0));
}

std::vector<std::string> tablesOf(const fs::path& db) {
    return queryRows(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND name NOT LIKE 'MSys%' ORDER BY name");
}

// The backup an upgrade keeps beside `db`: "old" + its name, letters in any case.
std::optional<fs::path> backupOf(const fs::path& db) {
    std::string want = "OLD" + utf8(db.filename());
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const fs::directory_entry& e : fs::directory_iterator(db.parent_path())) {
        std::string name = utf8(e.path().filename());
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == want) return e.path();
    }
    return std::nullopt;
}

void setDate(const fs::path& file, std::chrono::sys_seconds when) {
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
}

struct Message {
    std::string box;
    long long style = 0;
    std::string text;
};

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::vector<Message> messages;
    std::vector<std::string> otherLines;
};

// Runs nelvo-update.exe with `args`, its settings in `settingsFile`, and reads its output.
Outcome runNelvoUpdate(const std::wstring& args, const fs::path& settingsFile) {
    // The child takes the real drives and the settings of this run.
    SetEnvironmentVariableW(L"NELVO_TEST_DRIVES", nullptr);
    SetEnvironmentVariableW(L"NELVO_INVOICES_PASSWORD", nullptr);
    SetEnvironmentVariableW(L"NELVO_CONFIG", settingsFile.c_str());
    const nelvo::test::ProgramRun run = nelvo::test::runWindowsProgram(NELVO_UPDATE_PROGRAM, args, false);
    Outcome r;
    r.exitCode = run.exitCode;
    r.out = run.out;

    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        const auto o = nelvo::test::parseFlatJsonObject(line);
        const std::string* box = o && o->count("box") ? std::get_if<std::string>(&o->at("box")) : nullptr;
        const long long* style = o && o->count("style") ? std::get_if<long long>(&o->at("style")) : nullptr;
        const std::string* text = o && o->count("text") ? std::get_if<std::string>(&o->at("text")) : nullptr;
        if (box && style && text && o->size() == 5)
            r.messages.push_back({*box, *style, *text});
        else
            r.otherLines.push_back(line);
    }
    return r;
}

std::string printed(const Outcome& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out; }

const char* const kInvoicesSchema =
    "CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT);"
    "CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, Total REAL);";
const char* const kNewInvoicesSchema =
    "CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Email TEXT);"
    "CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, Total REAL);"
    "CREATE TABLE Receipts (ReceiptID INTEGER PRIMARY KEY, InvoiceID INTEGER, Amount REAL);";

// The product installed on drive C as Windows has it, with an update in its staging folder.
class WindowsInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t windows[MAX_PATH];
        ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
        settings_ = fs::path(windows) / L"defs.ini";
        install_ = fs::path(L"C:\\Program Files\\VORTELAN");
        if (fs::exists(install_) && !fs::exists(install_ / kMarker))
            GTEST_SKIP() << "the product is installed in " << utf8(install_) << ": not touched";
        if (fs::exists(settings_) && !fs::exists(install_ / kMarker))
            GTEST_SKIP() << utf8(settings_) << " belongs to an installed product: not touched";
        fs::remove_all(install_);
        owned_ = true;
        writeBytes(install_ / kMarker, "");

        const fs::path staging = install_ / L"Nelvo";
        writeBytes(install_ / L"inv.exe", "MZ 7.2");
        setDate(install_ / L"inv.exe", std::chrono::sys_days{std::chrono::March / 1 / 2023});
        writeBytes(staging / L"INV.EXE", "MZ 7.3");
        setDate(staging / L"INV.EXE", std::chrono::sys_days{std::chrono::May / 5 / 2024});
        writeBytes(staging / L"readme.txt", "7.3\r\n");

        // Installed: the template, users and lookup in the installation folder; the companies in
        // folders of their own, one with a Hebrew name.
        makeInvoices(install_ / L"INVOICES.MDB", 0, true);
        execSql(install_ / L"USERS.MDB",
                "CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT);"
                "INSERT INTO Users VALUES ('admin', 'מנהל');");
        execSql(install_ / L"SELECT_VALUES.MDB",
                "CREATE TABLE Cities (CityID INTEGER PRIMARY KEY, Name TEXT);"
                "INSERT INTO Cities VALUES (1, 'חיפה'), (2, 'אילת');");
        companies_ = {install_ / u8path("חברות") / L"01" / L"INVOICES.MDB",
                      install_ / L"Companies" / u8path("נגריה") / L"INVOICES.MDB"};
        for (size_t k = 0; k < companies_.size(); ++k) makeInvoices(companies_[k], static_cast<int>(k) + 1, true);

        // Delivered: the new structures, the users' with a new column.
        makeInvoices(staging / L"INVOICES.MDB", -1, false);
        execSql(staging / L"USERS.MDB",
                "CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT, LastLogin TEXT);");
        execSql(staging / L"SELECT_VALUES.MDB",
                "CREATE TABLE Cities (CityID INTEGER PRIMARY KEY, Name TEXT);"
                "CREATE TABLE Banks (BankID INTEGER PRIMARY KEY, Name TEXT);");

        const std::string in = "C:\\Program Files\\VORTELAN\\";
        std::string ini = "[Common]\r\ntemplate=" + in + "INVOICES.MDB\r\nusers=" + in +
                          "USERS.MDB\r\ncommonuse=" + in +
                          "SELECT_VALUES.MDB\r\n\r\n[company names]\r\n"
                          "1=אורן שיווק\r\n2=נגריית הגליל\r\n\r\n[company paths]\r\n"
                          "1=" +
                          in + "חברות\\01\\INVOICES.MDB\r\n2=" + in + "Companies\\נגריה\\INVOICES.MDB\r\n";
        writeBytes(settings_, windows1255(ini));

        config_ = fs::temp_directory_path() / L"nelvo-wine-test.ini";
        writeBytes(config_, "[Nelvo]\r\nInvoicesPassword=" + kPassword + "\r\n");
    }

    void TearDown() override {
        if (!owned_) return;
        std::error_code ec;
        fs::remove_all(install_, ec);
        fs::remove(settings_, ec);
        fs::remove(config_, ec);
    }

    // An invoices database with the installed structure (`installed`) or the delivered one;
    // company `k` gets rows of its own, the delivered one (k < 0) none.
    void makeInvoices(const fs::path& file, int k, bool installed) {
        fs::create_directories(file.parent_path());
        std::string sql = installed ? kInvoicesSchema : kNewInvoicesSchema;
        for (int c = 1; k >= 0 && c <= 3 + k; ++c)
            sql += "INSERT INTO Customers (CustomerID, Name, City) VALUES (" + std::to_string(c) + ", 'לקוח " +
                   std::to_string(c) + "', 'ירושלים');";
        if (k >= 0) sql += "INSERT INTO Invoices VALUES (1, 1, 117.0), (2, 2, 42.5);";
        execSql(file, sql);
        nelvo::db::setDatabasePassword(utf8(file), kPassword);
    }

    fs::path install_, settings_, config_;
    std::vector<fs::path> companies_;
    bool owned_ = false;
};

TEST_F(WindowsInstallation, AFullUpdateWithCompanies) {
    std::map<fs::path, long long> customers;
    for (const fs::path& db : companies_) customers[db] = count(db, "Customers");
    customers[install_ / L"INVOICES.MDB"] = count(install_ / L"INVOICES.MDB", "Customers");

    const Outcome run = runNelvoUpdate(L"net", config_);
    EXPECT_EQ(run.exitCode, 0u) << printed(run);
    EXPECT_TRUE(run.otherLines.empty()) << printed(run);
    ASSERT_EQ(run.messages.size(), 3u) << printed(run);
    EXPECT_EQ(run.messages[0].style, 1);
    EXPECT_EQ(run.messages[0].text.rfind("גירסא נוכחית על תאריך 01/03/2023", 0), 0u) << run.messages[0].text;
    EXPECT_EQ(run.messages[1].text, "פעולה עברה בהצלחה");
    EXPECT_EQ(run.messages[2].box, "dialog");
    EXPECT_EQ(run.messages[2].text, "עדכון בוצע בהצלחה");
    EXPECT_EQ(run.out.find(kPassword), std::string::npos);

    EXPECT_EQ(readBytes(install_ / L"inv.exe"), "MZ 7.3");
    EXPECT_EQ(readBytes(install_ / L"readme.txt"), "7.3\r\n");
    for (const auto& [db, before] : customers) {
        SCOPED_TRACE(utf8(db));
        EXPECT_EQ(tablesOf(db), tablesOf(install_ / L"Nelvo" / L"INVOICES.MDB"));
        EXPECT_EQ(count(db, "Customers"), before);
        EXPECT_EQ(count(db, "Invoices"), 2);
        const std::optional<fs::path> backup = backupOf(db);
        ASSERT_TRUE(backup) << "no backup beside it";
        EXPECT_EQ(count(*backup, "Customers"), before);
        const std::vector<std::string> verifier =
            queryRows(db, "SELECT Value FROM MSysDbProperties WHERE Name = 'Password'");
        ASSERT_EQ(verifier.size(), 1u);
        EXPECT_TRUE(nelvo::db::checkPasswordVerifier(kPassword, verifier[0]));
    }
    EXPECT_EQ(queryRows(install_ / L"USERS.MDB", "SELECT * FROM Users"), std::vector<std::string>{"admin|מנהל|<null>"});
    EXPECT_EQ(tablesOf(install_ / L"SELECT_VALUES.MDB"), (std::vector<std::string>{"Banks", "Cities"}));
    EXPECT_NE(readBytes(install_ / L"Nelvo.log").find("nelvo-update net"), std::string::npos);
}

TEST_F(WindowsInstallation, ADatabaseHeldOpenByAnotherProcessIsNotSwapped) {
    // The product holds its database as programs do: others may read and write, not replace.
    const fs::path held = companies_[1];
    const std::vector<std::string> rowsBefore = queryRows(held, "SELECT * FROM Customers");
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const Outcome run = runNelvoUpdate(L"net --answer=cancel", config_);
    CloseHandle(h);

    EXPECT_EQ(run.exitCode, 1u) << printed(run);
    bool named = false;
    for (const Message& m : run.messages)
        if (m.style == 16 && m.text.find("נגריה\\INVOICES.MDB") != std::string::npos) named = true;
    EXPECT_TRUE(named) << "no failure names the held database\n" << printed(run);
    EXPECT_EQ(queryRows(held, "SELECT * FROM Customers"), rowsBefore);
    EXPECT_EQ(tablesOf(held), (std::vector<std::string>{"Customers", "Invoices"})) << "the held file was replaced";
    EXPECT_FALSE(backupOf(held)) << "a backup was made of a database that was not swapped";
    for (const fs::directory_entry& e : fs::directory_iterator(held.parent_path()))
        EXPECT_EQ(utf8(e.path().filename()).rfind("new", 0), std::string::npos)
            << "a copy was left: " << utf8(e.path());
    // The answer kept the installed program; the database before the held one was upgraded.
    EXPECT_EQ(readBytes(install_ / L"inv.exe"), "MZ 7.2");
    EXPECT_TRUE(backupOf(companies_[0]));
}

}  // namespace
