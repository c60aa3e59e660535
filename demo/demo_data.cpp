/*
 * Builds a demo Wine prefix: an installed release with made-up company data, a settings file and a
 * shell-script package that unpacks a newer release. demoLayout() first names the paths as Windows
 * text, and DemoLayout::native() maps such text to files under the root. buildDemo() then fills
 * them in, relying on the order of the layout's databases: template, users, lookup, then the
 * companies. The manifest is written last, so it marks a finished prefix; readLayout() restores
 * the layout from it and replaceable() looks for it.
 */
#include "demo/demo_data.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "database/dao.h"
#include "demo/sqlite_file.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "signing/signing.h"

namespace nelvo::demo {

namespace fs = std::filesystem;

namespace {

// ---- Windows text inside a prefix ---------------------------------------------------

std::vector<std::string> components(std::string_view text) {
    // Both kinds of slash split the text, and empty parts are dropped, so a leading, doubled or
    // trailing slash makes no difference.
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string lowerAscii(std::string s) {
    // The cast is needed because std::tolower is undefined for negative values, which the bytes of
    // non-ASCII UTF-8 text can be in a plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives the drive letter in lower case, 'c' for "C:\X", the form that driveFolder() and
// buildDemo() compare. Relative and network paths have no letter and are refused.
char driveOf(std::string_view windowsText) {
    if (windowsText.size() < 2 || windowsText[1] != ':' || !std::isalpha(static_cast<unsigned char>(windowsText[0])))
        throw std::runtime_error("not a Windows path with a drive letter: " + std::string(windowsText));
    return static_cast<char>(std::tolower(static_cast<unsigned char>(windowsText[0])));
}

// C: goes straight to drive_c; another drive goes through its link in dosdevices, as in
// "dosdevices/d:".
fs::path driveFolder(const fs::path& root, char drive) {
    return drive == 'c' ? root / "drive_c" : root / "dosdevices" / (std::string(1, drive) + ":");
}

// ---- small file helpers ----------------------------------------------------------------

void writeBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure to write the last buffered bytes is noticed as
    // well.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void setModified(const fs::path& file, std::chrono::sys_seconds when) {
    // The first entry is the access time and the second the modification time; both get the same
    // whole second.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.time_since_epoch().count());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the date of " + file.string());
}

// Encodes in lines of 76 characters. Output that is not empty ends with exactly one line feed,
// which buildPackage() needs to put its end marker on a line of its own.
std::string base64(std::string_view bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each group of three bytes begun, plus the line feeds, one for each 57
    // bytes since 57 / 3 * 4 is 76. For 100 bytes this reserves 136 + 1 + 2 = 139, and 138 are
    // used.
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 + 2);
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        // Bytes past the end count as zero here and show as '=' below: the single byte 0x41 gives
        // "QQ==".
        const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        const unsigned v = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
        column += 4;
        if (column == 76) {
            out += '\n';
            column = 0;
        }
    }
    // A last line of full length has had its line feed in the loop, so only a shorter one gets it
    // here.
    if (column) out += '\n';
    return out;
}

// A folder that is removed with everything in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const fs::path& near) {
        // mkdtemp() writes the chosen name over the X's, so it needs a string that it may change.
        std::string pattern = (near / ".nelvo-demo-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in " + near.string());
        path_ = pattern;
    }
    ~ScratchFolder() {
        // With an error code remove_all() reports failure without throwing, which a destructor
        // must not do while another exception is passing.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Protects a database file through the database layer, which takes Windows text.
void protect(const fs::path& file, const std::string& password) {
    db::setDatabasePassword(platform::windowsTextOf(fs::absolute(file).string()), password);
}

// ---- the data ------------------------------------------------------------------------------

const char* const kFirstNames[] = {"משה",  "דוד",  "יעל",  "רונית", "אבי", "שרה",
                                   "יוסי", "מיכל", "נועה", "איתן",  "תמר", "אורי"};
const char* const kLastNames[] = {"כהן", "לוי", "מזרחי", "פרץ", "ביטון", "אברהם", "פרידמן", "שפירא", "דהן", "אזולאי"};
const char* const kCities[] = {"ירושלים", "תל אביב", "חיפה", "באר שבע", "נתניה", "אשדוד", "ראשון לציון", "פתח תקווה"};
const char* const kItems[] = {"שולחן עבודה", "כיסא משרדי",     "מדף ספרים", "ארון בגדים", "מנורת לילה",
                              "שידה",        "ספה תלת מושבית", "שטיח",      "מראה",       "עציץ"};
// companyNames() takes a name from here while k < 4, so that bound must change together with the
// length of this list.
const char* const kCompanies[] = {"אורן שיווק בע\"מ", "נגריית הגליל", "מאפיית השקמה", "סטודיו כרמל"};

template <size_t N>
const char* pick(const char* const (&list)[N], long long k) {
    // The remainder makes the list repeat: entry 9 of the eight cities is the one at index 1.
    // Callers pass k that is not negative.
    return list[static_cast<size_t>(k) % N];
}

// The invoices structure of the installed release. Customers gains a trailing column in the
// new one, PrintQueue is gone from it and Receipts is new.
const char* const kInstalledInvoicesSchema = R"(
CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Phone TEXT);
CREATE TABLE Items (ItemID INTEGER PRIMARY KEY, Name TEXT NOT NULL, Price REAL);
CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, InvoiceDate TEXT, DocType INTEGER, Total REAL);
CREATE TABLE InvoiceLines (InvoiceID INTEGER NOT NULL, LineNo INTEGER NOT NULL, ItemID INTEGER, Quantity REAL, Price REAL,
                           PRIMARY KEY (InvoiceID, LineNo));
CREATE TABLE DocTypes (DocType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE PrintQueue (JobID INTEGER PRIMARY KEY, InvoiceID INTEGER, Printer TEXT);
)";

// The columns that both releases share keep their names, types and order.
const char* const kNewInvoicesSchema = R"(
CREATE TABLE Customers (CustomerID INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Phone TEXT, Email TEXT);
CREATE TABLE Items (ItemID INTEGER PRIMARY KEY, Name TEXT NOT NULL, Price REAL);
CREATE TABLE Invoices (InvoiceID INTEGER PRIMARY KEY, CustomerID INTEGER, InvoiceDate TEXT, DocType INTEGER, Total REAL);
CREATE TABLE InvoiceLines (InvoiceID INTEGER NOT NULL, LineNo INTEGER NOT NULL, ItemID INTEGER, Quantity REAL, Price REAL,
                           PRIMARY KEY (InvoiceID, LineNo));
CREATE TABLE DocTypes (DocType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE Receipts (ReceiptID INTEGER PRIMARY KEY, InvoiceID INTEGER, ReceiptDate TEXT, PayType INTEGER, Amount REAL);
)";

const char* const kInstalledUsersSchema = R"(
CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT, Level INTEGER);
CREATE TABLE Permissions (UserName TEXT NOT NULL, Screen TEXT NOT NULL, Allowed INTEGER, PRIMARY KEY (UserName, Screen));
)";

// Users gains a trailing column and AuditLog is new. The delivered file gets this structure only,
// without rows.
const char* const kNewUsersSchema = R"(
CREATE TABLE Users (UserName TEXT PRIMARY KEY, FullName TEXT, Level INTEGER, LastLogin TEXT);
CREATE TABLE Permissions (UserName TEXT NOT NULL, Screen TEXT NOT NULL, Allowed INTEGER, PRIMARY KEY (UserName, Screen));
CREATE TABLE AuditLog (EntryID INTEGER PRIMARY KEY, UserName TEXT, Action TEXT, At TEXT);
)";

// Both releases start from these tables; only the delivered file adds kNewLookupExtra.
const char* const kLookupSchema = R"(
CREATE TABLE Cities (CityID INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE PayTypes (PayType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE Banks (BankID INTEGER PRIMARY KEY, Name TEXT NOT NULL);
)";

const char* const kNewLookupExtra = R"(
CREATE TABLE Currencies (Code TEXT PRIMARY KEY, Name TEXT NOT NULL);
)";

// Types 1 to 4 are the same in both releases, and `delivered` adds type 5, which the installed
// databases lack.
void insertDocTypes(SqliteFile& db, bool delivered) {
    db.insert("DocTypes", {1, "חשבונית מס"});
    db.insert("DocTypes", {2, "קבלה"});
    db.insert("DocTypes", {3, "חשבונית מס קבלה"});
    db.insert("DocTypes", {4, "חשבונית זיכוי"});
    if (delivered) db.insert("DocTypes", {5, "תעודת משלוח"});
}

// The rows a company has after working with the installed release for a while.
void insertCompanyRows(SqliteFile& db, int company, const DemoOptions& o) {
    // Customer 1 is the casual customer that the template holds too. It counts towards
    // customersPerCompany, so the loop starts at 2, and it is there even when that number is 0.
    db.insert("Customers", {1, "לקוח מזדמן", kNull, kNull});
    for (long long c = 2; c <= o.customersPerCompany; ++c) {
        // Every value follows from the row and company numbers, so the same options give the same
        // data. For company 1 and customer 2, k is 9 and the phone is "05" followed by 2000000 +
        // 71271, or "052071271". The remainder keeps the second part at seven digits.
        const long long k = c + company * 7;
        db.insert("Customers", {c, std::string(pick(kFirstNames, k)) + " " + pick(kLastNames, k * 3 + company),
                                pick(kCities, k + company), "05" + std::to_string(2000000 + k * 7919 % 8000000)});
    }
    // Prices run from 20 to 1000 in steps of 20: item 2 of company 1 gives (74 + 1) % 50 + 1 = 26,
    // so 520. The invoice lines below repeat this formula, and the two must stay the same for a
    // line to carry its item's price.
    for (long long i = 1; i <= o.itemsPerCompany; ++i)
        db.insert("Items", {i, pick(kItems, i + company), 20.0 * static_cast<double>((i * 37 + company) % 50 + 1)});
    // The lines go in before their invoice because its total is summed from them. The schema
    // declares no foreign keys, so this order is accepted.
    for (long long inv = 1; inv <= o.invoicesPerCompany; ++inv) {
        double total = 0;
        for (long long line = 1; line <= o.linesPerInvoice; ++line) {
            // Runs through the items 1 to itemsPerCompany. The test avoids a remainder by zero
            // when there are none, and the line then has item 0.
            const long long item = o.itemsPerCompany > 0 ? (inv + line + company) % o.itemsPerCompany + 1 : 0;
            const double quantity = static_cast<double>((inv * line) % 4 + 1);
            const double price = 20.0 * static_cast<double>((item * 37 + company) % 50 + 1);
            total += quantity * price;
            db.insert("InvoiceLines", {inv, line, item, quantity, price});
        }
        // With 10 customers, invoice 10 belongs to customer 1 and invoice 11 to customer 2.
        // Without any, the casual customer takes them all.
        const long long customer = o.customersPerCompany > 0 ? inv % o.customersPerCompany + 1 : 1;
        char date[16];
        // Days stop at 28, so every month has them: invoice 14 is dated 2023-03-15.
        std::snprintf(date, sizeof date, "2023-%02lld-%02lld", inv % 12 + 1, inv % 28 + 1);
        // Every third invoice is a receipt, type 2; the others are tax invoices, type 1.
        db.insert("Invoices", {inv, customer, std::string(date), inv % 3 == 0 ? 2 : 1, total});
    }
    insertDocTypes(db, false);
    // Two to four jobs, depending on the company, in a table that the new release no longer has.
    for (long long job = 1; job <= 2 + company % 3; ++job)
        db.insert("PrintQueue", {job, job, job % 2 ? "מדפסת ראשית" : "מדפסת חשבוניות"});
}

// The template has the full installed structure but only the rows a new company starts with.
void writeInstalledTemplate(const fs::path& file) {
    SqliteFile db(file);
    db.exec(kInstalledInvoicesSchema);
    db.begin();
    db.insert("Customers", {1, "לקוח מזדמן", kNull, kNull});
    insertDocTypes(db, false);
    db.commit();
}

void writeInstalledCompany(const fs::path& file, int company, const DemoOptions& o) {
    SqliteFile db(file);
    db.exec(kInstalledInvoicesSchema);
    // One transaction around all rows spares SQLite a commit to disk for each insert.
    db.begin();
    insertCompanyRows(db, company, o);
    db.commit();
}

void writeInstalledUsers(const fs::path& file) {
    SqliteFile db(file);
    db.exec(kInstalledUsersSchema);
    db.begin();
    const struct {
        const char* name;
        const char* fullName;
        int level;
    } users[] = {{"admin", "מנהל מערכת", 9},
                 {"rachel", "רחל לוי", 5},
                 {"yossi", "יוסי כהן", 3},
                 {"cashier", "קופה ראשית", 1}};
    const char* const screens[] = {"חשבוניות", "קבלות", "לקוחות", "דוחות"};
    for (const auto& u : users) {
        db.insert("Users", {u.name, u.fullName, u.level});
        int s = 0;
        // The screens need a level above 0, 2, 4 and 6 in turn, so level 9 is allowed all four,
        // level 5 three, level 3 two and level 1 just the first.
        for (const char* screen : screens) db.insert("Permissions", {u.name, screen, u.level > 2 * s++ ? 1 : 0});
    }
    db.commit();
}

// `count` must not exceed the eight names in the list. The ids are 1 to `count`, so a city has the
// same key in the installed and the delivered file.
void insertCities(SqliteFile& db, int count) {
    const char* const cities[] = {"ירושלים", "תל אביב-יפו", "חיפה",        "באר שבע",
                                  "נתניה",   "אשדוד",       "ראשון לציון", "פתח תקווה"};
    for (int i = 0; i < count; ++i) db.insert("Cities", {i + 1, cities[i]});
}

void writeInstalledLookup(const fs::path& file) {
    SqliteFile db(file);
    db.exec(kLookupSchema);
    db.begin();
    // Two cities fewer than the delivered list, so an upgrade has new rows to bring.
    insertCities(db, 6);
    // These two are in the installed file only, with keys well above the delivered 1 to 8.
    db.insert("Cities", {101, "קיבוץ יגור"});
    db.insert("Cities", {102, "מושב עמיקם"});
    db.insert("PayTypes", {1, "מזומן"});
    db.insert("PayTypes", {2, "המחאה"});
    db.insert("PayTypes", {3, "כרטיס אשראי"});
    db.insert("PayTypes", {4, "העברה בנקאית"});
    // The delivered file has this table without rows, so the banks exist only on the installed
    // side.
    db.insert("Banks", {10, "לאומי"});
    db.insert("Banks", {11, "דיסקונט"});
    db.insert("Banks", {12, "הפועלים"});
    db.insert("Banks", {20, "מזרחי טפחות"});
    db.commit();
}

// The program is a small shell script that prints its version, and the two releases differ only in
// that value.
std::string programFile(std::string_view version) {
    return "#!/bin/sh\n# VORTELAN invoices\nVORTELAN_VERSION=" + std::string(version) +
           "\necho \"VORTELAN $VORTELAN_VERSION\"\n";
}

// buildPackage() calls this once for the package and once for the folder it signs, so it must give
// the same bytes each time.
std::string readmeText() {
    return "VORTELAN " + std::string(kNewProgramVersion) +
           "\r\n"
           "חדש בגירסה זו:\r\n"
           "- כתובת דואר אלקטרוני בכרטיס הלקוח\r\n"
           "- קבלות\r\n"
           "- סוג מסמך חדש: תעודת משלוח\r\n"
           "- רשימת ערים ואמצעי תשלום מעודכנת\r\n";
}

// Turns the index from 0 into a folder number from 1: 0 gives "01" and 98 gives "99", the highest
// that buildDemo() allows.
std::string companyFolderName(int k) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d", k + 1);
    return name;
}

// ---- manifest ----------------------------------------------------------------------------

std::vector<std::string> splitTabs(const std::string& line) {
    // Unlike components(), this keeps empty fields, because readLayout() tells lines apart by
    // their number of fields. An empty line gives one empty field.
    std::vector<std::string> parts;
    std::string part;
    for (char c : line) {
        if (c == '\t') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// Writes one record a line, with a keyword and tab-separated fields, in the form readLayout()
// expects; a change to one needs the same change in the other. The values must hold no tab or line
// feed, since nothing is escaped.
void writeManifest(const DemoLayout& l) {
    std::string text = "# Made by nelvo-demo; the prefix may be deleted and made again.\n";
    text += "install\t" + l.installFolder + "\n";
    text += "program\t" + l.program + "\n";
    text += "settings\t" + l.settingsFile + "\n";
    text += "package-folder\t" + l.packageFolder + "\n";
    text += "package\t" + l.packageFile + "\n";
    text += "log\t" + l.logFile + "\n";
    for (const DemoDatabase& d : l.databases)
        text += "database\t" + d.label + "\t" + d.path + "\t" + d.oldPath + "\t" + d.structure + "\t" +
                (d.skipped ? "skipped" : "upgraded") + "\n";
    writeBytes(l.root / kManifestName, text);
}

}  // namespace

// Finds the file that Windows text means on a file system that minds case. Parts that do not exist
// yet keep the spelling given, so the result also serves for files about to be created.
fs::path DemoLayout::native(std::string_view windowsText) const {
    fs::path p = driveFolder(root, driveOf(windowsText));
    // The two characters dropped are the drive letter and its colon.
    std::vector<std::string> parts = components(windowsText.substr(2));
    for (const std::string& part : parts) {
        fs::path next = p / part;
        std::error_code ec;
        // An exact match wins. Only when there is none is the folder searched without regard to
        // ASCII case, so "C:\WINDOWS" finds drive_c/windows.
        if (!fs::exists(next, ec) && fs::is_directory(p, ec)) {
            const std::string wanted = lowerAscii(part);
            for (const fs::directory_entry& e : fs::directory_iterator(p, ec))
                if (lowerAscii(e.path().filename().string()) == wanted) {
                    next = e.path();
                    break;
                }
        }
        p = next;
    }
    return p;
}

std::vector<std::string> companyNames(const DemoOptions& options) {
    std::vector<std::string> names;
    for (int k = 0; k < options.companyCount; ++k) {
        std::string name = k < 4 ? kCompanies[k] : "חברה מספר " + std::to_string(k + 1);
        // The same index makes demoLayout() mark the company as skipped. An index outside the
        // list, such as -1, marks none.
        if (k == options.deletedCompany) name += " DelName";
        names.push_back(name);
    }
    return names;
}

// Works out names only and creates nothing, so the paths can be had before the prefix exists.
DemoLayout demoLayout(const fs::path& root, const DemoOptions& o) {
    DemoLayout l;
    l.root = root;
    l.installFolder = o.installFolder;
    l.program = o.installFolder + "\\" + kProgramFile;
    l.settingsFile = platform::GetWinDir() + "\\" + kSettingsFile;
    l.packageFolder = o.packageFolder;
    l.packageFile = o.packageFolder + "\\Files.exe";
    l.logFile = o.installFolder + "\\" + kLogName;
    // The old names are those the upgrade makes: "old" before the name it is given.
    const std::string in = o.installFolder + "\\";
    const std::string pkg = o.packageFolder + "\\";
    // The first three places are fixed, as buildDemo() reads them by index and finds company k at
    // 3 + k. The fields are label, path, old path, structure and skipped.
    l.databases.push_back({"template", in + "INVOICES.MDB", in + "oldinvoices.mdb", pkg + "INVOICES.MDB", false});
    l.databases.push_back({"users", in + "USERS.MDB", in + "oldusers.mdb", pkg + "USERS.MDB", false});
    l.databases.push_back(
        {"lookup", in + "SELECT_VALUES.MDB", in + "oldSELECT_VALUES.MDB", pkg + "SELECT_VALUES.MDB", false});
    const std::vector<std::string> names = companyNames(o);
    for (int k = 0; k < o.companyCount; ++k) {
        // The first company gets "Companies\01\" below the install folder. All companies share the
        // structure file that the template uses.
        const std::string folder = in + "Companies\\" + companyFolderName(k) + "\\";
        l.databases.push_back({names[k], folder + "INVOICES.MDB", folder + "oldINVOICES.MDB", pkg + "INVOICES.MDB",
                               k == o.deletedCompany});
    }
    return l;
}

void writeDeliveredDatabases(const fs::path& folder, const DemoOptions& o) {
    fs::create_directories(folder);
    {
        // The block ends the SqliteFile object before protect() works on the same file.
        SqliteFile db(folder / "INVOICES.MDB");
        db.exec(kNewInvoicesSchema);
        db.begin();
        insertDocTypes(db, true);
        db.commit();
    }
    protect(folder / "INVOICES.MDB", o.invoicesPassword);
    {
        SqliteFile db(folder / "USERS.MDB");
        // Neither this file nor the lookup file is given a password; only the invoices database is
        // protected.
        db.exec(kNewUsersSchema);
    }
    {
        SqliteFile db(folder / "SELECT_VALUES.MDB");
        db.exec(kLookupSchema);
        db.exec(kNewLookupExtra);
        db.begin();
        // The vendor's own lists: their keys are those the installed lists use.
        insertCities(db, 8);
        db.insert("PayTypes", {1, "מזומן"});
        db.insert("PayTypes", {2, "המחאה"});
        db.insert("PayTypes", {3, "כרטיס אשראי"});
        db.insert("PayTypes", {4, "העברה בנקאית"});
        db.insert("PayTypes", {5, "תשלום בביט"});
        db.insert("Currencies", {"ILS", "שקל חדש"});
        db.insert("Currencies", {"USD", "דולר אמריקאי"});
        db.insert("Currencies", {"EUR", "אירו"});
        db.commit();
    }
}

// Makes the delivered files in a scratch folder and packs them into one shell script as base64
// text. The drive links must exist already, because native() goes through them.
void buildPackage(const DemoLayout& l, const DemoOptions& o) {
    const fs::path packageFolder = l.native(l.packageFolder);
    fs::create_directories(packageFolder);
    // Removed on return and also when something below throws, so no unpacked copies stay behind in
    // the prefix.
    ScratchFolder scratch(l.root);
    writeDeliveredDatabases(scratch.path(), o);

    // The script moves to its own folder, so it can be started from anywhere, and `set -e` ends it
    // at the first command that fails. NELVO_PACKAGE_DELAY overrides the built-in delay, and
    // anything but digits counts as 0. Each file is decoded under a ".part" name and then renamed,
    // so a file with its final name is complete.
    std::string script =
        "#!/bin/sh\n"
        "# VORTELAN update package " +
        std::string(kNewProgramVersion) +
        ": unpacks its files into its own folder.\n"
        "set -e\n"
        "cd \"$(dirname \"$0\")\"\n"
        "delay=${NELVO_PACKAGE_DELAY:-" +
        std::to_string(o.unpackDelaySeconds) +
        "}\n"
        "case $delay in ''|*[!0-9]*) delay=0 ;; esac\n"
        "[ \"$delay\" -eq 0 ] || sleep \"$delay\"\n"
        "unpack() {\n"
        "    base64 -d > \"$1.part\"\n"
        "    mv -f \"$1.part\" \"$1\"\n"
        "}\n";
    // The quoted marker keeps the shell from expanding the payload, and its underscores are not in
    // the base64 alphabet, so no line of data can end the payload early.
    auto payload = [&](const std::string& name, std::string_view bytes) {
        script += "unpack '" + name + "' <<'NELVO_PAYLOAD_END'\n" + base64(bytes) + "NELVO_PAYLOAD_END\n";
    };
    for (const char* name : {"INVOICES.MDB", "USERS.MDB", "SELECT_VALUES.MDB"})
        payload(name, readBytes(scratch.path() / name));
    payload("readme.txt", readmeText());
    payload("INV.EXE", programFile(kNewProgramVersion));
    // Without a key the package carries no manifest or signature of its files.
    if (!o.signingKeyFile.empty()) {
        // The vendor signs the files as they will lie in the package's folder.
        writeBytes(scratch.path() / "readme.txt", readmeText());
        // So far the program and the readme are only in the script; the folder needs them too,
        // with the same bytes, before it is signed.
        writeBytes(scratch.path() / "INV.EXE", programFile(kNewProgramVersion));
        signing::signFolder(o.signingKeyFile, scratch.path(), o.release);
        for (const char* name : {nelvo::kManifestName, nelvo::kSignatureName})
            payload(name, readBytes(scratch.path() / name));
    }
    // Needed because a file written through a shell redirection is not executable.
    script += "chmod +x INV.EXE\n";
    // The version check compares dates: the new program is dated when it is unpacked,
    // unless a date is given.
    if (o.newProgramTime)
        script += "touch -d @" + std::to_string(o.newProgramTime->time_since_epoch().count()) + " INV.EXE\n";
    else
        script += "touch INV.EXE\n";
    script += "exit 0\n";

    const fs::path package = l.native(l.packageFile);
    writeBytes(package, script);
    // Sets the whole mode to 0755, as a newly written file has no execute permission.
    fs::permissions(package, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// Builds the whole prefix and returns its layout. The folder must be missing or empty. A failure
// part way leaves what was written so far, without a manifest.
DemoLayout buildDemo(const fs::path& rootIn, const DemoOptions& o) {
    const fs::path root = fs::absolute(rootIn);
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec))
        throw std::runtime_error("the demo prefix folder is not empty: " + root.string());
    // Company folders have two-digit names, which sets the upper limit.
    if (o.companyCount < 0 || o.companyCount > 99) throw std::runtime_error("the demo makes 0 to 99 companies");
    DemoLayout l = demoLayout(root, o);

    // Wine's drive links: C: is drive_c; any other drive the package is on gets drive_<x>.
    fs::create_directories(root / "drive_c" / "windows");
    // The drives come before everything else because native() looks through them.
    fs::create_directories(root / "dosdevices");
    // The target is relative to dosdevices, so the link still holds when the prefix is moved.
    fs::create_symlink("../drive_c", root / "dosdevices" / "c:");
    const char packageDrive = driveOf(l.packageFolder);
    // A package on D: gets the folder drive_d and the link "d:" pointing to it; C: has both
    // already.
    if (packageDrive != 'c') {
        const std::string folder = std::string("drive_") + packageDrive;
        fs::create_directories(root / folder);
        fs::create_symlink("../" + folder, root / "dosdevices" / (std::string(1, packageDrive) + ":"));
    }

    const fs::path install = l.native(l.installFolder);
    fs::create_directories(install);
    if (o.installProgram) {
        const fs::path program = l.native(l.program);
        writeBytes(program, programFile(kInstalledProgramVersion));
        fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        // Comes after the write, which would otherwise leave the file with the current time. The
        // version check compares this date with the new program's.
        setModified(program, o.installedProgramTime);
    }

    // The indexes 0, 1 and 2 are the template, users and lookup entries, in the order demoLayout()
    // adds them.
    writeInstalledTemplate(l.native(l.databases[0].path));
    protect(l.native(l.databases[0].path), o.invoicesPassword);
    writeInstalledUsers(l.native(l.databases[1].path));
    writeInstalledLookup(l.native(l.databases[2].path));
    for (int k = 0; k < o.companyCount; ++k) {
        const fs::path file = l.native(l.databases[3 + k].path);
        fs::create_directories(file.parent_path());
        writeInstalledCompany(file, k, o);
        // A company with no entry of its own in companyPasswords gets the common invoices
        // password.
        auto other = o.companyPasswords.find(k);
        protect(file, other != o.companyPasswords.end() ? other->second : o.invoicesPassword);
    }

    // defs.ini belongs to the product: Windows-1255 text with CR LF line ends.
    std::string ini = "[Common]\r\n";
    // These three entries name the databases in the package folder, not the installed ones.
    ini += "template=" + l.databases[0].structure + "\r\n";
    ini += "users=" + l.databases[1].structure + "\r\n";
    ini += "commonuse=" + l.databases[2].structure + "\r\n";
    ini += "version=" + std::string(kInstalledProgramVersion) + "\r\n";
    ini += "\r\n[company names]\r\n";
    // Both sections number the companies from 1, and the same key ties a name to its path.
    for (int k = 0; k < o.companyCount; ++k) ini += std::to_string(k + 1) + "=" + l.databases[3 + k].label + "\r\n";
    ini += "\r\n[company paths]\r\n";
    for (int k = 0; k < o.companyCount; ++k) ini += std::to_string(k + 1) + "=" + l.databases[3 + k].path + "\r\n";
    // The text is UTF-8 up to here and is converted once, as a whole.
    writeBytes(l.native(l.settingsFile), platform::encodeCodePage(ini, o.codePage));

    buildPackage(l, o);
    writeManifest(l);
    return l;
}

// Tells whether a folder may be replaced by a new demo: it must be missing, empty or hold a demo's
// manifest. Anything else, a plain file included, is refused, so a folder of other content is not
// lost.
bool replaceable(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return true;
    if (!fs::is_directory(root, ec)) return false;
    return fs::is_empty(root, ec) || fs::is_regular_file(root / kManifestName, ec);
}

// Rebuilds the layout that writeManifest() stored. The root comes from the argument and not from
// the file, so a prefix that was moved can still be read.
DemoLayout readLayout(const fs::path& rootIn) {
    const fs::path root = fs::absolute(rootIn);
    std::ifstream in(root / kManifestName, std::ios::binary);
    if (!in) throw std::runtime_error("no demo prefix at " + root.string() + " (run: nelvo-demo make PREFIX)");
    DemoLayout l;
    l.root = root;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // A line must match both a keyword and its number of fields: two for a path, six for a
        // database. Anything else stops the reading with an error instead of being passed over.
        std::vector<std::string> f = splitTabs(line);
        if (f.size() == 2 && f[0] == "install")
            l.installFolder = f[1];
        else if (f.size() == 2 && f[0] == "program")
            l.program = f[1];
        else if (f.size() == 2 && f[0] == "settings")
            l.settingsFile = f[1];
        else if (f.size() == 2 && f[0] == "package-folder")
            l.packageFolder = f[1];
        else if (f.size() == 2 && f[0] == "package")
            l.packageFile = f[1];
        else if (f.size() == 2 && f[0] == "log")
            l.logFile = f[1];
        else if (f.size() == 6 && f[0] == "database")
            l.databases.push_back({f[1], f[2], f[3], f[4], f[5] == "skipped"});
        else
            throw std::runtime_error("unreadable line in " + (root / kManifestName).string() + ": " + line);
    }
    return l;
}

}  // namespace nelvo::demo
