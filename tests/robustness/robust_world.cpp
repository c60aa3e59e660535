/*
 * Builds a throwaway Windows-style installation full of SQLite databases, runs an update over it,
 * and digests the outcome so that runs can be compared. An Installation lays out the drives,
 * settings file and databases under one root, and copyTo gives a run a tree of its own. runDriver
 * performs the update in a child process and gathers its output, log, marks and operation trace;
 * referenceRun turns one uninterrupted run into a map from operation numbers to stages of the
 * update. Lists of states and databases share the order of databases(), so they are matched by
 * index. runEngineHere works inside the calling process and sets process-wide state, so two such
 * calls must not overlap.
 */
#include "robust_world.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "database/dao.h"
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/utf8.h"
#include "env_var.h"
#include "json_line.h"
#include "scripted_dialogs.h"
#include "temp_prefix.h"

namespace nelvo::robust {

namespace {

// ---- digests -------------------------------------------------------------------------

std::uint64_t fnv(std::uint64_t h, const void* data, size_t n) {
    // The hash so far comes in as h, so calls can be chained: hashing two pieces one after the
    // other equals hashing them joined. Callers that need the boundary to count must hash a length
    // as well.
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Each step is reversible, so distinct inputs keep distinct outputs, while a small change in the
// input spreads over the whole word. contentOf relies on that spread, because it adds row hashes
// together.
std::uint64_t finish(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Makes an SQL identifier of any table name by doubling the quotes inside it: a"b becomes "a""b".
// Names with spaces, such as Order Lines, cannot be selected from without it.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Closes the connection on every return path, a failed open included; closing a null handle does
// nothing. A copy would close the same handle twice, so keep it a plain local.
struct Db {
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close_v2(handle); }
};

// Declare it after the Db it belongs to: locals are destroyed in reverse order, so the statement
// is finalized before the connection closes.
struct Stmt {
    sqlite3_stmt* st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

// ---- installation --------------------------------------------------------------------

void runSql(const fs::path& file, const std::string& sql) {
    // One transaction around the whole script means one commit instead of one for each insert. The
    // script must therefore hold no BEGIN or COMMIT of its own.
    fs::create_directories(file.parent_path());
    test::execSql(file, "BEGIN;" + sql + ";COMMIT;");
}

void writeBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void setTime(const fs::path& file, time_t when) {
    // The first entry is the access time and the second the modification time, both in whole
    // seconds. Call this after the file is written, since a later write would date it anew.
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("cannot date " + file.string());
}

// Returns SQL to put in front of a database's own tables. The verifier is pasted between single
// quotes, so it must not contain one.
std::string protectedBy(const std::string& password) {
    // Few iterations: the verifier is checked at every open, and the suite opens a lot.
    return "CREATE TABLE MSysDbProperties(Name TEXT PRIMARY KEY, Value TEXT);"
           "INSERT INTO MSysDbProperties VALUES('Password', '" +
           db::makePasswordVerifier(password, 1000) + "');";
}

// Journal has no key, so nothing in the database prevents the same row from being stored twice;
// the other tables each have a primary key. The space in Order Lines makes quoting necessary
// wherever the table is used.
constexpr const char* kInvoicesTables = R"(
CREATE TABLE Customers(CustomerId INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Balance REAL);
CREATE TABLE Invoices(InvoiceId INTEGER PRIMARY KEY, CustomerId INTEGER, Issued TEXT, Total REAL, Scan BLOB);
CREATE TABLE DocTypes(DocType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE "Order Lines"(InvoiceId INTEGER NOT NULL, LineNo INTEGER NOT NULL, Item TEXT, Quantity REAL,
                           PRIMARY KEY(InvoiceId, LineNo));
CREATE TABLE Journal(At TEXT, Entry TEXT);
INSERT INTO DocTypes VALUES(1, 'חשבונית'), (2, 'קבלה'), (3, 'חשבונית מס קבלה'), (4, 'זיכוי'), (5, 'הצעת מחיר');
)";

// The new structure: a trailing field, a new table, and a delivered row that installed
// databases lack.
constexpr const char* kDeliveredInvoices = R"(
CREATE TABLE Customers(CustomerId INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Balance REAL,
                       Email TEXT DEFAULT '');
CREATE TABLE Invoices(InvoiceId INTEGER PRIMARY KEY, CustomerId INTEGER, Issued TEXT, Total REAL, Scan BLOB);
CREATE TABLE DocTypes(DocType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE "Order Lines"(InvoiceId INTEGER NOT NULL, LineNo INTEGER NOT NULL, Item TEXT, Quantity REAL,
                           PRIMARY KEY(InvoiceId, LineNo));
CREATE TABLE Journal(At TEXT, Entry TEXT);
CREATE TABLE Receipts(ReceiptId INTEGER PRIMARY KEY, InvoiceId INTEGER, Amount REAL);
INSERT INTO DocTypes VALUES(1, 'חשבונית'), (2, 'קבלה'), (3, 'חשבונית מס קבלה'), (4, 'זיכוי'), (5, 'הצעת מחיר'),
                           (6, 'תעודת משלוח');
INSERT INTO Receipts VALUES(1, NULL, 0.0);
)";

// Customers, invoices and their lines numbered from base + 1; journal rows (a table without a
// key) only where asked, since a template's rows of such a table would be added again by
// every company upgrade.
std::string businessRows(std::int64_t base, int n, bool journal) {
    // The recursive query k counts i from 1 to n, and each INSERT repeats it because a WITH clause
    // serves one statement only. Its first row is unconditional, so n must be at least 1.
    const std::string b = std::to_string(base);
    const std::string count = std::to_string(n);
    std::string sql = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + count + ") ";
    std::string out;
    out += sql + "INSERT INTO Customers SELECT " + b + " + i, 'לקוח ' || (" + b +
           " + i), 'עיר ' || (i % 40), round(i * 17.35, 2) FROM k;";
    // The customer number is base + 1 + (i * 7 % n), which stays within base + 1 to base + n, so
    // every invoice refers to an existing customer. With base 0 and n 10, invoice 3 gets 21 % 10 =
    // 1, hence customer 2.
    out += sql + "INSERT INTO Invoices SELECT " + b + " + i, " + b + " + 1 + (i * 7 % " + count +
           "), date('2020-01-01', '+' || (i % 1500) || ' days'), round(i * 3.5, 2), CAST(printf('%08x', " + b +
           " + i) AS BLOB) FROM k;";
    // The cross join gives each invoice two lines, numbered 1 and 2, so the table holds 2 * n
    // rows.
    out += sql + "INSERT INTO \"Order Lines\" SELECT " + b + " + i, j, 'פריט ' || ((i * j) % 97), j * 1.5 FROM k, " +
           "(SELECT 1 AS j UNION ALL SELECT 2);";
    // Every fifth i makes an entry: n = 100 gives 20 rows.
    if (journal)
        out += sql +
               "INSERT INTO Journal SELECT printf('2023-%02d-01', 1 + i % 12), 'רשומה ' || i FROM k WHERE i % 5 = 0;";
    return out;
}

// Gives 41 users, admin and user1 to user40, and 100 audit rows in a table without a key.
constexpr const char* kInstalledUsers = R"(
CREATE TABLE Users(UserName TEXT PRIMARY KEY, FullName TEXT, Level INTEGER);
CREATE TABLE AuditLog(At TEXT, UserName TEXT, Action TEXT);
INSERT INTO Users VALUES('admin', 'מנהל', 9);
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40)
INSERT INTO Users SELECT 'user' || i, 'משתמש ' || i, i % 4 FROM k;
WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 100)
INSERT INTO AuditLog SELECT '2023-01-01 10:' || (i % 60), 'user' || (i % 40), 'כניסה' FROM k;
)";
// Against the installed structure this adds the trailing LastLogin field and the Settings table.
// Its only user is admin, so user1 to user40 exist in the installed database alone.
constexpr const char* kDeliveredUsers = R"(
CREATE TABLE Users(UserName TEXT PRIMARY KEY, FullName TEXT, Level INTEGER, LastLogin TEXT);
CREATE TABLE AuditLog(At TEXT, UserName TEXT, Action TEXT);
CREATE TABLE Settings(Name TEXT PRIMARY KEY, Value TEXT);
INSERT INTO Users VALUES('admin', 'מנהל', 9, NULL);
INSERT INTO Settings VALUES('Theme', 'Classic'), ('Language', 'עברית');
)";
constexpr const char* kInstalledLookup = R"(
CREATE TABLE Cities(CityId INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE PayTypes(PayType INTEGER PRIMARY KEY, Name TEXT NOT NULL);
INSERT INTO Cities VALUES(1, 'ירושלים'), (2, 'תל אביב'), (3, 'חיפה'), (4, 'באר שבע'), (5, 'אילת');
INSERT INTO PayTypes VALUES(1, 'מזומן'), (2, 'המחאה'), (3, 'אשראי');
)";
// Adds the Active field with a default, and the Banks table with rows. Cities 4 and 5 and all the
// PayTypes rows are found only in the installed database.
constexpr const char* kDeliveredLookup = R"(
CREATE TABLE Cities(CityId INTEGER PRIMARY KEY, Name TEXT NOT NULL);
CREATE TABLE PayTypes(PayType INTEGER PRIMARY KEY, Name TEXT NOT NULL, Active INTEGER DEFAULT 1);
CREATE TABLE Banks(BankId INTEGER PRIMARY KEY, Name TEXT NOT NULL);
INSERT INTO Cities VALUES(1, 'ירושלים'), (2, 'תל אביב'), (3, 'חיפה');
INSERT INTO Banks VALUES(10, 'בנק א'), (11, 'בנק ב');
)";

// skipped is handed on to the DbFile entry; referenceRun accepts that such a database is never
// swapped, and throws for any other.
struct Company {
    const char* name;
    const char* path;
    bool skipped;
};
// The entries vary on purpose-relevant points: Hebrew in a name, Hebrew in a folder, a second
// drive and mixed letter case in a file name. The order fixes the numbers in the settings file,
// the index in databases() and the range of row ids.
constexpr Company kCompanies[] = {
    {"אלפא בעמ", "C:\\Companies\\Alpha\\INVOICES.MDB", false},
    {"Beta Ltd", "C:\\חברות\\בטא\\INVOICES.MDB", false},
    {"Gamma DelName", "C:\\Companies\\Gamma\\INVOICES.MDB", true},
    {"Delta", "D:\\Delta\\Invoices.mdb", false},
};

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('\\') + 1); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

}  // namespace

// ---- digests -------------------------------------------------------------------------

void PrintTo(const Content& c, std::ostream* os) {
    if (!c.present) {
        *os << "(no file)";
        return;
    }
    // Tables digested before the trouble was met are still listed after it.
    if (!c.problem.empty()) *os << "(unsound: " << c.problem << ") ";
    *os << "{";
    for (const auto& [name, t] : c.tables) *os << " " << name << ": " << t.rows << " rows";
    *os << " }";
}

// Three outcomes: present stays false when there is no regular file, problem says why a file could
// not be read soundly, and otherwise tables holds a digest for each table. Nothing is thrown for a
// damaged database, because damage is a result the caller wants to see.
Content contentOf(const fs::path& file) {
    Content c;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return c;
    c.present = true;
    Db db;
    if (sqlite3_open_v2(file.c_str(), &db.handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        c.problem = std::string("open: ") + sqlite3_errmsg(db.handle);
        return c;
    }
    {
        Stmt s;
        // SQLite opens a file without reading it, so a file that is no database at all is noticed
        // from here on and not at the open above.
        if (sqlite3_prepare_v2(db.handle, "PRAGMA integrity_check", -1, &s.st, nullptr) != SQLITE_OK) {
            c.problem = std::string("integrity_check: ") + sqlite3_errmsg(db.handle);
            return c;
        }
        // A sound database yields the single row "ok". Several findings are joined with "; ", and
        // a failure while stepping is appended, so neither can compare equal to "ok".
        std::string result;
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
            result += (result.empty() ? "" : "; ") + std::string(line ? line : "");
        }
        if (rc != SQLITE_DONE) result += std::string(" (") + sqlite3_errmsg(db.handle) + ")";
        if (result != "ok") {
            c.problem = "integrity_check: " + result;
            return c;
        }
    }
    std::vector<std::string> tables;
    {
        Stmt s;
        sqlite3_prepare_v2(db.handle, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &s.st,
                           nullptr);
        while (sqlite3_step(s.st) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)));
    }
    for (const std::string& table : tables) {
        Stmt s;
        if (sqlite3_prepare_v2(db.handle, ("SELECT * FROM " + quoted(table)).c_str(), -1, &s.st, nullptr) !=
            SQLITE_OK) {
            c.problem = "cannot read " + table + ": " + sqlite3_errmsg(db.handle);
            return c;
        }
        TableDigest t;
        const int n = sqlite3_column_count(s.st);
        for (int k = 0; k < n; ++k) {
            const char* type = sqlite3_column_decltype(s.st, k);
            // Names, order and declared types all enter the text, as in "CityId INTEGER,Name
            // TEXT", so a structure change shows even in an empty table. A column declared without
            // a type gives a null pointer, written as nothing.
            t.columns += std::string(k ? "," : "") + sqlite3_column_name(s.st, k) + " " + (type ? type : "");
        }
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            std::uint64_t h = 0xcbf29ce484222325ULL;
            for (int k = 0; k < n; ++k) {
                const unsigned char type = static_cast<unsigned char>(sqlite3_column_type(s.st, k));
                // The type goes in first, so integer 1, real 1.0 and text '1' hash differently. A
                // NULL adds nothing beyond this byte.
                h = fnv(h, &type, 1);
                if (type == SQLITE_INTEGER) {
                    const sqlite3_int64 v = sqlite3_column_int64(s.st, k);
                    h = fnv(h, &v, sizeof v);
                } else if (type == SQLITE_FLOAT) {
                    const double v = sqlite3_column_double(s.st, k);
                    h = fnv(h, &v, sizeof v);
                } else if (type != SQLITE_NULL) {
                    // The value is fetched before its length, because fetching text may convert it
                    // and the length must be that of the converted bytes.
                    const void* p = type == SQLITE_BLOB ? sqlite3_column_blob(s.st, k) : sqlite3_column_text(s.st, k);
                    const int bytes = sqlite3_column_bytes(s.st, k);
                    // The length marks where a value ends; without it the neighbours 'ab', 'c' and
                    // 'a', 'bc' would differ only by the type byte between them.
                    h = fnv(h, &bytes, sizeof bytes);
                    h = fnv(h, p, static_cast<size_t>(bytes));
                }
            }
            ++t.rows;
            // The query has no ORDER BY, so rows are combined by addition, which gives the same
            // total in any order. Unlike XOR, addition does not let two equal rows cancel out. The
            // second total mixes the same hash differently, so a chance match would have to happen
            // in both; overflow just wraps.
            t.sum += finish(h);
            t.mix += finish(h ^ 0x5851f42d4c957f2dULL) * 3;
        }
        if (rc != SQLITE_DONE) {
            c.problem = "reading " + table + ": " + sqlite3_errmsg(db.handle);
            return c;
        }
        c.tables[table] = t;
    }
    return c;
}

// Compares files byte for byte, so it can tell apart two databases with equal rows but different
// pages. It returns 0 when the file cannot be opened; an empty file gives a nonzero value.
std::uint64_t bytesDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return 0;
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The last, short read sets the failure state but still delivers bytes, hence the gcount test
    // in the loop. A file of 70000 bytes is hashed as 65536 and then 4464.
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) h = fnv(h, buf, static_cast<size_t>(in.gcount()));
    return finish(h);
}

// ---- child processes -----------------------------------------------------------------

std::string fileBytes(const fs::path& file) {
    // A file that does not exist reads as an empty string, so runDriver needs no special case for
    // a child killed before it wrote anything.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PrintTo(const Shown& s, std::ostream* os) { *os << "{" << s.box << ", " << s.style << ", \"" << s.text << "\"}"; }

// Expects box, style and text parted by tabs: "message", 48, "Done" on one line becomes one entry.
// Lines with fewer than two tabs are passed over, and further tabs stay in the text. The middle
// field must be a number, or std::stoi throws.
std::vector<Shown> shownBy(const std::string& driverOut) {
    std::vector<Shown> shown;
    std::istringstream in(driverOut);
    std::string line;
    while (std::getline(in, line)) {
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        shown.push_back({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
    }
    return shown;
}

// Sorts output lines into messages and the rest. A message is a flat JSON object with exactly the
// five expected members; every other line that is not empty goes to others unchanged, so
// unexpected output is not lost.
std::vector<SilentLine> silentLines(const std::string& out, std::vector<std::string>& others) {
    std::vector<SilentLine> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto members = test::parseFlatJsonObject(line);
        // Yields null both for a missing key and for a value of another type. It dereferences
        // members, so the condition below has to test members first.
        const auto text = [&](const char* key) -> const std::string* {
            const auto it = members->find(key);
            return it == members->end() ? nullptr : std::get_if<std::string>(&it->second);
        };
        const auto number = [&](const char* key) -> const long long* {
            const auto it = members->find(key);
            return it == members->end() ? nullptr : std::get_if<long long>(&it->second);
        };
        if (!members || members->size() != 5 || !text("box") || !text("title") || !text("text") || !number("style") ||
            !number("answer")) {
            others.push_back(line);
            continue;
        }
        lines.push_back({*text("box"), static_cast<int>(*number("style")), *text("title"), *text("text"),
                         static_cast<int>(*number("answer"))});
    }
    return lines;
}

// ---- trees ---------------------------------------------------------------------------

TempFolder::TempFolder() {
    // A memory file system where there is one: syncs cost nothing there, and a kill does not
    // depend on them (the kernel keeps what a killed process wrote).
    std::error_code ec;
    const fs::path base = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", ec)
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the real folder name afterwards.
    std::string pattern = (base / "nelvo-robust-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// An exception leaving a destructor would end the test process, so a folder that cannot be removed
// is left behind silently.
TempFolder::~TempFolder() {
    try {
        removeTree(path_);
    } catch (const std::exception&) {
    }
}

// The target should be empty or absent: copy_file and copy_symlink fail on a name that already
// exists. The mode of the top folder itself is not carried over, only those of the entries below
// it.
void copyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const fs::directory_entry& e : fs::directory_iterator(from)) {
        const fs::path target = to / e.path().filename();
        // Links are tested first because is_directory follows them. Otherwise the drive links
        // would be copied as whole trees instead of links.
        if (e.is_symlink()) {
            fs::copy_symlink(e.path(), target);
        } else if (e.is_directory()) {
            copyTree(e.path(), target);
            // Set only after the contents are in place, since a folder without write permission
            // would refuse the files copied into it.
            fs::permissions(target, fs::status(e.path()).permissions());
        } else {
            fs::copy_file(e.path(), target);
            // copy_file gives the copy a fresh modification time, and the dates of the program
            // files are part of the installation.
            fs::last_write_time(target, fs::last_write_time(e.path()));
            fs::permissions(target, fs::status(e.path()).permissions());
        }
    }
}

void removeTree(const fs::path& root) {
    std::error_code ec;
    // Looks at the entry itself and not through it, so a link whose target is gone still counts as
    // present and is removed.
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    // Owner permissions are added to each folder before the iterator steps into it, so folders
    // that were made unreadable or read-only can be entered and emptied. Links are left out
    // because a permission change would reach their target.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    // Clears ec and reports afresh, so trouble while adding permissions matters only if the
    // removal fails too.
    fs::remove_all(root, ec);
    if (ec) throw std::runtime_error("cannot remove " + root.string() + ": " + ec.message());
}

// ---- installation --------------------------------------------------------------------

Installation::Installation(fs::path root, InstallOptions options) : root_(std::move(root)), options_(options) {
    const std::string install = kInstallFolder;
    databases_.push_back(
        {"template", install + "INVOICES.MDB", install + "oldinvoices.mdb", install + "newinvoices.mdb"});
    databases_.push_back({"users", install + "USERS.MDB", install + "oldusers.mdb", install + "newusers.mdb"});
    databases_.push_back(
        {"lookup", install + "SELECT_VALUES.MDB", install + "oldSELECT_VALUES.MDB", install + "newSELECT_VALUES.MDB"});
    for (const Company& c : kCompanies) {
        // The old and new copies sit beside the database under a prefixed name:
        // D:\Delta\Invoices.mdb has D:\Delta\oldInvoices.mdb and D:\Delta\newInvoices.mdb.
        const std::string folder = folderOf(c.path);
        const std::string name = nameOf(c.path);
        databases_.push_back({c.name, c.path, folder + "old" + name, folder + "new" + name, true, c.skipped});
    }
    build();
}

std::string Installation::destination() const {
    return options_.roles == Roles::Staged ? kInstallFolder : "c:\\program files\\Vortelan\\";
}

fs::path Installation::native(std::string_view windows) const { return nelvo::test::nativeIn(root_, windows); }

// The settings file is stored in the Hebrew code page, not in UTF-8. runEngineHere gives the
// engine the same code page name, so the two must change together.
void Installation::writeDefs(std::string_view utf8) const {
    writeBytes(native(kDefsFile), platform::encodeCodePage(utf8, "WINDOWS-1255"));
}

// The common databases are named in the install folder for the Staged roles and in the update
// folder otherwise. kInstallFolder is joined to file names as it is, while kUpdateFolder needs a
// backslash added.
std::string Installation::defsText() const {
    const std::string from = options_.roles == Roles::Staged ? kInstallFolder : std::string(kUpdateFolder) + "\\";
    std::string text = "[Common]\r\ntemplate=" + from + "INVOICES.MDB\r\nusers=" + from +
                       "USERS.MDB\r\ncommonuse=" + from + "SELECT_VALUES.MDB\r\n\r\n[company names]\r\n";
    // Names and paths are paired by number across the two sections, so both loops must walk
    // kCompanies in the same order and start from 1.
    int k = 1;
    for (const Company& c : kCompanies) text += std::to_string(k++) + "=" + c.name + "\r\n";
    text += "\r\n[company paths]\r\n";
    k = 1;
    for (const Company& c : kCompanies) text += std::to_string(k++) + "=" + c.path + "\r\n";
    return text;
}

void Installation::build() {
    removeTree(root_);
    fs::create_directories(root_ / "drive_c" / "windows");
    fs::create_directories(root_ / "drive_d");
    fs::create_directories(root_ / "dosdevices");
    // Relative, so that a copy of the prefix is a prefix of its own.
    fs::create_directory_symlink("../drive_c", root_ / "dosdevices" / "c:");
    fs::create_directory_symlink("../drive_d", root_ / "dosdevices" / "d:");
    writeDefs(defsText());

    const std::string install = kInstallFolder;
    const std::string update = std::string(kUpdateFolder) + "\\";
    const time_t installedTime = 1677665700;  // 2023-03-01
    const time_t newTime = 1717236000;        // 2024-06-01
    writeBytes(native(install + "inv.exe"), "installed program 7.2\n");
    // The program files get fixed dates, the installed one earlier than the delivered one, so
    // their order does not depend on when the test runs.
    setTime(native(install + "inv.exe"), installedTime);
    writeBytes(native(install + "readme.txt"), "release notes 7.2\n");
    writeBytes(native(update + "INV.EXE"), "new program 7.3\n");
    setTime(native(update + "INV.EXE"), newTime);
    writeBytes(native(update + "readme.txt"), "release notes 7.3\n");

    runSql(native(install + "INVOICES.MDB"),
           protectedBy(kPassword) + kInvoicesTables + businessRows(0, options_.templateRows, false));
    runSql(native(install + "USERS.MDB"), kInstalledUsers);
    runSql(native(install + "SELECT_VALUES.MDB"), kInstalledLookup);
    runSql(native(update + "INVOICES.MDB"), protectedBy(kPassword) + kDeliveredInvoices);
    runSql(native(update + "USERS.MDB"), kDeliveredUsers);
    runSql(native(update + "SELECT_VALUES.MDB"), kDeliveredLookup);

    // What earlier updates left: a previous generation, and a copy that was never finished.
    runSql(native(install + "oldusers.mdb"),
           "CREATE TABLE Users(UserName TEXT PRIMARY KEY, FullName TEXT); INSERT INTO Users VALUES('old', 'ישן');");
    writeBytes(native(install + "newSELECT_VALUES.MDB"), "half a database");

    // Each company's ids start 10,000,000 above the last one's: the first company uses 10,000,001
    // onward, the second 20,000,001 onward, and the template starts at 1. While the row counts
    // stay below that step, an id tells which database a row came from.
    std::int64_t base = 10'000'000;
    for (const Company& c : kCompanies) {
        runSql(native(c.path),
               protectedBy(kPassword) + kInvoicesTables + businessRows(base, options_.companyRows, true));
        base += 10'000'000;
    }
}

// Gives one state for each database, in the order of databases(), so lists taken before and after
// a run compare index by index. The new copy is only checked for existence, since it may be an
// unfinished file with no readable content.
std::vector<DbState> statesOf(const Installation& inst) {
    std::vector<DbState> states;
    for (const DbFile& d : inst.databases()) {
        std::error_code ec;
        states.push_back({contentOf(inst.native(d.path)), contentOf(inst.native(d.oldPath)),
                          fs::exists(inst.native(d.newPath), ec), bytesDigest(inst.native(d.path)),
                          bytesDigest(inst.native(d.oldPath))});
    }
    return states;
}

// Matches by name only: a leading dot and ".nelvo-" somewhere, so .INV.EXE.nelvo-1 is found and a
// folder called nelvo-robust-1 is not. If the walk fails, the names found so far are returned.
std::vector<std::string> leftoverTemporaries(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 1 && name[0] == '.' && name.find(".nelvo-") != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

std::string driverProgram() { return NELVO_DRIVER_PROGRAM; }

// An empty result means the build did not define this program, so check for it before trying to
// start it.
std::string diskProgram() {
#ifdef NELVO_DISK_PROGRAM
    return NELVO_DISK_PROGRAM;
#else
    return {};
#endif
}

// Returns whatever the child left, whether it finished, failed or was killed; judging the exit
// code is up to the caller.
DriverRun runDriver(const Installation& inst, const fs::path& scratch,
                    const std::map<std::string, std::string>& extraEnv,
                    std::optional<std::chrono::microseconds> killAfter, int timeoutSeconds) {
    fs::create_directories(scratch);
    const fs::path log = scratch / "driver.log";
    const fs::path marks = scratch / "driver.marks";
    const fs::path trace = scratch / "driver.trace";
    // A child killed early may write none of these, and files from a previous run in the same
    // scratch folder would then be taken for its own.
    for (const fs::path& f : {log, marks, trace}) fs::remove(f);
    std::map<std::string, std::string> env = test::cleanEnvironment(scratch);
    env["WINEPREFIX"] = inst.root().string();
    env["NELVO_INVOICES_PASSWORD"] = kPassword;
    env["NELVO_DRIVER_LOG"] = log.string();
    env["NELVO_DRIVER_MARKS"] = marks.string();
    env["NELVO_TRACE_OPS"] = trace.string();
    // Applied last, so a caller can override any of the settings above.
    for (const auto& [k, v] : extraEnv) env[k] = v;
    DriverRun run;
    run.child = runChild({driverProgram(), inst.rolesArgument(), kUpdateFolder, inst.destination()}, env, scratch,
                         timeoutSeconds, killAfter);
    run.log = fileBytes(log);
    run.marks = fileBytes(marks);
    run.trace = fileBytes(trace);
    return run;
}

}  // namespace nelvo::robust

namespace nelvo::robust {

namespace {

// Windows text compared as the file system does here: letter case of ASCII and runs of
// separators do not matter.
std::string comparable(const std::string& windows) {
    std::string out;
    for (char c : windows) {
        // Slashes are turned before the check for repeats, so a mixed run collapses as well:
        // d:/Delta\\/Invoices.mdb becomes D:\DELTA\INVOICES.MDB. Bytes outside a to z, Hebrew
        // letters among them, pass unchanged.
        if (c == '/') c = '\\';
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

}  // namespace

// The root given must not be this installation's own, as it is removed before the copy. The
// database list can be reused because its entries are Windows paths, which native() resolves under
// the new root.
Installation Installation::copyTo(const fs::path& root) const {
    removeTree(root);
    copyTree(root_, root);
    return Installation(root, options_, databases_);
}

// Operations are numbered from 1, and a database owns those after its start up to one past its
// swap. Started at 10 and swapped at 20, it owns 11 to 21. Databases without a swap never match,
// and -1 means that none does.
int Reference::databaseAt(std::uint64_t n) const {
    for (size_t i = 0; i < started.size(); ++i)
        if (swapped[i] && started[i] < n && n <= swapped[i] + 1) return static_cast<int>(i);
    return -1;
}

// The start is excluded and the end included: the pair 5, 8 covers operations 6, 7 and 8. A pair
// that was never closed has equal ends and covers nothing.
bool Reference::inKeeping(std::uint64_t n) const {
    for (const auto& [from, to] : keeping)
        if (from < n && n <= to) return true;
    return false;
}

// Works on a copy, so pristine can serve further runs. It throws if the update fails or leaves out
// a swap, because interrupted runs cannot be judged against an incomplete reference.
Reference referenceRun(const Installation& pristine, const fs::path& work, const fs::path& scratch,
                       const std::map<std::string, std::string>& env) {
    const Installation inst = pristine.copyTo(work);
    Reference ref;
    ref.before = statesOf(inst);
    // The clock covers only the child's run, not the copying or digesting around it.
    const auto t0 = std::chrono::steady_clock::now();
    const DriverRun run = runDriver(inst, scratch, env);
    ref.duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    if (run.child.exitCode != 0) {
        std::ostringstream os;
        PrintTo(run.child, &os);
        throw std::runtime_error("the uninterrupted update failed: " + os.str());
    }
    ref.after = statesOf(inst);
    ref.shown = shownBy(run.child.out);

    std::istringstream trace(run.trace);
    std::string line;
    while (std::getline(trace, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::uint64_t n = std::stoull(line.substr(0, space));
        // The numbers must run 1, 2, 3 without a gap, which is what lets operations[k - 1] stand
        // for operation k below.
        if (n != ref.operations.size() + 1) throw std::runtime_error("operation trace out of order at: " + line);
        ref.operations.push_back(line.substr(space + 1));
    }

    const size_t count = inst.databases().size();
    ref.started.assign(count, 0);
    ref.swapped.assign(count, 0);
    std::vector<std::uint64_t> starts;
    std::istringstream marks(run.marks);
    while (std::getline(marks, line)) {
        // A mark is a number, an event and free text, as in "17 database D:\Delta\Invoices.mdb".
        // The text is read with getline and not >>, so paths containing spaces stay whole.
        std::istringstream fields(line);
        std::uint64_t n = 0;
        std::string event;
        fields >> n >> event;
        std::string text;
        std::getline(fields, text);
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        if (event == "database") {
            for (size_t i = 0; i < count; ++i)
                if (comparable(inst.databases()[i].path) == comparable(text)) ref.started[i] = n;
            // Recorded even when the path matches no known database, since any start ends the
            // range of the one before it.
            starts.push_back(n);
        } else if (event == "keeping") {
            // Opened with equal ends; the next "kept" mark moves the end forward.
            ref.keeping.push_back({n, n});
        } else if (event == "kept") {
            if (!ref.keeping.empty()) ref.keeping.back().second = n;
        } else if (event == "system" || event == "dialog") {
            ref.shownAt.push_back(n);
            // The company databases upgrade ends with its message (the version check's
            // question, OK and Cancel, comes before it).
            if (event == "system" && ref.companiesTo == 0 && text.rfind("1 ", 0) != 0) ref.companiesTo = n;
        }
    }
    // The swap of a database is the last rename of its upgrade, before the next one starts.
    starts.push_back(ref.operations.size() + 1);
    for (size_t i = 0; i < count; ++i) {
        if (ref.started[i] == 0) continue;
        // Finds the first start after this one, which needs the marks to be in ascending order;
        // the entry added above serves the last database. With starts at 10 and 25, operations 11
        // to 24 are searched and the last replace or rename among them wins.
        const std::uint64_t end = *std::upper_bound(starts.begin(), starts.end(), ref.started[i]);
        for (std::uint64_t k = ref.started[i] + 1; k < end && k <= ref.operations.size(); ++k)
            if (ref.operations[k - 1] == "replace" || ref.operations[k - 1] == "rename") ref.swapped[i] = k;
    }
    // Index 0 is the template, so the companies' stretch is counted from the operation right after
    // its swap.
    ref.companiesFrom = ref.swapped[0] + 1;
    for (size_t i = 0; i < count; ++i) {
        if (!inst.databases()[i].skipped && ref.swapped[i] == 0)
            throw std::runtime_error("the uninterrupted update did not swap " + inst.databases()[i].path);
    }
    return ref;
}

// Runs the engine in this process, so the hook can observe each file operation, or throw to break
// the update off at a chosen one. An exception passes on to the caller, who then gets no EngineRun
// but can still examine the tree.
EngineRun runEngineHere(const Installation& inst, const CountingHook& hook) {
    test::EnvVar prefix("WINEPREFIX", inst.root().c_str());
    test::ScriptedDialogs ui;
    ui.dateText = [](FileTime) { return std::string(); };
    // Turned into an exception so that an engine asking to end the program does not take the test
    // process with it.
    ui.onEnd = [] { throw std::runtime_error("the engine ended the program"); };
    Engine engine(ui, EngineSettings{kPassword, "WINDOWS-1255"});
    engine.context.installFolder = kInstallFolder;
    engine.context.updateFolder = kUpdateFolder;
    engine.context.settingsFile = GetWinDir() + "\\defs.ini";
    engine.context.installProgram = true;
    // Shared, because the callback may be copied when stored and all its copies must go on with
    // one count. The increment comes before the call, so the first operation is number 1, as in
    // the driver's trace.
    auto count = std::make_shared<std::uint64_t>(0);
    platform::setOperationHook([hook, count](std::string_view op) { hook(op, ++*count); });
    try {
        engine.StagedFilePass(kUpdateFolder, inst.destination(), true,
                              inst.options().roles == Roles::Staged ? Binding::StagedStructure
                                                                    : Binding::SettingsStructure);
    } catch (...) {
        // The hook is process-wide: left in place, it would also be called for file operations
        // after this run. It is therefore removed on both the failing and the normal path.
        platform::setOperationHook({});
        throw;
    }
    platform::setOperationHook({});
    EngineRun run;
    for (const test::ShownMessage& m : ui.messages) run.shown.push_back({m.box, m.style, m.text});
    run.notes = ui.allNotes();
    run.failures = engine.failuresReported();
    return run;
}

}  // namespace nelvo::robust
