/*
 * Checks that an ODBC driver can carry out a database upgrade by running a whole one on test
 * files. runAccessCheck vets the folder, picks the driver and hands both to a CheckRun, whose
 * steps must go in order: makeDatabases, readInstalled, upgrade, checkResult. The table specs at
 * the top serve both as the data written and as the answer expected, and normal turns each value
 * into text so that both sides compare. The rows read before the upgrade, kept in `before`, are
 * the measure for the files after it. Every step reports to one Report, whose failure count
 * decides the exit status.
 */
#include "console/access_check.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "database/dao.h"
#include "database/database_kind.h"
#include "database/odbc_connection.h"
#include "database/odbc_drivers.h"
#include "database/odbc_text.h"
#include "database/sql_dialect.h"
#include "engine/engine.h"
#include "frontend/command_line.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

namespace fs = std::filesystem;
using db::Blob;
using db::FieldType;
using db::Value;
using db::odbc::Connection;

// The driver looked for with --sqlite when --driver names no other; it is matched against the
// installed names without regard to case.
constexpr char kSqliteDriver[] = "SQLite3";
// The upgrade runs as the updaters run it on the invoices database: with the password.
constexpr char kFileName[] = "invoices.mdb";
// The two files that makeDatabases creates and upgrade passes to the engine: the first is the
// database upgraded, the second gives the new structure.
constexpr char kInstalledName[] = "INVOICES.MDB";
constexpr char kStructureName[] = "STRUCTURE.MDB";
// checkResult expects the previous database under this name after a good upgrade.
constexpr char kOldName[] = "oldinvoices.mdb";
// No file of this name may remain once the upgrade is done; checkResult reports one as left
// behind.
constexpr char kNewName[] = "newinvoices.mdb";
// Written and removed again before the databases are made, to learn whether the folder takes
// files.
constexpr char kProbeName[] = "access-check.probe";

// Changes the 26 ASCII capitals alone, so the bytes of UTF-8 Hebrew pass through as they are and
// the locale plays no part.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Table, index and driver names compare this way because a driver may return a name in another
// case than it was given.
bool sameName(const std::string& a, const std::string& b) { return lowerAscii(a) == lowerAscii(b); }

// ---- the databases

struct Field {
    std::string name;
    FieldType type;
    // The length for the Text fields; the other types in this document leave it 0. It goes to the
    // dialect's typeName with the type.
    int size = 0;
};

// An index of exactly one field, which is all that createTable can build from it and what
// checkResult looks for.
struct Index {
    std::string name;
    std::string field;
    bool unique = false;
};

// A table as data: createTable builds it, insertRows fills it, and writtenRows works out from the
// same rows what should be read back. The first field must be a whole number without duplicates,
// since rows are put in order and paired by it.
struct Table {
    std::string name;
    std::vector<Field> fields;
    std::vector<Index> indexes;
    std::vector<std::vector<Value>> rows;  // values of `fields`, in order; an AutoNumber left NULL is numbered
};

// Makes a repeatable pattern of `n` bytes, starting 0, 10, 17, 24. As 7 and 256 share no factor,
// each further run of 256 goes through every byte value, so the 3000 bytes used for Picture cover
// them all. `n` must be at least 1, because the first byte is set without a test.
Blob bytes(size_t n) {
    Blob b;
    for (size_t i = 0; i < n; ++i) b.bytes.push_back(static_cast<unsigned char>((i * 7 + 3) % 256));
    b.bytes[0] = 0;  // a zero byte first: the value is bytes, never text
    return b;
}

// Joins 40 numbered lines that hold both kinds of quote, so that a mistake in quoting as well as
// one in length shows up when the rows are compared.
std::string longHebrew() {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "שורה " + std::to_string(i) + " של הערות ארוכות, \"במרכאות\" ו'גרש'. ";
    return s;  // well past 255 characters: a Memo, not a Text
}

// The order matters beyond the table itself: readRows sorts by the first field, and the counter
// check in checkResult fills the fields from the second on, here Code and Name. Each row of
// installedItems lists its values in this same order.
const std::vector<Field> kItemFields = {{"Id", FieldType::AutoNumber},  {"Code", FieldType::Text, 20},
                                        {"Name", FieldType::Text, 60},  {"Notes", FieldType::Memo},
                                        {"Qty", FieldType::Byte},       {"Shelf", FieldType::Integer},
                                        {"Stock", FieldType::Long},     {"Weight", FieldType::Single},
                                        {"Price", FieldType::Double},   {"Cost", FieldType::Currency},
                                        {"Added", FieldType::DateTime}, {"Active", FieldType::YesNo},
                                        {"Picture", FieldType::Ole}};

// Gives the value the exact type std::int64_t, which writtenRows takes out of the variant for
// AutoNumbers and normal looks for in numbers.
Value n(std::int64_t v) { return v; }
// Does the same for text: the value is a std::string, the form that normal expects for Text, Memo
// and DateTime.
Value t(std::string v) { return v; }

// The rows go to the ends of the types: Byte 0 and 255, Integer -32768 and 32767, Long 2147483647.
// The Single values 2.5, -0.125 and 0 are exact in binary, and NULLs, a one-byte picture and SQL
// inside a text are there as well. Ids are 1, 2 and 7, so checkResult wants the next one above 7.
Table installedItems() {
    Table tb{"Items", kItemFields, {{"ItemsByCode", "Code", true}, {"ItemsByName", "Name", false}}, {}};
    // Numbers with a gap: the counter must go on above the highest, not from the row count.
    tb.rows = {
        {n(1), t("A-100"), t("מחברת משובצת"), t(longHebrew()), n(255), n(-32768), n(2147483647), 2.5, 1234.5678901,
         1234.5678, t("2024-03-01 10:30:00"), n(1), bytes(3000)},
        {n(2),
         t("B-200"),
         t("עט כחול \"מיוחד\" 'א'; DROP TABLE Items"),
         {},
         n(0),
         n(32767),
         n(-2147483647),
         -0.125,
         -0.5,
         0.01,
         t("1999-12-31 23:59:59"),
         n(0),
         {}},
        {n(7), t("C-700"), t("Mixed טקסט 123"), t("x"), n(1), n(0), n(0), 0.0, 1e-300, -42.1, t("2026-12-18 00:00:00"),
         n(1), Blob{{0}}},
    };
    return tb;
}

// The Ids are left NULL, so the driver's counter numbers the rows itself; writtenRows expects 1, 2
// and 3.
Table installedCustomers() {
    Table tb{"Customers",
             {{"Id", FieldType::AutoNumber}, {"Name", FieldType::Text, 80}, {"City", FieldType::Text, 40}},
             {},
             {}};
    tb.rows = {{{}, t("משה כהן"), t("תל אביב")},
               {{}, t("Dana Levi"), t("חיפה")},
               {{}, t("אבי 'בן' דוד"), t("Be'er Sheva")}};
    return tb;
}

// The new structure moves a field and adds one at the end: fields pair by name.
Table deliveredCustomers() {
    // It has no rows: what this table holds after the upgrade must come from the installed
    // database, and asFields tells how the old rows look in the new order.
    return {"Customers",
            {{"Id", FieldType::AutoNumber},
             {"City", FieldType::Text, 40},
             {"Name", FieldType::Text, 80},
             {"Phone", FieldType::Text, 20}},
            {},
            {}};
}

// Only the installed database has it: the new structure drops it.
Table oldNotes() {
    // Its key is a plain Long with values given, not a counter. The rows are looked for again in
    // the previous database, which must still have this table.
    return {"OldNotes",
            {{"NoteId", FieldType::Long}, {"Note", FieldType::Text, 100}},
            {},
            {{n(1), t("הערה ישנה")}, {n(2), t("old note")}}};
}

// Only the new structure has it, with rows of its own.
Table branches() {
    // Both Ids are NULL, so the structure file numbers them 1 and 2, and checkResult expects the
    // same numbers after the upgrade.
    return {"Branches",
            {{"Id", FieldType::AutoNumber}, {"Name", FieldType::Text, 50}},
            {},
            {{{}, t("סניף מרכז")}, {{}, t("סניף צפון")}}};
}

// The tables are created and filled in this order, and the comparisons after the upgrade go
// through the same list.
std::vector<Table> installedTables() { return {installedItems(), installedCustomers(), oldNotes()}; }
// Items has the same fields and indexes on both sides but is delivered empty, so its three rows
// can be there afterwards only if the upgrade carried them.
std::vector<Table> deliveredTables() {
    Table items = installedItems();
    items.rows.clear();
    return {items, deliveredCustomers(), branches()};
}

// Compares names exactly, case included, and returns a pointer into `tables`, good while that
// vector is unchanged. checkResult uses the result without a null test, so the names it asks for
// have to be in the spec.
const Table* findTable(const std::vector<Table>& tables, const std::string& name) {
    for (const Table& tb : tables)
        if (tb.name == name) return &tb;
    return nullptr;
}

// ---- values as their type holds them

// A value in the form its field type keeps it, so that what was written and what came back
// compare however the driver hands them over (a date as text, Currency as a decimal).
std::string normal(const Value& v, FieldType type) {
    // Text gets quotes below, so a NULL field and a Text that reads NULL come out different: NULL
    // against 'NULL'.
    if (std::holds_alternative<std::monostate>(v)) return "NULL";
    // Bytes become their count and a hash, which keeps a 3000-byte picture to one short text in a
    // report line. The hash starts from a fixed number and takes each byte in turn, so order
    // counts as well as content.
    if (const auto* b = std::get_if<Blob>(&v)) {
        std::uint64_t h = 1469598103934665603ULL;  // FNV-1a: equal bytes, equal text
        for (unsigned char c : b->bytes) h = (h ^ c) * 1099511628211ULL;
        std::ostringstream s;
        s << b->bytes.size() << " bytes #" << std::hex << h;
        return s.str();
    }
    double d = 0;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        d = static_cast<double>(*i);
    else if (const auto* r = std::get_if<double>(&v))
        d = *r;
    const std::string* s = std::get_if<std::string>(&v);
    switch (type) {
    case FieldType::Text:
    case FieldType::Memo:
        return s ? "'" + *s + "'" : "not text";
    case FieldType::DateTime:
        // Keeps the 19 characters of a form like 2024-03-01 10:30:00, so a fraction of a second
        // added by the driver makes no difference.
        return s ? s->substr(0, 19) : "not a date";
    default:
        break;
    }
    // Some drivers hand a number over as text; it is read back into a number here and then printed
    // by its field type like any other.
    if (s) {
        try {
            d = std::stod(*s);
        } catch (...) {
            // Text that is no number is returned in quotes, which no number's form has, so the
            // comparison shows it as a difference instead of ending the check with an exception.
            return "'" + *s + "'";
        }
    }
    std::ostringstream out;
    switch (type) {
    case FieldType::YesNo:
        // Any number but zero is Yes, so a 1 that was written equals a -1 that a driver returns
        // for true.
        out << (d != 0 ? "Yes" : "No");
        break;
    case FieldType::Single:
        // Nine significant digits tell any two different floats apart, and the cast first drops
        // the digits that a Single cannot hold.
        out.precision(9);
        out << static_cast<float>(d);
        break;
    case FieldType::Double:
        // Seventeen significant digits tell any two different doubles apart, so even 1e-300 must
        // come back exactly.
        out.precision(17);
        out << d;
        break;
    case FieldType::Currency:
        // Currency has four decimals, so the value is compared as a whole number of
        // ten-thousandths: 1234.5678 gives 12345678e-4, and -42.1 gives -421000e-4. The rounding
        // removes the small error of the binary double.
        out << std::llround(d * 10000) << "e-4";
        break;
    default:
        // Byte, Integer, Long and AutoNumber come here; rounding makes 7 and 7.0 the same text.
        out << std::llround(d);
        break;
    }
    return out.str();
}

// ---- the report

// One line a check: "ok" or "FAILED", what held or what did not. The password never appears.
class Report {
public:
    // Keeps a reference to `out`, which must outlive the report, and its own copy of the secret
    // for clean to look for.
    Report(std::ostream& out, std::string secret) : out_(out), secret_(std::move(secret)) {}

    // The text goes through clean before it is written. The flush puts each line out at once, so
    // the lines so far can be read even if a later driver call brings the process down.
    void line(const std::string& text) { out_ << clean(text) << "\n" << std::flush; }
    void ok(const std::string& what) {
        ++checks_;
        line("ok      " + what);
    }
    void failed(const std::string& what, const std::string& why) {
        ++checks_;
        ++failures_;
        line("FAILED  " + what + (why.empty() ? "" : ": " + why));
    }
    // `held` decides which of the two; `why` is said only when it did not hold.
    bool check(bool held, const std::string& what, const std::string& why = {}) {
        // Hands `held` back, so a caller can test and report in one step. `why` is built before
        // the call in either case, so it must be valid to build when the check held.
        held ? ok(what) : failed(what, why);
        return held;
    }
    int failures() const { return failures_; }
    int checks() const { return checks_; }

private:
    std::string clean(std::string text) const {
        // A failure's description may run over lines: the report keeps one line a check.
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, " / ");
        // An empty text is found at every position, so without this test the loop would put in
        // asterisks without end. Neither replacement contains what is searched for, which is why
        // both loops can go on from the same position.
        if (!secret_.empty())
            for (size_t at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at))
                text.replace(at, secret_.size(), "***");
        return text;
    }

    std::ostream& out_;
    std::string secret_;
    int checks_ = 0;
    int failures_ = 0;
};

// ---- the driver

// A password for the test files alone: made here, used once, never printed.
std::string makePassword() {
    // Letters and digits that look alike are left out: I, O, l, 0 and 1. With no other signs in
    // it, the password can stand as it is in a connection string and inside the brackets of ALTER
    // DATABASE.
    static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::random_device random;
    // Both ends of the range can be drawn. sizeof counts the closing zero, so for the 57 letters
    // it is 58 and the last index is 56.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string p;
    for (int i = 0; i < 12; ++i) p += kLetters[pick(random)];
    return p;
}

// Looks for the word anywhere in the name in any case, so a name such as SQLite3 turns on the
// SQLite dialect even when --sqlite was not given.
bool namesSqlite(const std::string& driver) { return lowerAscii(driver).find("sqlite") != std::string::npos; }

// Puts `between` before each item once the result holds something: a and b give "a, b", and no
// items give an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& between = ", ") {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : between) + i;
    return s;
}

// Joins an installed driver's name to the SQL dialect that fits it and the password of the test
// files. The connections that this check opens itself are made from here, so clearing the password
// changes every later one.
class Driver {
public:
    Driver(std::string name, bool sqlite, std::string password)
        : name_(std::move(name)), sqlite_(sqlite), password_(std::move(password)) {
        if (sqlite_)
            dialect_ = std::make_unique<db::SqliteOdbcDialect>();
        else
            dialect_ = std::make_unique<db::AccessDialect>();
    }

    const std::string& name() const { return name_; }
    bool sqlite() const { return sqlite_; }
    const db::SqlDialect& dialect() const { return *dialect_; }
    const std::string& password() const { return password_; }
    // The files could not be protected: they are opened without one from here on.
    void forgetPassword() { password_.clear(); }

    // The path of `native` as the driver reads it: verbatim, so under Wine (whose odbc32 hands
    // the calls to the host's driver manager) the host's own path.
    static std::string driverPath(const fs::path& native) {
#ifdef _WIN32
        using UnixName = char*(__cdecl*)(const wchar_t*);
        // kernel32 has this function under Wine alone. On Windows itself the lookup gives null and
        // the path goes to the driver unchanged.
        const auto unixName = reinterpret_cast<UnixName>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (unixName) {
            char* name = unixName(native.wstring().c_str());
            if (name) {
                const std::string path = name;
                // The name was allocated on the process heap and belongs to the caller, so it is
                // freed here, after the copy into `path`.
                HeapFree(GetProcessHeap(), 0, name);
                return path;
            }
        }
#endif
        return platform::utf8Of(native);
    }

    // With `withPassword` false the dialect gets an empty password, and after forgetPassword both
    // forms give the same string. Exclusive access is asked for by protect alone, on the Access
    // branch.
    std::string connectString(const fs::path& native, bool withPassword, bool exclusive = false) const {
        std::string c = dialect_->connectString(name_, driverPath(native), withPassword ? password_ : "");
        if (exclusive) c += ";Exclusive=1";
        return c;
    }
    std::unique_ptr<Connection> connect(const fs::path& native, bool withPassword, bool exclusive = false) const {
        return std::make_unique<Connection>(connectString(native, withPassword, exclusive), platform::utf8Of(native),
                                            password_);
    }

    // Makes the empty database file `native` through the driver: Access's CREATE_DB, or the
    // SQLite driver's connect, which makes a missing file.
    void create(const fs::path& native) const {
        // The connection is dropped as soon as it is made, which closes the file again; the
        // connect itself was the whole purpose.
        if (sqlite_) {
            connect(native, false);
            return;
        }
        // The path stands between double quotes in the CREATE_DB attribute, so a quote inside it
        // would end the value early; such a path is refused before the driver is called.
        const std::string path = driverPath(native);
        if (path.find('"') != std::string::npos)
            throw Failure(err::InvalidArgument, "the path holds a double quote, which CREATE_DB cannot carry");
        db::odbc::WideText driver = db::odbc::toWide(name_).value_or(db::odbc::WideText{});
        db::odbc::WideText attributes =
            db::odbc::toWide("CREATE_DB=\"" + path + "\" General").value_or(db::odbc::WideText{});
        // The installer API reads the attributes as a list that ends with two zeros, each entry
        // ending with one, while the driver name needs a single zero. toWide's result goes
        // straight to these calls, so the zeros are added here.
        attributes.push_back(0);
        attributes.push_back(0);
        driver.push_back(0);
        // The null window handle means that no dialog is shown, so a missing attribute leads to an
        // error and not to a question on the screen.
        if (SQLConfigDataSourceW(nullptr, ODBC_ADD_DSN, driver.data(), attributes.data())) return;
        std::string why;
        // The ODBC installer keeps at most eight errors, numbered from 1; they are joined into one
        // reason until none is left.
        for (WORD i = 1; i <= 8; ++i) {
            DWORD code = 0;
            SQLWCHAR message[1024] = {};
            WORD length = 0;
            // The size given leaves room for a closing zero. `length` can be that of the full
            // message even when it was cut to fit, hence the limit before the text is read.
            const SQLRETURN rc = SQLInstallerErrorW(i, &code, message, 1023, &length);
            if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
            why += (why.empty() ? "" : "; ") + db::odbc::fromWide(message, std::min<size_t>(length, 1023));
        }
        throw Failure(db::dberr::Generic, "the driver did not make the file (SQLConfigDataSource CREATE_DB" +
                                              (why.empty() ? std::string(")") : "): " + why));
    }

    // "name version" of the driver and of its database engine, from SQLGetInfo on `native`.
    std::string version(const fs::path& native) const {
        std::string result;
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return "unknown";
        // The version must be set on the environment before a connection handle is allocated from
        // it; otherwise the ODBC driver manager refuses the allocation.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
            db::odbc::WideText connect = db::odbc::toWide(connectString(native, false)).value_or(db::odbc::WideText{});
            const SQLRETURN rc =
                SQLDriverConnectW(dbc, nullptr, connect.data(), static_cast<SQLSMALLINT>(connect.size()), nullptr, 0,
                                  nullptr, SQL_DRIVER_NOPROMPT);
            std::fill(connect.begin(), connect.end(), SQLWCHAR{0});
            if (SQL_SUCCEEDED(rc)) {
                auto info = [&](SQLUSMALLINT what) {
                    SQLWCHAR text[256] = {};
                    SQLSMALLINT length = 0;
                    // SQLGetInfoW counts bytes, not characters, both in the size it takes and in
                    // the length it returns. So the size leaves out one SQLWCHAR for the closing
                    // zero, and the length is divided by its width: 14 bytes are 7 characters
                    // where SQLWCHAR has 2.
                    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, what, text, sizeof text - sizeof(SQLWCHAR), &length)))
                        return std::string("?");
                    return db::odbc::fromWide(text,
                                              std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) /
                                                                   sizeof(SQLWCHAR),
                                                               255));
                };
                result = info(SQL_DRIVER_NAME) + " " + info(SQL_DRIVER_VER) + ", " + info(SQL_DBMS_NAME) + " " +
                         info(SQL_DBMS_VER);
                // The handles must be undone from the inside out: disconnect, then free the
                // connection, then the environment. ODBC refuses to free a handle that is still in
                // use.
                SQLDisconnect(dbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return result.empty() ? "unknown" : result;
    }

private:
    std::string name_;
    bool sqlite_;
    std::string password_;
    std::unique_ptr<db::SqlDialect> dialect_;
};

// ---- building the two databases

void createTable(Connection& c, const Driver& d, const Table& tb) {
    const db::SqlDialect& sql = d.dialect();
    std::string ddl = "CREATE TABLE " + sql.name(tb.name) + " (";
    for (size_t k = 0; k < tb.fields.size(); ++k) {
        const Field& f = tb.fields[k];
        ddl += (k ? ", " : "") + sql.name(f.name) + " " + sql.typeName(f.type, f.size);
        // SQLite numbers rows only as the table's key, and its type says so already.
        if (f.type == FieldType::AutoNumber && !d.sqlite())
            ddl += " CONSTRAINT " + sql.name("PK_" + tb.name) + " PRIMARY KEY";
    }
    c.execute(ddl + ")", {});
    for (const Index& i : tb.indexes)
        c.execute(std::string(i.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + sql.name(i.name) + " ON " +
                      sql.name(tb.name) + " (" + sql.name(i.field) + ")",
                  {});
}

// Values are bound as parameters and do not become part of the SQL, so quotes and the DROP TABLE
// in a test name are stored as plain text. A Customers row, whose Id is NULL, lists Name and City
// with the marks "?, ?"; a NULL in another kind of field is bound as NULL.
void insertRows(Connection& c, const Driver& d, const Table& tb) {
    const db::SqlDialect& sql = d.dialect();
    for (const std::vector<Value>& row : tb.rows) {
        std::string fields, marks;
        std::vector<Value> values;
        for (size_t k = 0; k < tb.fields.size(); ++k) {
            // An AutoNumber without a value is left to the counter.
            if (tb.fields[k].type == FieldType::AutoNumber && std::holds_alternative<std::monostate>(row[k])) continue;
            fields += (fields.empty() ? "" : ", ") + sql.name(tb.fields[k].name);
            marks += marks.empty() ? "?" : ", ?";
            values.push_back(row[k]);
        }
        c.execute("INSERT INTO " + sql.name(tb.name) + " (" + fields + ") VALUES (" + marks + ")", values);
    }
}

// Protects the file with the password: Access's own, or for SQLite files the updater's verifier.
void protect(const fs::path& native, const Driver& d) {
    // The verifier goes into a table of properties and the file itself stays readable by the
    // driver, which is why makeDatabases tries the refusal without a password on Access files
    // alone.
    if (d.sqlite()) {
        std::unique_ptr<Connection> c = d.connect(native, false);
        c->execute("CREATE TABLE MSysDbProperties (Name TEXT PRIMARY KEY, Value TEXT)", {});
        c->execute("INSERT INTO MSysDbProperties (Name, Value) VALUES (?, ?)",
                   {Value(std::string("Password")), Value(db::makePasswordVerifier(d.password()))});
        return;
    }
    // Access sets a password only on a database opened exclusively, with the SQL of Access
    // 2000 on (ExtendedAnsiSQL), and takes it only as text of the statement; it is made of
    // letters and digits alone.
    std::unique_ptr<Connection> c =
        std::make_unique<Connection>(d.connectString(native, false, true) + ";ExtendedAnsiSQL=1",
                                     platform::utf8Of(native), d.password());
    // The statement takes the new password first and the old one second; NULL says that there was
    // none.
    c->execute("ALTER DATABASE PASSWORD [" + d.password() + "] NULL", {});
}

// The rows of `tb`'s fields in `c`, by the first field, each value as its type keeps it.
std::vector<std::vector<std::string>> readRows(Connection& c, const Driver& d, const Table& tb) {
    const db::SqlDialect& sql = d.dialect();
    std::string fields;
    for (const Field& f : tb.fields) fields += (fields.empty() ? "" : ", ") + sql.name(f.name);
    std::vector<std::vector<std::string>> rows;
    c.query({"SELECT " + fields + " FROM " + sql.name(tb.name) + " ORDER BY " + sql.name(tb.fields[0].name), {}},
            [&](const std::vector<Value>& r) {
                std::vector<std::string> row;
                for (size_t k = 0; k < tb.fields.size() && k < r.size(); ++k)
                    row.push_back(normal(r[k], tb.fields[k].type));
                rows.push_back(std::move(row));
            });
    return rows;
}

// The first difference between two sets of rows of `tb`, or empty.
std::string differenceOf(const Table& tb, const std::vector<std::vector<std::string>>& want,
                         const std::vector<std::vector<std::string>>& got) {
    // The counts are compared first, because the loops below take the same row number from both
    // sides.
    if (want.size() != got.size())
        return std::to_string(want.size()) + " rows expected, " + std::to_string(got.size()) + " found";
    for (size_t r = 0; r < want.size(); ++r)
        for (size_t k = 0; k < tb.fields.size(); ++k)
            if (want[r][k] != got[r][k]) {
                std::string w = want[r][k], g = got[r][k];
                // Long values are cut to 57 bytes and three dots for the report; the comparison
                // above used them whole.
                if (w.size() > 60) w = w.substr(0, 57) + "...";
                if (g.size() > 60) g = g.substr(0, 57) + "...";
                return "row " + std::to_string(r + 1) + ", field " + tb.fields[k].name + ": expected " + w +
                       ", found " + g;
            }
    return {};
}

// The rows of `tb` as written, in the order readRows gives them; AutoNumbers the counter gave
// are taken as 1, 2, … (the tables that use them start empty).
std::vector<std::vector<std::string>> writtenRows(const Table& tb) {
    std::vector<std::vector<std::string>> rows;
    std::int64_t counter = 0;
    for (const std::vector<Value>& r : tb.rows) {
        std::vector<std::string> row;
        for (size_t k = 0; k < tb.fields.size(); ++k) {
            Value v = r[k];
            if (tb.fields[k].type == FieldType::AutoNumber) {
                if (std::holds_alternative<std::monostate>(v))
                    v = ++counter;
                else
                    counter = std::max(counter, std::get<std::int64_t>(v));
            }
            row.push_back(normal(v, tb.fields[k].type));
        }
        rows.push_back(std::move(row));
    }
    // Compares the first field as a number, since as text 10 would come before 9. stoll throws on
    // anything else, so the first field must be of a whole-number type and not NULL.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::stoll(a[0]) < std::stoll(b[0]); });
    return rows;
}

// `rows` read with `from`'s fields, seen through `to`'s: each field by its name, a field that
// `from` lacks NULL (what the engine gives a new field without a default).
std::vector<std::vector<std::string>> asFields(const Table& from, const Table& to,
                                               const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> out;
    for (const std::vector<std::string>& r : rows) {
        std::vector<std::string> row;
        for (const Field& f : to.fields) {
            std::string v = "NULL";
            for (size_t k = 0; k < from.fields.size(); ++k)
                if (sameName(from.fields[k].name, f.name)) v = r[k];
            row.push_back(v);
        }
        out.push_back(std::move(row));
    }
    return out;
}

// ---- the engine's user

// The engine talks to nobody here: what it would show is kept for the report.
class CheckDialogs : public UserDialogs {
public:
    // It does not derive from std::exception, so a handler for that type lets it pass; upgrade
    // catches it by its own name.
    struct EndRequested {};
    std::vector<std::string> shown;

    // Answers OK at once, so the engine goes on without a user. The text is kept because upgrade
    // counts any message shown as a failure.
    int SystemMessage(const std::string& text, int) override {
        shown.push_back(text);
        return mb::IdOk;
    }
    int ShowMessageBox(const std::string& prompt, int, const std::string&) override {
        shown.push_back(prompt);
        return mb::IdOk;
    }
    // The engine does not expect this call to return, so it is left by an exception, which unwinds
    // to upgrade and lets the report be finished.
    [[noreturn]] void EndProgram() override { throw EndRequested{}; }
    std::string DateText(FileTime) override { return {}; }
    void Progress(const ProgressStep&) override {}
};

// The failure of an ODBC step as one line.
std::string reason(const std::exception& e) {
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return f->description() + " [" + std::to_string(f->number()) + "]";
    return e.what();
}

// One run of the check: the files, what was written, and the report.
struct CheckRun {
    Report& report;
    Driver& driver;
    bool sqlite;
    std::string password;            // of the test files; empty when Access would not set it
    std::string engineAccessDriver;  // the engine's AccessDriver=
    fs::path given;                  // FOLDER
    fs::path installedFile, structureFile;
    std::string folderText = {};  // FOLDER as the engine names it
    std::vector<Table> installedSpec = installedTables();
    std::vector<Table> deliveredSpec = deliveredTables();
    // Keyed by the table name as the spec writes it, with the values in the form that normal
    // gives. readInstalled fills it, and checkResult compares both the upgraded and the previous
    // file with it.
    std::map<std::string, std::vector<std::vector<std::string>>> before = {};  // the installed rows as read
    // Turned off when the first file would not take the password; checkResult then leaves out the
    // password check.
    bool protectedFiles = true;

    // Makes the two databases through the driver alone; false when the check cannot go on.
    bool makeDatabases() {
        // Names the stage at work, so that the handler at the end can say which one failed without
        // a try block for each.
        const char* step = "make the files";
        try {
            driver.create(installedFile);
            driver.create(structureFile);
            report.line("driver: " + driver.name() + " (" + driver.version(installedFile) + "), " +
                        (sqlite ? "SQLite" : "Access") + " dialect");
            report.ok("made " + std::string(kInstalledName) + " and " + kStructureName + " through the driver");
            step = "give them their structure and rows";
            {
                // The block closes the connection before the next file is opened, before the kind
                // of the file is read and before protect needs the file for itself.
                std::unique_ptr<Connection> c = driver.connect(installedFile, false);
                for (const Table& tb : installedSpec) createTable(*c, driver, tb);
                for (const Table& tb : installedSpec) insertRows(*c, driver, tb);
            }
            {
                std::unique_ptr<Connection> c = driver.connect(structureFile, false);
                for (const Table& tb : deliveredSpec) createTable(*c, driver, tb);
                for (const Table& tb : deliveredSpec) insertRows(*c, driver, tb);
            }
            // Told by content, as the updaters tell it (the SQLite driver writes nothing before a table).
            const db::FileKind kind = db::kindOfFile(installedFile);
            report.check(kind.kind == (sqlite ? db::DatabaseKind::Sqlite : db::DatabaseKind::Access),
                         "structure: Text, Memo, Byte, Integer, Long, Single, Double, Currency, Date/Time, Yes/No, "
                         "AutoNumber, OLE; a unique and a plain index; " +
                             db::kindName(kind) + " files",
                         "the updaters would not take them for " + std::string(sqlite ? "SQLite" : "Access") +
                             " files");
            step = "set the database password";
            // Failing on the first file is reported and the run goes on without passwords. Once
            // that file has one, a failure on the second goes to the outer handler and stops the
            // run, as the two would no longer open alike.
            bool first = false;
            try {
                protect(installedFile, driver);
                first = true;
            } catch (const std::exception& e) {
                // The other checks still tell what holds: they go on without a password.
                report.failed("database password", reason(e) + "; the other checks run without one");
                protectedFiles = false;
                driver.forgetPassword();
            }
            if (first) {
                protect(structureFile, driver);
                if (sqlite) {
                    report.ok("database password: the SQLite driver has none; the updater's own verifier stands in");
                } else {
                    // Without the password the file must refuse the driver.
                    bool refused = false;
                    // Only the error for a wrong password counts as a refusal. Any other Failure
                    // leaves `refused` false, and the check is reported as failed.
                    try {
                        driver.connect(installedFile, false);
                    } catch (const Failure& f) {
                        refused = f.number() == db::dberr::NotValidPassword;
                    }
                    report.check(refused, "database password set on both files (not shown)",
                                 "the file opens without it");
                }
            }
        } catch (const std::exception& e) {
            report.failed(step, reason(e));
            report.line("stopped: " + std::to_string(report.failures()) + " of " + std::to_string(report.checks()) +
                        " checks FAILED; the files made so far are in " + platform::utf8Of(given));
            return false;
        }
        return true;
    }

    // Reads what the installed database holds before the upgrade; false when it cannot.
    bool readInstalled() {
        try {
            std::unique_ptr<Connection> c = driver.connect(installedFile, true);
            std::string differences;
            for (const Table& tb : installedSpec) {
                before[tb.name] = readRows(*c, driver, tb);
                const std::string d = differenceOf(tb, writtenRows(tb), before[tb.name]);
                if (!d.empty()) differences += (differences.empty() ? "" : "; ") + tb.name + " " + d;
            }
            report.check(differences.empty(),
                         "rows read back as written: Hebrew text, a long Memo, OLE bytes, every number type, NULLs",
                         differences);
        } catch (const std::exception& e) {
            report.failed("read the installed rows", reason(e));
            return false;
        }
        return true;
    }

    // One upgrade, as the updaters make it: the same engine call, copy, carry, row account, swap.
    // True when it went through without a failure.
    bool upgrade() {
        try {
            folderText = platform::windowsTextOf(platform::utf8Of(given));
            // The file names are added with a backslash of their own, so separators at the end are
            // taken off first; folderText is used again for the password check in checkResult.
            while (!folderText.empty() && (folderText.back() == '\\' || folderText.back() == '/'))
                folderText.pop_back();
        } catch (const std::exception& e) {
            report.failed("name the folder as the engine does", reason(e));
            return false;
        }
        CheckDialogs ui;
        EngineSettings settings;
        // Asks the driver and not the `password` field: after forgetPassword the driver's is
        // empty, which fits files that were left without one.
        settings.invoicesPassword = driver.password();
        settings.accessDriver = engineAccessDriver;
        bool upgraded = false;
        {
            // The engine lives in a block of its own so that its destructor has run, and the files
            // are closed, before checkResult opens them.
            Engine engine(ui, settings);
            // SQLite files, too, go through the driver, as Access files do.
            if (sqlite) engine.dbEngine.defaultWorkspace().setSqliteThroughOdbc(driver.name());
            try {
                // Cleared first, so that a failure found in the status afterwards comes from this
                // call.
                engine.status.clear();
                engine.UpgradeBase(folderText + "\\" + kStructureName, folderText + "\\" + kInstalledName, kFileName);
                // The engine can report trouble without throwing, as a message shown or as a
                // failed status, so both must be clear. After an exception `upgraded` keeps its
                // false.
                upgraded = ui.shown.empty() && !engine.status.failed();
                report.check(upgraded, "upgrade through the engine: copy, carry, row account, swap",
                             ui.shown.empty() ? engine.status.description : joined(ui.shown, " / "));
            } catch (const CheckDialogs::EndRequested&) {
                report.failed("upgrade through the engine", "the engine ended the program");
            } catch (const std::exception& e) {
                report.failed("upgrade through the engine", reason(e));
            }
        }
        // The engine closed its databases with its end.
        return upgraded;
    }

    // After the upgrade: every row, value, index, counter, the password and the previous file;
    // after a failed one, the installed database as it was.
    void checkResult(bool upgraded) {
        // An exception in any of the checks below ends them and counts as one more failure, so
        // main checks already reported stay in the tally.
        try {
            if (!upgraded) {
                // It failed: the installed database must be as it was.
                std::unique_ptr<Connection> c = driver.connect(installedFile, true);
                std::string differences;
                // Compares with the rows read before the upgrade and not with the spec, so the
                // question is purely whether the attempt changed something.
                for (const Table& tb : installedSpec) {
                    const std::string d = differenceOf(tb, before[tb.name], readRows(*c, driver, tb));
                    if (!d.empty()) differences += (differences.empty() ? "" : "; ") + tb.name + " " + d;
                }
                report.check(differences.empty(), "the installed database is as it was", differences);
            } else {
                std::unique_ptr<Connection> c = driver.connect(installedFile, true);
                // The tables of the new structure, and no other.
                std::vector<std::string> tables;
                // The driver lists its own tables as well; those that the dialect knows as system
                // tables are taken out, since the spec does not name them.
                for (const std::string& name : c->tables())
                    if (!driver.dialect().isSystemTable(name)) tables.push_back(name);
                std::vector<std::string> want;
                for (const Table& tb : deliveredSpec) want.push_back(tb.name);
                // Works on a copy, in lower case and sorted, so neither the case nor the order in
                // which the driver lists the tables matters.
                auto sorted = [](std::vector<std::string> v) {
                    for (std::string& s : v) s = lowerAscii(s);
                    std::sort(v.begin(), v.end());
                    return v;
                };
                report.check(sorted(tables) == sorted(want), "tables: " + joined(want) + "; OldNotes dropped",
                             "found " + joined(tables));

                const Table& items = *findTable(deliveredSpec, "Items");
                const Table& customers = *findTable(deliveredSpec, "Customers");
                const Table& installedCustomersSpec = *findTable(installedSpec, "Customers");
                // Items has the same fields before and after, so its rows compare directly;
                // Customers below must first go through asFields.
                const std::string itemsDiff = differenceOf(items, before["Items"], readRows(*c, driver, items));
                report.check(itemsDiff.empty(), "Items: every row and value carried (3 rows)", itemsDiff);
                const std::string customersDiff =
                    differenceOf(customers, asFields(installedCustomersSpec, customers, before["Customers"]),
                                 readRows(*c, driver, customers));
                report.check(customersDiff.empty(),
                             "Customers: every row carried, fields paired by name, the new field Phone empty (3 rows)",
                             customersDiff);
                const Table& branchesSpec = *findTable(deliveredSpec, "Branches");
                const std::string branchesDiff =
                    differenceOf(branchesSpec, writtenRows(branchesSpec), readRows(*c, driver, branchesSpec));
                report.check(branchesDiff.empty(), "Branches (added): its 2 delivered rows as delivered", branchesDiff);

                std::vector<std::string> indexes;
                // The two indexes are looked for by name, field and uniqueness. Others, such as
                // the one behind the primary key, are allowed and appear just in the list of what
                // was found.
                bool byCode = false, byName = false;
                for (const db::odbc::IndexInfo& i : c->indexes("Items")) {
                    indexes.push_back(i.name + (i.unique ? " (unique)" : ""));
                    const bool onlyField = i.fields.size() == 1;
                    if (sameName(i.name, "ItemsByCode") && i.unique && onlyField && sameName(i.fields[0], "Code"))
                        byCode = true;
                    if (sameName(i.name, "ItemsByName") && !i.unique && onlyField && sameName(i.fields[0], "Name"))
                        byName = true;
                }
                report.check(byCode && byName, "indexes of Items: ItemsByCode (unique), ItemsByName",
                             "found " + (indexes.empty() ? std::string("none") : joined(indexes)));

                // The counters go on above the highest number carried, whatever the new file had.
                auto nextNumber = [&](const Table& tb, const std::vector<Value>& values) {
                    std::string fields, marks;
                    for (size_t k = 1; k <= values.size(); ++k) {
                        fields += (k > 1 ? ", " : "") + driver.dialect().name(tb.fields[k].name);
                        marks += k > 1 ? ", ?" : "?";
                    }
                    c->execute("INSERT INTO " + driver.dialect().name(tb.name) + " (" + fields + ") VALUES (" + marks +
                                   ")",
                               values);
                    std::int64_t highest = 0;
                    c->query({"SELECT MAX(" + driver.dialect().name(tb.fields[0].name) + ") FROM " +
                                  driver.dialect().name(tb.name),
                              {}},
                             [&](const std::vector<Value>& r) {
                                 // MAX may come back as an integer or as text, depending on the
                                 // driver; with neither, `highest` stays 0 and the check fails.
                                 if (const auto* i = std::get_if<std::int64_t>(&r[0]))
                                     highest = *i;
                                 else if (const auto* s = std::get_if<std::string>(&r[0]))
                                     highest = std::stoll(*s);
                             });
                    return highest;
                };
                const std::int64_t nextItem =
                    nextNumber(items, {Value(std::string("D-800")), Value(std::string("פריט חדש"))});
                const std::int64_t nextCustomer = nextNumber(customers, {Value(std::string("ירושלים"))});
                // Asks for a higher number and not for exactly 8 or 4, because a counter may skip
                // numbers.
                report.check(nextItem > 7 && nextCustomer > 3,
                             "AutoNumber: a new Items row got " + std::to_string(nextItem) +
                                 " (highest carried 7), a new Customers row " + std::to_string(nextCustomer) +
                                 " (highest carried 3)",
                             "a number at or below one carried");

                // Item 1 already has the code A-100. The preset reason is for an insert that goes
                // through without an error; a refusal with another number replaces it.
                bool duplicateRefused = false;
                std::string duplicateWhy = "a second 'A-100' was stored";
                try {
                    c->execute("INSERT INTO " + driver.dialect().name("Items") + " (" + driver.dialect().name("Code") +
                                   ") VALUES (?)",
                               {Value(std::string("A-100"))});
                } catch (const Failure& f) {
                    duplicateRefused = f.number() == db::dberr::DuplicateKey;
                    duplicateWhy = "refused, but not as a duplicate: " + f.description();
                }
                report.check(duplicateRefused, "the unique index refuses a second 'A-100' (3022)", duplicateWhy);
                // Closes this check's connection, so that the engine's opens below find the file
                // free.
                c.reset();

                // The engine's own open: the upgraded file keeps the password.
                if (protectedFiles) {
                    // The engine of the upgrade is gone along with its settings, so the new one
                    // must be told again which driver to use.
                    db::DBEngine engine;
                    db::Workspace& ws = engine.defaultWorkspace();
                    ws.setAccessDriver(engineAccessDriver);
                    if (sqlite) ws.setSqliteThroughOdbc(driver.name());
                    const std::string target = folderText + "\\" + kInstalledName;
                    int wrong = 0;
                    try {
                        // The true password with an x added is certain to be wrong. `wrong` stays
                        // 0 if the file opens all the same, and the report then says so.
                        ws.OpenDatabase(target, false, true, "MS Access;PWD=" + password + "x").Close();
                    } catch (const Failure& f) {
                        wrong = f.number();
                    }
                    // Stays empty when the file opens, and otherwise holds the reason for the
                    // report.
                    std::string right;
                    try {
                        ws.OpenDatabase(target, false, true, "MS Access;PWD=" + password).Close();
                    } catch (const Failure& f) {
                        right = f.description();
                    }
                    report.check(wrong == db::dberr::NotValidPassword && right.empty(),
                                 "password: the upgraded file refuses a wrong one (3031) and opens with its own",
                                 wrong != db::dberr::NotValidPassword
                                     ? (wrong ? "a wrong one failed with " + std::to_string(wrong)
                                              : "a wrong one opened it")
                                     : "its own was refused: " + right);
                }

                const db::FileKind kindAfter = db::kindOfFile(installedFile);
                report.check(kindAfter.kind == (sqlite ? db::DatabaseKind::Sqlite : db::DatabaseKind::Access),
                             "the upgraded file is " + db::kindName(kindAfter));

                // The previous file is opened with the password and must hold each installed table
                // with the rows of `before`, including OldNotes, which the upgraded file no longer
                // has.
                std::unique_ptr<Connection> o = driver.connect(given / kOldName, true);
                std::string oldDiff;
                for (const Table& tb : installedSpec) {
                    const std::string d = differenceOf(tb, before[tb.name], readRows(*o, driver, tb));
                    if (!d.empty()) oldDiff += (oldDiff.empty() ? "" : "; ") + tb.name + " " + d;
                }
                const bool copyGone = !fs::exists(given / kNewName);
                report.check(oldDiff.empty() && copyGone,
                             "the previous database kept as " + std::string(kOldName) + " with every row, OldNotes too",
                             oldDiff.empty() ? std::string(kNewName) + " was left behind" : oldDiff);
            }
        } catch (const std::exception& e) {
            report.failed("check the upgraded database", reason(e));
        }
    }
};

}  // namespace

// Starts at index 2, after the program and the command name. Anything that begins with a hyphen is
// taken as an option, so a folder named like that must be given as ./-name. Each option and the
// folder may appear once, and --help must stand alone, which makes three arguments in all.
AccessCheckOptions parseAccessCheckArgs(const std::vector<std::string>& args) {
    AccessCheckOptions o;
    bool folderSeen = false, driverSeen = false, sqliteSeen = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            if (args.size() != 3) throw UsageError("access-check --help takes no other arguments");
            o.help = true;
        } else if (a.rfind("--driver=", 0) == 0) {
            if (driverSeen) throw UsageError("access-check takes --driver once");
            o.driver = a.substr(9);
            if (o.driver.empty()) throw UsageError("--driver= needs the name of an ODBC driver");
            driverSeen = true;
        } else if (a == "--sqlite") {
            if (sqliteSeen) throw UsageError("access-check takes --sqlite once");
            o.sqlite = sqliteSeen = true;
        } else if (a.rfind("-", 0) == 0) {
            throw UsageError("access-check does not know '" + a + "' (see access-check --help)");
        } else {
            if (folderSeen) throw UsageError("access-check takes one FOLDER, not also '" + a + "'");
            o.folder = a;
            folderSeen = true;
        }
    }
    if (!o.help && !folderSeen)
        throw UsageError("access-check needs a FOLDER: a new or empty folder for its test files");
    // Comes after the loop, so it works wherever --driver stands: --driver=SQLite3 alone has the
    // same effect as adding --sqlite.
    if (namesSqlite(o.driver)) o.sqlite = true;
    return o;
}

// Takes the driver names from the constants that the code uses, so the text follows them. The exit
// statuses at its end are those that runAccessCheck returns and must be kept in step with it.
std::string accessCheckUsageText(const std::string& program) {
    return "Usage: " + program +
           " access-check [--driver=NAME | --sqlite] FOLDER\n\n"
           "Proves that this computer's ODBC driver upgrades Access databases as the updaters do:\n"
           "makes two test databases in FOLDER through the driver (every Access field type,\n"
           "indexes, a database password, Hebrew rows, a table dropped and one added), upgrades\n"
           "one on the structure of the other through the update engine, and checks every row,\n"
           "value and AutoNumber counter. Prints one line a check, to paste into an issue.\n\n"
           "  FOLDER          a new folder (in an existing one) or an empty one; the test files\n"
           "                  stay there. Nothing outside it is touched.\n"
           "  --driver=NAME   the ODBC driver to prove (default: AccessDriver= of the settings,\n"
           "                  else the first installed of \"" +
           std::string(db::kAceDriver) +
           "\"\n"
           "                  and \"" +
           std::string(db::kJetDriver) +
           "\")\n"
           "  --sqlite        SQLite files through the SQLite ODBC driver (\"" +
           kSqliteDriver +
           "\" unless\n"
           "                  --driver names another), in its own SQL: how the tests run it\n\n"
           "Exit status: 0 every check held, 1 a check failed or could not run, 2 usage error\n"
           "(also a FOLDER that is not new or empty).\n";
}

// Nothing is written until the folder has been vetted and a driver found. Mistakes in the call go
// to `err` with status 2; from the first report line on, trouble goes to `out` as a failed check
// with status 1.
int runAccessCheck(const AccessCheckOptions& options, const std::string& accessDriverSetting,
                   const std::string& program, std::ostream& out, std::ostream& err) {
#ifndef _WIN32
    // The SQLite driver turns names in the W calls into UTF-8 by the locale.
    std::setlocale(LC_CTYPE, "");
    // When the user's own locale is not a UTF-8 one, this one takes its place; otherwise Hebrew in
    // the SQL would not survive the conversion.
    if (lowerAscii(nl_langinfo(CODESET)).find("utf") == std::string::npos) std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
    auto usage = [&](const std::string& why) {
        err << program << ": access-check: " << why << "\n";
        return 2;
    };

    // FOLDER: made here, or empty, so that every file in it is this check's own and nothing
    // else is ever written, replaced or deleted.
    std::error_code ec;
    const fs::path folder = fs::absolute(platform::pathFromUtf8(options.folder), ec).lexically_normal();
    if (ec) return usage("'" + options.folder + "' is not a path: " + ec.message());
    // A path that ends in a separator has an empty last part: for /tmp/check/ the parent is
    // /tmp/check, the folder that was meant.
    const fs::path given = folder.filename().empty() ? folder.parent_path() : folder;
    // Looks at the link itself and does not follow it, so the next test can refuse one even when
    // it leads to an empty folder. A missing path sets `ec` too, so the status is tested here and
    // not `ec`.
    const fs::file_status st = fs::symlink_status(given, ec);
    bool make = false;
    if (fs::is_symlink(st)) return usage("'" + options.folder + "' is a link; name a new or empty folder");
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) return usage("'" + options.folder + "' is not a folder; name a new or empty folder");
        // When the folder cannot be read, the iterator equals the end one and `ec` is set, so the
        // case passes this test and is told by the next.
        if (fs::directory_iterator(given, ec) != fs::directory_iterator())
            return usage("'" + options.folder +
                         "' is not empty; name a new or empty folder (its test files stay there)");
        if (ec) return usage("'" + options.folder + "' cannot be read: " + ec.message());
    } else {
        // Remembered for later: the folder is made after the driver is found, so a missing driver
        // leaves no empty folder behind.
        make = true;
    }

    // Made before the report, which needs it to mask it in each line from the first on.
    const std::string password = makePassword();
    Report report(out, password);
    report.line("nelvo-update access-check");
#ifdef _WIN32
    const char* const system = "Windows";
#else
    const char* const system = "Linux";
#endif
    report.line("build: " + std::to_string(sizeof(void*) * 8) + "-bit, " + system);

    // The driver, before anything is made.
    const std::vector<std::string> installed = db::installedOdbcDrivers();
    std::string driverName;
    const bool sqlite = options.sqlite;
    if (sqlite) {
        const std::string wanted = options.driver.empty() ? kSqliteDriver : options.driver;
        // Takes the name as the system spells it, so --driver may be typed in any case.
        for (const std::string& d : installed)
            if (sameName(d, wanted)) driverName = d;
        if (driverName.empty()) {
            report.failed("driver", "the ODBC driver \"" + wanted + "\" is not installed (installed: " +
                                        (installed.empty() ? "none" : joined(installed)) + "). Nothing was made.");
            return 1;
        }
    } else {
        // The option goes before the setting; with both empty, chooseAccessDriver picks among the
        // installed ones, and an empty answer means that none will do.
        const std::string setting = options.driver.empty() ? accessDriverSetting : options.driver;
        driverName = db::chooseAccessDriver(setting, installed, db::FileKind{db::DatabaseKind::Access, 1});
        if (driverName.empty()) {
#ifdef _WIN32
            const std::string install = "install \"" + std::string(db::kAceDriver) +
                                        "\" (Access Database Engine, of this build's bitness), or run the 32-bit "
                                        "build, which Windows' own \"" +
                                        db::kJetDriver + "\" serves";
#else
            const std::string install = "register an Access ODBC driver with unixODBC and name it with --driver";
#endif
            report.failed("driver", (setting.empty() ? "no Access ODBC driver is installed; " + install
                                                     : "the ODBC driver \"" + setting + "\" is not installed") +
                                        " (installed: " + (installed.empty() ? "none" : joined(installed)) +
                                        "). Nothing was made.");
            return 1;
        }
    }
    Driver driver(driverName, sqlite, password);

    // Makes the last folder of the path alone, so its parent must exist. It also returns false,
    // without an error code, when the folder has appeared since the test above; that stops the run
    // too, as its content was not looked at.
    if (make && !fs::create_directory(given, ec)) {
        report.failed("make the folder " + platform::utf8Of(given), ec ? ec.message() : "it could not be made");
        return 1;
    }
    {
        // Said plainly here rather than as a driver's message about a file it could not make.
        const fs::path probe = given / kProbeName;
        std::ofstream p(probe, std::ios::binary);
        const bool writable = p.good() && (p << "probe").good();
        // Closed before it is removed, since Windows does not delete a file that is still open.
        p.close();
        fs::remove(probe, ec);  // ours: FOLDER held nothing before
        if (!writable) {
            report.failed("write in " + platform::utf8Of(given), "this user cannot make files there");
            return 1;
        }
    }

    // For Access the engine gets the driver chosen here, so the upgrade runs on the same one that
    // made the files. With SQLite the setting is passed on as it is, and upgrade names the SQLite
    // driver to the workspace separately.
    CheckRun run{.report = report,
                 .driver = driver,
                 .sqlite = sqlite,
                 .password = password,
                 .engineAccessDriver = sqlite ? accessDriverSetting : driverName,
                 .given = given,
                 .installedFile = given / kInstalledName,
                 .structureFile = given / kStructureName};
    // Both have reported their own failure by the time they return false. Without the files or the
    // baseline rows there is nothing to compare, so the upgrade is not tried.
    if (!run.makeDatabases() || !run.readInstalled()) return 1;
    // Runs after a failed upgrade as well, to see whether the installed database was left as it
    // was. The result needs no other path, since the failures are counted in the report.
    run.checkResult(run.upgrade());

    if (report.failures() == 0) {
        report.line("all " + std::to_string(report.checks()) + " checks held");
        return 0;
    }
    report.line(std::to_string(report.failures()) + " of " + std::to_string(report.checks()) +
                " checks FAILED; the test files are in " + platform::utf8Of(given));
    return 1;
}

}  // namespace nelvo
