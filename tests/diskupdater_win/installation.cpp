/*
 * Builds on disk an installed product with an update staged inside it, lets a test look at the
 * result and takes it away again. make() first checks whether the places may be used, then clears
 * them and writes the folder, the settings and the config, whose paths stay in public members for
 * the tests. snapshot() turns the folder into text that can be compared between runs. The flag
 * owned_ links the two ends: make() sets it once its checks have passed, and without it remove()
 * does nothing. The places are fixed paths, so two installations at the same time would clear each
 * other.
 */
#include "installation.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "database/dao.h"
#include "temp_prefix.h"

namespace nelvo::test {

namespace fs = std::filesystem;

namespace {

// Left in the installation folder by these tests only, so that a leftover of an interrupted
// run can be told from a real installation.
const char* const kMarker = "nelvo-wine-test.marker";

const char* const kInvoicesSchema =
    "CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT);"
    "CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, Total REAL);";
// Against the installed structure this adds the column Customers.Email and the table Receipts, so
// an upgraded database can be told from an old one by its columns as well as by tablesOf().
const char* const kNewInvoicesSchema =
    "CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Email TEXT);"
    "CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, Total REAL);"
    "CREATE TABLE Receipts (ReceiptID INTEGER PRIMARY KEY, InvoiceID INTEGER, Amount REAL);";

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
        // Joins the two bytes of a UTF-8 pair: D7 90 gives 0x5C0 | 0x10 = 0x5D0, alef. For a lead
        // byte at the very end, text[i + 1] is the string's terminating null; the low six bits are
        // then zero, which no code in the accepted range has, so the check below throws.
        const char32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if ((c & 0xE0) != 0xC0 || cp < 0x5D0 || cp > 0x5EA) throw std::runtime_error("not a Hebrew letter in " + text);
        // The 27 letters lie in the same order in both encodings, so an offset is enough: U+05D0
        // becomes E0 and U+05EA becomes FA.
        out += static_cast<char>(0xE0 + (cp - 0x5D0));
        i += 2;
    }
    return out;
}

void setDate(const fs::path& file, std::chrono::sys_seconds when) {
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of Hebrew UTF-8 are where char is signed. In the default "C" locale only a to z
    // change.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The record of the update without what differs from one laying out to the next: the files'
// identities on the volume and the hashes of databases with a freshly salted password.
std::string recordSteps(const std::string& record) {
    std::string out;
    size_t start = 0;
    while (start < record.size()) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos) end = record.size();
        std::string line = record.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> words;
        // Running up to and including line.size() gives an empty line one empty word, so words[0]
        // below exists for every line.
        for (size_t i = 0; i <= line.size();) {
            const size_t space = std::min(line.find(' ', i), line.size());
            words.push_back(line.substr(i, space - i));
            i = space + 1;
        }
        const auto from = [&](size_t k) {
            std::string rest;
            for (size_t i = k; i < words.size(); ++i) rest += (i > k ? " " : "") + words[i];
            return rest;
        };
        // Each case keeps the leading words and drops the varying ones after them: "file A B name"
        // becomes "file name", and "done database A B name" becomes "done database name". Lines
        // too short for their pattern stay whole, so a malformed record still shows up in a
        // comparison.
        if (words[0] == "file" && words.size() >= 4)
            line = "file " + from(3);
        else if (words[0] == "files")
            line = "files";
        else if (words[0] == "begin" && words.size() >= 4)
            line = "begin " + from(3);
        else if (words[0] == "done" && words.size() >= 5 && words[1] == "database")
            line = "done database " + from(4);
        out += line + "\n";
    }
    return out;
}

}  // namespace

const char* const Installation::kPassword = "Hw4E";

// Goes through char8_t so that the bytes are taken as UTF-8; a path built from plain char on
// Windows would read them in the ANSI code page and garble the Hebrew folder names.
fs::path u8path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + utf8(file));
}

// A file that is missing or cannot be opened gives an empty string, just as an empty file does.
std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The table name goes into the SQL as it stands, so it must be a plain identifier.
long long count(const fs::path& db, const std::string& table) {
    return std::stoll(queryRows(db, "SELECT count(*) FROM " + table).at(0));
}

std::vector<std::string> tablesOf(const fs::path& db) {
    return queryRows(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND name NOT LIKE 'MSys%' ORDER BY name");
}

// Compares names in upper case, so for INVOICES.MDB both "oldINVOICES.MDB" and "OLDinvoices.mdb"
// match. The folder of `db` must exist, or the iterator throws.
fs::path backupOf(const fs::path& db) {
    const std::string want = upper("OLD" + utf8(db.filename()));
    for (const fs::directory_entry& e : fs::directory_iterator(db.parent_path()))
        if (upper(utf8(e.path().filename())) == want) return e.path();
    return {};
}

// "/build/Files.exe" becomes "Z:\build\Files.exe"; a path that does not begin with a slash is
// passed on unchanged.
std::wstring hostProgram(const std::string& path) {
    std::string program = path;
    if (!program.empty() && program.front() == '/') {
        for (char& c : program)
            if (c == '/') c = '\\';
        program = "Z:" + program;
    }
    return u8path(program).wstring();
}

bool Installation::make(const InstallationOptions& options) {
    wchar_t windows[MAX_PATH];
    if (GetWindowsDirectoryW(windows, MAX_PATH) == 0) throw std::runtime_error("no Windows directory");
    settings = fs::path(windows) / L"defs.ini";
    install = fs::path(L"C:\\Program Files\\VORTELAN");
    if (fs::exists(install) && !fs::exists(install / kMarker)) return false;
    if (fs::exists(settings) && !fs::exists(install / kMarker)) return false;
    // Set before anything is written, so that remove() cleans up even when a later step throws
    // halfway.
    owned_ = true;
    clear();
    // Written before the rest: if the run is broken off later, the next make() finds the marker
    // and clears the leftover instead of refusing.
    writeBytes(install / kMarker, "");

    const fs::path staging = install / L"Nelvo";
    writeBytes(install / L"inv.exe", "MZ 7.2");
    // Fixed dates keep the installed program older than the staged one, whatever day the test
    // runs.
    setDate(install / L"inv.exe", std::chrono::sys_days{std::chrono::March / 1 / 2023});
    writeBytes(staging / L"INV.EXE", "MZ 7.3");
    setDate(staging / L"INV.EXE", std::chrono::sys_days{std::chrono::May / 5 / 2024});
    writeBytes(staging / L"readme.txt", "7.3\r\n");
    fs::copy_file(hostProgram(NELVO_TEST_PACKAGE), staging / L"Files.exe");
    if (options.holdPackage) writeBytes(staging / L"hold", "");

    makeInvoices(install / L"INVOICES.MDB", 0, true, 0);
    execSql(install / L"USERS.MDB",
            "CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT);"
            "INSERT INTO Users VALUES ('admin', 'מנהל');");
    execSql(install / L"SELECT_VALUES.MDB",
            "CREATE TABLE Cities (CityID INTEGER PRIMARY KEY, Name TEXT);"
            "INSERT INTO Cities VALUES (1, 'חיפה'), (2, 'אילת');");
    companies = {install / u8path("חברות") / L"01" / L"INVOICES.MDB",
                 install / L"Companies" / u8path("נגריה") / L"INVOICES.MDB"};
    // The number passed sets the count of customers, 3 + k: the main database has 3, the first
    // company 4 and the second 5, so mixed-up files show in a count.
    for (size_t k = 0; k < companies.size(); ++k)
        makeInvoices(companies[k], static_cast<int>(k) + 1, true, k == 0 ? options.manyRows : 0);

    if (options.brokenDelivery)
        writeBytes(staging / L"INVOICES.MDB", "this is not a database\r\n");
    else
        makeInvoices(staging / L"INVOICES.MDB", -1, false, 0);
    execSql(staging / L"USERS.MDB", "CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT, LastLogin TEXT);");
    execSql(staging / L"SELECT_VALUES.MDB",
            "CREATE TABLE Cities (CityID INTEGER PRIMARY KEY, Name TEXT);"
            "CREATE TABLE Banks (BankID INTEGER PRIMARY KEY, Name TEXT);");

    // NelvoDisk takes the new structures from where "defs.ini" names them: in the package.
    const std::string in = "C:\\Program Files\\VORTELAN\\";
    const std::string package = in + "Nelvo\\";
    // Names and paths are paired by their number, and the paths repeat `companies` as text: change
    // both together.
    const std::string ini = "[Common]\r\ntemplate=" + package + "INVOICES.MDB\r\nusers=" + package +
                            "USERS.MDB\r\ncommonuse=" + package +
                            "SELECT_VALUES.MDB\r\n\r\n[company names]\r\n"
                            "1=אורן שיווק\r\n2=נגריית הגליל\r\n\r\n[company paths]\r\n"
                            "1=" +
                            in + "חברות\\01\\INVOICES.MDB\r\n2=" + in + "Companies\\נגריה\\INVOICES.MDB\r\n";
    writeBytes(settings, windows1255(ini));

    config = fs::temp_directory_path() / L"nelvo-window-test.ini";
    writeBytes(config, std::string("[Nelvo]\r\nInvoicesPassword=") + kPassword + "\r\n");
    return true;
}

void Installation::clear() {
    // A package still held ends once its "hold" is gone; its file can be removed after that.
    std::error_code ec;
    fs::remove(install / L"Nelvo" / L"hold", ec);
    // Up to 200 attempts 50 ms apart give a program that is still ending about 10 seconds to let
    // go of its files. A folder that does not exist counts as removed.
    for (int attempt = 0; attempt < 200; ++attempt) {
        ec.clear();
        fs::remove_all(install, ec);
        if (!ec) return;
        Sleep(50);
    }
    throw std::runtime_error("cannot remove " + utf8(install) + ": " + ec.message());
}

void Installation::remove() {
    if (!owned_) return;
    // Reset first, so that a second call, such as the destructor's, does nothing even after
    // clear() has thrown.
    owned_ = false;
    clear();
    std::error_code ec;
    fs::remove(settings, ec);
    fs::remove(config, ec);
}

void Installation::makeInvoices(const fs::path& file, int k, bool installed, int manyRows) {
    fs::create_directories(file.parent_path());
    std::string sql = installed ? kInvoicesSchema : kNewInvoicesSchema;
    // A negative k adds no rows at all, which is how the delivered database comes to hold
    // structure only.
    for (int c = 1; k >= 0 && c <= 3 + k; ++c)
        sql += "INSERT INTO Customers (CustomerID, Name, City) VALUES (" + std::to_string(c) + ", 'לקוח " +
               std::to_string(c) + "', 'ירושלים');";
    if (k >= 0) sql += "INSERT INTO Invoices VALUES (1, 1, 117.0), (2, 2, 42.5);";
    // Numbers go on after the two fixed invoices: manyRows = 100 adds 3 to 102, making 102 in all.
    // i % 3 + 1 stays within customers 1 to 3, which exist for every k from 0 up.
    if (manyRows > 0)
        sql += "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(manyRows + 2) + ") INSERT INTO Invoices SELECT i, i % 3 + 1, i * 1.5 FROM n;";
    execSql(file, sql);
    db::setDatabasePassword(utf8(file), kPassword);
}

std::map<std::string, std::string> Installation::snapshot() const {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(install)) {
        if (!e.is_regular_file()) continue;
        const std::string name = utf8(fs::relative(e.path(), install));
        if (upper(name) == "NELVO.LOG") continue;  // times of day
        std::string bytes = readBytes(e.path());
        if (upper(name) == "NELVO.UPDATE") bytes = recordSteps(bytes);
        // The record of what an update kept holds the SHA-256 of databases whose password
        // verifiers are salted afresh by each run: compared without them.
        if (upper(fs::path(name).filename().string()) == "NELVO.GENERATION")
            bytes = std::regex_replace(bytes, std::regex("[0-9a-f]{64}"), "#");
        // The length 16 is given explicitly because the header of an SQLite file ends in a null
        // byte, at which the string would otherwise stop. Databases are compared by content since
        // equal rows may lie differently in the file; a file without this header, such as the
        // broken delivery, is compared by its bytes. Sorting by rowid needs tables that have one.
        if (bytes.rfind(std::string("SQLite format 3\0", 16), 0) == 0) {
            std::string dump;
            for (const std::string& sql : queryRows(e.path(), "SELECT sql FROM sqlite_master ORDER BY name"))
                dump += sql + "\n";
            // Not the password's verifier: each laying out salts it afresh.
            for (const std::string& table : queryRows(e.path(),
                                                      "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                      "AND name NOT LIKE 'MSys%' ORDER BY name"))
                for (const std::string& row : queryRows(e.path(), "SELECT * FROM \"" + table + "\" ORDER BY rowid"))
                    dump += table + ": " + row + "\n";
            bytes = dump;
        }
        out[name] = bytes;
    }
    return out;
}

}  // namespace nelvo::test
