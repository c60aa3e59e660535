// Database and Recordset over ODBC.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifndef _WIN32
#include <clocale>
#include <langinfo.h>
#endif

#include "database/database_impl.h"
#include "platform/operation_hook.h"

namespace nelvo::db::detail {

namespace {

// Everything a Database or Recordset does over an ODBC driver runs here, in two ways: SQLite has
// savepoints and typed value pairs, while the other branch (Access) has one undivided transaction
// and the driver's own values. open checks the file and hands an OdbcDatabase to the Impl; a
// Recordset then keeps its field list, its cursor and its keys beside it. Field k, column k and
// slot k are the same field throughout. Values to be stored pass fits before they are bound, and a
// transaction the driver undid is marked lost, which blocks writes until a commit or rollback
// clears it.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, so a letter outside ASCII has to match byte for byte.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// NULL and bytes give 0, a real loses its fraction (2.9 gives 2), and text is read up to its first
// character that is not a digit.
std::int64_t integerOf(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

// Only builds the failure; the caller throws it, before the value reaches the driver.
Failure unfitValue(std::string_view table, std::string_view field) {
    return Failure(dberr::ConversionError, "Data type conversion error. The field '" + std::string(field) +
                                               "' of table '" + std::string(table) + "' cannot hold the value.");
}

// The types of SQLColumns (ODBC's numbers; the header is not needed for these).
constexpr int kChar = 1, kNumeric = 2, kDecimal = 3, kInteger = 4, kSmallInt = 5, kFloat = 6, kReal = 7, kDouble = 8,
              kVarChar = 12, kLongVarChar = -1, kBinary = -2, kVarBinary = -3, kLongVarBinary = -4, kBigInt = -5,
              kTinyInt = -6, kBit = -7, kWChar = -8, kWVarChar = -9, kWLongVarChar = -10;

// A Yes/No field (kBit) counts as an integer type here, so fits holds it to its few allowed
// numbers instead of letting a 5 become a Yes.
bool isIntegerType(int t) { return t == kInteger || t == kSmallInt || t == kTinyInt || t == kBigInt || t == kBit; }
bool isShortText(int t) { return t == kChar || t == kVarChar || t == kWChar || t == kWVarChar; }
bool isLongText(int t) { return t == kLongVarChar || t == kWLongVarChar; }
bool isBinary(int t) { return t == kBinary || t == kVarBinary || t == kLongVarBinary; }

// Whether every value of a field of type `from` goes into one of type `to` unchanged, so that
// the carry needs no check of its own.
bool holdsEveryValue(const odbc::ColumnInfo& to, const odbc::ColumnInfo& from) {
    // Two short text fields of one type are compared by width: 50 characters into 255 passes, 255
    // into 50 does not.
    if (to.sqlType == from.sqlType) return !isShortText(to.sqlType) || to.size >= from.size;
    // Orders the integer types by range. kBigInt and kBit get 0 and so skip the comparison below;
    // between them and another integer type the answer ends as false.
    auto rank = [](int t) {
        switch (t) {
        case kTinyInt:
            return 1;
        case kSmallInt:
            return 2;
        case kInteger:
            return 3;
        default:
            return 0;
        }
    };
    if (rank(from.sqlType) && rank(to.sqlType)) return rank(to.sqlType) >= rank(from.sqlType);
    // A double holds every 32-bit integer and every kReal exactly. kBigInt is left out because
    // above 2^53 a double can no longer tell neighbouring integers apart.
    if (to.sqlType == kDouble || to.sqlType == kFloat)
        return from.sqlType == kReal || from.sqlType == kInteger || from.sqlType == kSmallInt ||
               from.sqlType == kTinyInt;
    if (isLongText(to.sqlType)) return isShortText(from.sqlType) || isLongText(from.sqlType);
    if (isShortText(to.sqlType) && isShortText(from.sqlType)) return to.size >= from.size;
    // A pair no rule names counts as not holding. That is the cautious answer: appendAll then
    // gives up the single statement and checks each value, or refuses where it could not undo the
    // rows.
    return false;
}

// "SELECT …" of the fields of `table` as the recordset reads them. SQLite hands a value by the
// column's declared type through ODBC, whatever it holds; each value comes here with its own
// type instead, as exact text.
std::string selectOf(const OdbcDatabase& o, std::string_view table, const std::vector<odbc::ColumnInfo>& columns) {
    std::string list;
    for (const odbc::ColumnInfo& c : columns) {
        const std::string n = o.dialect->name(c.name);
        if (!list.empty()) list += ", ";
        // Each SQLite field becomes two result columns, its type name and its text, so field k is
        // at 2k and 2k+1; field and appendAll index their rows by this. Seventeen significant
        // digits bring a double back exactly, and hex carries bytes that text could not.
        if (o.sqlite)
            list += "typeof(" + n + "), CASE typeof(" + n + ") WHEN 'real' THEN printf('%!.17g', " + n +
                    ") WHEN 'blob' THEN hex(" + n + ") ELSE CAST(" + n + " AS TEXT) END";
        else
            list += n;
    }
    return "SELECT " + list + " FROM " + o.dialect->name(table);
}

// A character that is no hex digit counts as 0 rather than failing; the input here is what
// SQLite's hex() wrote.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// The value of a typed pair of the SQLite select above.
Value typedValue(const Value& type, const Value& text) {
    const auto* t = std::get_if<std::string>(&type);
    const auto* s = std::get_if<std::string>(&text);
    // A NULL field arrives with a NULL text, so it ends here and becomes the empty Value.
    if (!t || !s) return std::monostate{};
    if (*t == "integer") return static_cast<std::int64_t>(std::strtoll(s->c_str(), nullptr, 10));
    // strtod takes its decimal point from LC_NUMERIC. open changes LC_CTYPE alone, and widening
    // that call to other categories could break this reading.
    if (*t == "real") return std::strtod(s->c_str(), nullptr);
    if (*t == "blob") {
        Blob b;
        // Two digits make one byte: "4A" gives 4 << 4 | 10 = 74. The bound i + 1 keeps the loop
        // from reading past the end when the length is odd.
        for (size_t i = 0; i + 1 < s->size(); i += 2)
            b.bytes.push_back(static_cast<unsigned char>(hexDigit((*s)[i]) << 4 | hexDigit((*s)[i + 1])));
        return b;
    }
    return *s;
}

// Returns the position of the first field whose name matches without regard to ASCII case, or -1,
// which callers must test before using it as an index.
long fieldIndex(const std::vector<odbc::ColumnInfo>& columns, std::string_view name) {
    for (size_t k = 0; k < columns.size(); ++k)
        if (sameName(columns[k].name, name)) return static_cast<long>(k);
    return -1;
}

// Asks the engine on each call and keeps nothing, so appendAll can take the difference of two
// calls as the number of rows that went in.
std::int64_t countOf(odbc::Connection& c, const SqlDialect& dialect, std::string_view table) {
    std::int64_t count = 0;
    c.query({"SELECT COUNT(*) FROM " + dialect.name(table), {}},
            [&](const std::vector<Value>& row) { count = row.empty() ? 0 : integerOf(row[0]); });
    return count;
}

}  // namespace

// Returns the failure for the caller to throw. `what` opens the English sentence, so it has to
// read as its subject, and since the text says nothing was changed it belongs before the first
// write.
Failure notThroughOdbc(std::string_view path, std::string_view what) {
    return Failure(dberr::Generic, "לא ניתן לעדכן את מסד הנתונים דרך מנהל ההתקן. דבר לא שונה.\n" + std::string(what) +
                                       " cannot be done through the ODBC driver for '" + std::string(path) +
                                       "', so it was left as it was. Nothing was changed.");
}

// Returns the findings joined by "; ", or an empty text when there are none. SQLite is asked to
// check itself; for Access the check is to read every row of every table and see whether the
// driver fails.
std::string odbcQuickCheck(OdbcDatabase& o, std::string_view path, const std::vector<std::string>& tables) {
    std::string findings;
    auto note = [&](const std::string& text) { findings += (findings.empty() ? "" : "; ") + text; };
    if (o.sqlite) {
        std::vector<std::string> checks;
        if (tables.empty()) {
            checks.push_back("PRAGMA main.quick_check");
        } else {
            // With a list of tables only those are checked, plus sqlite_sequence, where SQLite
            // keeps the counters of AUTOINCREMENT fields.
            for (const std::string& t : tables) checks.push_back("PRAGMA main.quick_check(" + quoteLiteral(t) + ")");
            checks.push_back("PRAGMA main.quick_check('sqlite_sequence')");
        }
        for (const std::string& check : checks) {
            try {
                o.connection->query({check, {}}, [&](const std::vector<Value>& row) {
                    // quick_check answers with the single row "ok" when it finds nothing; any
                    // other text is one finding.
                    const auto* text = row.empty() ? nullptr : std::get_if<std::string>(&row[0]);
                    if (text && *text != "ok") note(*text);
                });
            } catch (const Failure& f) {
                // sqlite_sequence is there only once a table has counted.
                if (check.find("'sqlite_sequence'") == std::string::npos) throw;
            }
        }
        return findings;
    }
    const std::vector<std::string> all = tables.empty() ? o.tableList() : tables;
    for (const std::string& t : all) {
        try {
            const std::vector<odbc::ColumnInfo> columns = o.connection->columns(t);
            // The same SELECT as a recordset uses, so what passes here is what a later reading
            // will ask of the driver. The rows are fetched and dropped.
            std::unique_ptr<odbc::Cursor> rows = o.connection->open({selectOf(o, t, columns), {}}, t);
            while (rows->next()) {
            }
        } catch (const Failure& f) {
            // A table the caller named and that does not exist is the caller's error and is
            // thrown. If the name came from the catalogue, the same failure is a finding about the
            // file.
            if (f.number() == dberr::TableNotFound && !tables.empty()) throw;
            // The failure is noted and the loop goes on, so one report covers all the tables.
            note("table '" + t + "' of '" + std::string(path) + "' could not be read back: " + f.description());
        }
    }
    return findings;
}

// ---- OdbcDatabase

OdbcDatabase::~OdbcDatabase() {
    // The order matters for the last two: the statement `unfit` belongs to `checker` and is
    // finalized before it is closed. Both SQLite calls do nothing on null, which is the case when
    // fits never needed them.
    connection.reset();
    sqlite3_finalize(unfit);
    sqlite3_close_v2(checker);
}

std::string OdbcDatabase::connectString() const {
    // SQLite's driver gets no password; open compares it with the verifier stored in the file
    // instead.
    std::string text = dialect->connectString(driver, driverPath, sqlite ? std::string_view{} : password);
    if (sqlite) {
        // A file another program holds locked is reported, not waited on for the driver's
        // long default.
        // The driver never makes a file of its own (a path it read differently would).
        text += ";Timeout=1000;StepAPI=1;NoCreat=1";
    } else {
        if (exclusive) text += ";Exclusive=1";
        if (readOnly) text += ";ReadOnly=1";
    }
    return text;
}

// The new connection has no part in a transaction running on the first one. `connection` must
// already be set, since the file's name is taken from it.
std::unique_ptr<odbc::Connection> OdbcDatabase::connectAgain() const {
    return std::make_unique<odbc::Connection>(connectString(), connection->file(), password);
}

// Called before a write or a new transaction. Once the driver's transaction is gone, later rows
// would otherwise be stored outside it although the caller still counts on undoing them.
void OdbcDatabase::refuseIfLost() const {
    if (lost)
        throw Failure(dberr::Generic, "The transaction on '" + connection->file() +
                                          "' was undone after an earlier failure; its changes were not saved.");
}

// Undoes the whole transaction but leaves transactionDepth as it is, so that the caller's own
// commit or rollback still finds a transaction and learns there, through transactionGivenUp, that
// it was lost.
void OdbcDatabase::loseTransaction() noexcept {
    if (transactionDepth == 0) return;
    try {
        // A failing rollback is swallowed: this runs while another failure is being handled, and
        // that one is the one to report. `lost` is set either way.
        connection->rollback();
    } catch (const Failure&) {
    }
    lost = true;
}

void OdbcDatabase::refuseIfReadOnly(std::string_view table) const {
    if (readOnly)
        throw Failure(dberr::ReadOnly, "Cannot update. Database or object is read-only: table '" + std::string(table) +
                                           "' of '" + connection->file() + "'.");
}

const std::vector<std::string>& OdbcDatabase::tableList() {
    // Filled aside and moved in at the end, so a failure while reading leaves the old list whole.
    // The next call replaces the list behind the returned reference.
    std::vector<std::string> found;
    for (std::string& t : connection->tables()) {
        // SQLite's own tables are no part of the database's tables, as natively.
        if (sqlite && t.size() >= 7 && sameName(t.substr(0, 7), "sqlite_")) continue;
        found.push_back(std::move(t));
    }
    tables = std::move(found);
    tablesRead = true;
    return tables;
}

bool OdbcDatabase::fits(const Value& v, const odbc::ColumnInfo& c) {
    // NULL passes for every type; whether the field demands a value is not looked at here.
    if (std::holds_alternative<std::monostate>(v)) return true;
    if (sqlite) {
        // The same check as a SQLite file opened natively, by the field's declared type.
        const Fit fit = fitOfDeclaredType(c.typeName.c_str());
        if (fit == Fit::Anything) return true;
        // Made at the first value that needs it: an empty database in memory that serves only to
        // run nelvo_unfit. It and its prepared statement are then used again for every later
        // value.
        if (!checker) {
            if (sqlite3_open_v2(":memory:", &checker, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
                throw Failure(dberr::Generic, "The values for '" + connection->file() + "' cannot be checked.");
            registerFitFunctions(checker, nullptr);
            if (sqlite3_prepare_v2(checker, "SELECT nelvo_unfit(?1, ?2)", -1, &unfit, nullptr) != SQLITE_OK)
                throw Failure(dberr::Generic, "The values for '" + connection->file() + "' cannot be checked.");
        }
        // Text and bytes are bound with SQLITE_STATIC, so SQLite reads them straight from `v`,
        // which must stay unchanged until the bindings are cleared below.
        if (const auto* i = std::get_if<std::int64_t>(&v))
            sqlite3_bind_int64(unfit, 1, *i);
        else if (const auto* d = std::get_if<double>(&v))
            sqlite3_bind_double(unfit, 1, *d);
        else if (const auto* s = std::get_if<std::string>(&v))
            sqlite3_bind_text64(unfit, 1, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
        else {
            const Blob& b = std::get<Blob>(v);
            // A null pointer would be bound as NULL, and an empty vector's data() may be null. The
            // literal gives SQLite a valid address with length 0, so an empty blob is judged as a
            // blob.
            sqlite3_bind_blob64(unfit, 1, b.bytes.empty() ? "" : static_cast<const void*>(b.bytes.data()),
                                b.bytes.size(), SQLITE_STATIC);
        }
        sqlite3_bind_int(unfit, 2, static_cast<int>(fit));
        // nelvo_unfit answers 0 for a value that fits. A step that fails counts as not fitting, so
        // an unchecked value is refused.
        const bool ok = sqlite3_step(unfit) == SQLITE_ROW && sqlite3_column_int(unfit, 0) == 0;
        // Reset makes the statement ready for the next value, but it keeps its bindings; those are
        // cleared separately so that no pointer into `v` outlives the call.
        sqlite3_reset(unfit);
        sqlite3_clear_bindings(unfit);
        return ok;
    }
    // Access: a value the field would keep only in part (rounded, cut short, turned into a
    // Yes) is refused; what the driver cannot convert at all it refuses itself.
    const int t = c.sqlType;
    // Bytes go only into a binary field, and by the next line nothing else goes into one. Below
    // this point the value is an integer, a real or text.
    if (std::holds_alternative<Blob>(v)) return isBinary(t);
    if (isBinary(t)) return false;
    if (isIntegerType(t)) {
        std::int64_t i = 0;
        if (const auto* n = std::get_if<std::int64_t>(&v)) {
            i = *n;
        } else if (const auto* d = std::get_if<double>(&v)) {
            // Refuses infinity, NaN and fractions such as 3.5. The bound 9.0e15 lies below 2^53
            // (about 9.007e15), where each whole double still stands for exactly one integer, and
            // it keeps the cast in range.
            if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > 9.0e15) return false;
            i = static_cast<std::int64_t>(*d);
        } else {
            const std::string& s = std::get<std::string>(v);
            char* end = nullptr;
            // strtoll reports an overflow only through errno and does not clear it on success, so
            // an old error left there would refuse a good number.
            errno = 0;
            i = std::strtoll(s.c_str(), &end, 10);
            // The whole text must be the number: "12" passes, while "", "12a" and "3.0" are
            // refused.
            if (s.empty() || errno || !end || *end) return false;
        }
        switch (t) {
        case kBit:
            // Access stores Yes as -1, so -1 is taken as well as 1.
            return i == 0 || i == 1 || i == -1;
        case kTinyInt:
            return i >= 0 && i <= 255;
        case kSmallInt:
            return i >= -32768 && i <= 32767;
        case kInteger:
            return i >= -2147483648LL && i <= 2147483647LL;
        default:
            return true;
        }
    }
    if (t == kReal) {
        // Compares after a trip through float: 0.5 comes back the same and passes, 0.1 does not
        // and is refused. NaN is refused too, as it equals nothing.
        if (const auto* d = std::get_if<double>(&v)) return static_cast<double>(static_cast<float>(*d)) == *d;
        // Up to 2^24 = 16777216 a float holds every integer exactly; 16777217 would already be
        // rounded.
        if (const auto* n = std::get_if<std::int64_t>(&v)) return *n >= -16777216 && *n <= 16777216;
    }
    if (t == kDouble || t == kFloat) {
        // The same rule for a double, whose limit is 2^53.
        if (const auto* n = std::get_if<std::int64_t>(&v)) return *n >= -9007199254740992LL && *n <= 9007199254740992LL;
    }
    // The width counts UTF-16 units, but the text is UTF-8, so its size in bytes would refuse
    // Hebrew text that fits. A width of 0 or less is taken as unknown and not checked.
    if (isShortText(t) && c.size > 0) {
        if (const auto* s = std::get_if<std::string>(&v)) {
            size_t units = 0;
            for (unsigned char ch : *s) {
                // Continuation bytes are skipped, so each character counts once at its first byte.
                // A Hebrew letter (two bytes) gives 1 unit; an emoji that starts with F0 gives 1
                // here and 1 more on the next line.
                if ((ch & 0xC0) != 0x80) ++units;
                if ((ch & 0xF8) == 0xF0) ++units;  // a character beyond the BMP takes two
            }
            return units <= static_cast<size_t>(c.size);
        }
    }
    // Whatever no rule above decides is left to the driver, such as text into a kDouble field or a
    // number into a kDecimal one.
    return true;
}

// ---- Opening

void OdbcBackend::open(Database::Impl& impl, std::unique_ptr<SqlDialect> dialect, std::string driver,
                       std::string driverPath, std::string_view connect) {
#ifndef _WIN32
    // unixODBC and its drivers turn the W calls' text into the C library's multibyte text: in
    // any but a UTF-8 locale a Hebrew name or path would reach the driver mangled.
    if (const char* codeset = nl_langinfo(CODESET); !codeset || std::strcmp(codeset, "UTF-8") != 0)
        if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
            throw Failure(dberr::Generic, "The ODBC driver cannot be given the path of '" + impl.name +
                                              "' exactly: the system has no UTF-8 locale (C.UTF-8).");
#endif
    // Built aside and moved into `impl` as the last step. If anything below throws, the connection
    // closes with `o` and impl.odbc stays as it was.
    auto o = std::make_unique<OdbcDatabase>();
    // Has to be asked before the next line moves the dialect away.
    o->sqlite = dynamic_cast<SqliteOdbcDialect*>(dialect.get()) != nullptr;
    o->dialect = std::move(dialect);
    o->driver = std::move(driver);
    o->driverPath = std::move(driverPath);
    o->password = passwordOf(connect);
    o->exclusive = impl.exclusive;
    o->readOnly = impl.readOnly;
    // connectString reads the dialect, driver, path, password and both flags, so all of them must
    // be set before this line.
    o->connection = std::make_unique<odbc::Connection>(o->connectString(), impl.name, o->password);
    // Reading the catalogue shows that the driver reads the file at all (SQLite opens lazily).
    o->tableList();
    if (o->sqlite) {
        // The whole schema, read as a native open reads it: a damaged file or one another
        // program is writing fails here.
        o->connection->query({"SELECT type, name FROM sqlite_master", {}}, [](const std::vector<Value>&) {});
        // The stand-in files keep their password as a verifier, which the driver knows nothing of.
        bool hasProperties = false;
        // Looks for the table first, so that a file without it is not asked a query that must
        // fail.
        for (const std::string& t : o->tableList())
            if (sameName(t, "MSysDbProperties")) hasProperties = true;
        if (hasProperties) {
            std::string verifier;
            try {
                o->connection->query({"SELECT Value FROM MSysDbProperties WHERE Name = 'Password' COLLATE NOCASE", {}},
                                     [&](const std::vector<Value>& row) {
                                         if (!row.empty())
                                             if (const auto* s = std::get_if<std::string>(&row[0])) verifier = *s;
                                     });
            } catch (const Failure& f) {
                // A properties table without the columns of a verifier holds no password.
                if (f.number() != dberr::ItemNotFound && f.number() != dberr::Generic) throw;
            }
            if (!verifier.empty() && !checkPasswordVerifier(o->password, verifier))
                throw Failure(dberr::NotValidPassword, "Not a valid password.");
        }
        if (impl.exclusive) {
            // In exclusive locking mode the lock taken here is kept until the file is closed.
            o->connection->execute("PRAGMA locking_mode=EXCLUSIVE", {});
            // BEGIN EXCLUSIVE takes the lock at once. A plain BEGIN takes none until something is
            // read, which is why the read-only case runs a query before the COMMIT.
            o->connection->execute(impl.readOnly ? "BEGIN" : "BEGIN EXCLUSIVE", {});
            if (impl.readOnly)
                o->connection->query({"SELECT count(*) FROM sqlite_master", {}}, [](const std::vector<Value>&) {});
            o->connection->execute("COMMIT", {});
        }
    }
    impl.odbc = std::move(o);
}

// ---- Database

int OdbcBackend::tableCount(Database::Impl& d) { return static_cast<int>(d.odbc->tableList().size()); }

std::int64_t OdbcBackend::rowCount(Database::Impl& d, std::string_view table) {
    return countOf(*d.odbc->connection, *d.odbc->dialect, table);
}

void OdbcBackend::openRecordset(Database::Impl& d, Recordset::Impl& r) {
    auto o = std::make_unique<OdbcRecordset>();
    // Only the field list is read here; the first row is fetched by step. Both column lists are
    // filled in the same order, and the slots follow it.
    o->columns = d.odbc->connection->columns(r.table);
    for (const odbc::ColumnInfo& c : o->columns)
        r.columns.push_back({c.name, c.typeName, fitOfDeclaredType(c.typeName.c_str())});
    r.odbc = std::move(o);
}

void OdbcBackend::step(Recordset::Impl& r) {
    OdbcRecordset& o = *r.odbc;
    OdbcDatabase& d = *r.owner->odbc;
    // The cursor opens at the first step. It is dropped after the last row, so another step past
    // the end would start again from the first row: callers must look at r.eof.
    if (!o.cursor) o.cursor = d.connection->open({selectOf(d, r.table, o.columns), {}}, r.table);
    if (o.cursor->next()) {
        r.eof = false;
        return;
    }
    r.eof = true;
    // Past the last row nothing is read any more; the statement goes.
    o.cursor.reset();
}

const Value& OdbcBackend::field(const Recordset::Impl& r, int k) {
    const OdbcRecordset& o = *r.odbc;
    // Needs a cursor that stands on a row, that is, a step that left r.eof false.
    const std::vector<Value>& row = o.cursor->row();
    if (!r.owner->odbc->sqlite) return row[static_cast<size_t>(k)];
    // One value per thread, shared by all recordsets: the next call of field on this thread
    // overwrites what the returned reference points to, so a value needed longer must be copied.
    static thread_local Value typed;
    // Field 2, for example, is read from columns 4 (type) and 5 (text) of selectOf's result.
    typed = typedValue(row[2 * static_cast<size_t>(k)], row[2 * static_cast<size_t>(k) + 1]);
    return typed;
}

void OdbcBackend::begin(Database::Impl& d) {
    OdbcDatabase& o = *d.odbc;
    o.refuseIfLost();
    // The outermost call begins a real transaction. For SQLite each deeper one is a savepoint
    // named by the depth so far: the second begin makes nelvo_trans_1, the third nelvo_trans_2.
    if (o.transactionDepth == 0) {
        o.connection->begin();
    } else if (o.sqlite) {
        o.connection->execute("SAVEPOINT nelvo_trans_" + std::to_string(o.transactionDepth), {});
    }
    // Access knows no transaction inside a transaction through ODBC: an inner one is part of
    // the outer one, and undoing it alone is refused (rollback).
    ++o.transactionDepth;
    // The Impl keeps a copy of the depth. Both counts rise only after the statement succeeded, so
    // a failed begin is not counted.
    d.transactionDepth = o.transactionDepth;
}

// True means the driver's transaction was already undone and there is nothing left to commit or
// roll back. It then clears the mark and sets both counts to 0, however deep the nesting was.
bool OdbcBackend::transactionGivenUp(Database::Impl& d, OdbcDatabase& o) {
    d.transactionDepth = o.transactionDepth;
    d.requireTransaction();
    if (!o.lost) return false;
    o.lost = false;
    o.transactionDepth = d.transactionDepth = 0;
    return true;
}

void OdbcBackend::commit(Database::Impl& d) {
    OdbcDatabase& o = *d.odbc;
    // A lost transaction must fail a commit, since the caller believes its changes are being
    // saved. rollback returns quietly in the same case, because what it asks for has already
    // happened.
    if (transactionGivenUp(d, o)) throw d.transactionLost();
    platform::checkpoint("commit-db");
    // At depth 3 this releases nelvo_trans_2, the name begin gave when the depth was 2. For Access
    // an inner commit sends nothing and only lowers the count.
    if (o.transactionDepth == 1)
        o.connection->commit();
    else if (o.sqlite)
        o.connection->execute("RELEASE nelvo_trans_" + std::to_string(o.transactionDepth - 1), {});
    // Lowered only after the driver agreed, so after a failed commit the transaction still counts
    // as open and can be rolled back.
    d.transactionDepth = --o.transactionDepth;
}

void OdbcBackend::rollback(Database::Impl& d) {
    OdbcDatabase& o = *d.odbc;
    if (transactionGivenUp(d, o)) return;  // already undone by the driver
    if (o.transactionDepth == 1) {
        o.connection->rollback();
    } else if (o.sqlite) {
        const std::string sp = "nelvo_trans_" + std::to_string(o.transactionDepth - 1);
        // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it must also be
        // released, or the next begin at this depth would stack a second one of the same name.
        o.connection->execute("ROLLBACK TO " + sp, {});
        o.connection->execute("RELEASE " + sp, {});
    } else {
        // The inner part cannot be undone alone, so the whole transaction goes. The caller is told
        // by the throw below, so the mark is cleared and the counts are zeroed; otherwise the next
        // call would report the same loss again.
        o.loseTransaction();
        o.lost = false;
        o.transactionDepth = d.transactionDepth = 0;
        throw Failure(dberr::Generic, "The transaction on '" + d.name +
                                          "' was undone as a whole: the ODBC driver cannot undo part of it. Its "
                                          "changes were not saved.");
    }
    d.transactionDepth = --o.transactionDepth;
}

void OdbcBackend::close(Database::Impl& d) {
    OdbcDatabase& o = *d.odbc;
    std::optional<Failure> failure;
    // Closing commits a transaction that is still open, at whatever depth; for SQLite a COMMIT
    // also takes in all open savepoints.
    if (o.transactionDepth > 0) {
        try {
            o.connection->commit();
        } catch (const Failure& f) {
            // Kept until the database is closed, so a failed commit does not leave the file open.
            // After closeNoThrow `o` is no longer touched.
            failure = f;
        }
    }
    d.closeNoThrow();
    if (failure) throw *failure;
}

// ---- Appending

std::int64_t OdbcBackend::appendAll(Database::Impl& d, Database::Impl& from, std::string_view fromTable,
                                    std::string_view toTable) {
    // Tries one statement for the whole table where every field surely holds the source's values,
    // and otherwise goes row by row under an undo of its own. Returns by how many rows the target
    // grew.
    OdbcDatabase& o = *d.odbc;
    OdbcDatabase& src = *from.odbc;
    o.refuseIfReadOnly(toTable);
    o.refuseIfLost();
    const std::vector<odbc::ColumnInfo> target = o.connection->columns(toTable);
    const std::vector<odbc::ColumnInfo> source = src.connection->columns(fromTable);
    std::vector<std::string> fromNames, toNames;
    for (const auto& c : source) fromNames.push_back(c.name);
    for (const auto& c : target) toNames.push_back(c.name);
    // place[k] is the target's position for source field k. toFields is therefore in the source's
    // order, and so are the names, marks and values built from it below.
    const std::vector<int> place = pairFields(fromNames, toNames, fromTable);
    std::vector<std::string> toFields;
    bool bulk = !o.sqlite;  // SQLite cannot attach the source inside the copy's transaction
    for (size_t k = 0; k < place.size(); ++k) {
        const odbc::ColumnInfo& to = target[static_cast<size_t>(place[k])];
        toFields.push_back(to.name);
        bulk = bulk && holdsEveryValue(to, source[k]);
    }
    const std::int64_t before = countOf(*o.connection, *o.dialect, toTable);
    const std::int64_t expected = countOf(*src.connection, *src.dialect, fromTable);

    // The carry's own undo: a savepoint where the engine has them, else a transaction of its
    // own where none is running. Inside a running one Access can undo only the whole.
    const bool savepoint = o.sqlite;
    // Access gets a transaction of its own only when the caller has none running; inside one,
    // undoing the carry would undo the caller's other work too.
    const bool ownTransaction = !savepoint && o.transactionDepth == 0 && o.connection->supportsTransactions();
    const bool canUndo = savepoint || ownTransaction;
    std::optional<Failure> bulkFailure;
    bool carried = false;
    // A carry within one file does not use the bulk statement and goes on to the row by row part.
    if (bulk && from.name != d.name) {
        try {
            // One statement is all or nothing by itself.
            for (const SqlStatement& s :
                 o.dialect->bulkCarry(toTable, toFields, fromTable, fromNames, src.driverPath, src.password))
                o.connection->execute(s);
            // The rows are counted because a statement can end without an error and still have
            // left some out. A wrong count is thrown into the handler just below.
            const std::int64_t took = countOf(*o.connection, *o.dialect, toTable) - before;
            if (took != expected)
                throw Failure(dberr::Generic, "Table '" + std::string(toTable) + "' of '" + d.name + "' took " +
                                                  std::to_string(took) + " rows of the " + std::to_string(expected) +
                                                  " rows of table '" + std::string(fromTable) + "'.");
            carried = true;
        } catch (const Failure& f) {
            // The statement carries the source's password, which the driver may quote back.
            std::string description = f.description();
            // An empty password would be found at every position and the loop would never end.
            if (!src.password.empty())
                for (size_t at = description.find(src.password); at != std::string::npos;
                     at = description.find(src.password, at))
                    description.replace(at, src.password.size(), "***");
            const Failure scrubbed(f.number(), description);
            // A full disk would stop the row by row carry as well, so that is not tried.
            if (f.number() == dberr::DiskFull) throw scrubbed;
            if (countOf(*o.connection, *o.dialect, toTable) != before) {
                // Rows went in that cannot be taken back one table at a time.
                o.loseTransaction();
                throw Failure(dberr::Generic, "The carry of table '" + std::string(fromTable) + "' into '" + d.name +
                                                  "' failed part way (" + description +
                                                  "); the transaction was undone as a whole and nothing was saved.");
            }
            // Nothing went in, so the rows may still be carried one by one. This failure is thrown
            // only where that way is closed.
            bulkFailure = scrubbed;
        }
    }
    // Reached on Access inside a running transaction, or where the driver offers no transactions.
    if (!carried && !canUndo) {
        // Row by row inside a running transaction could not be undone alone: the caller
        // carries the rows itself, one at a time, with each failure its own.
        if (bulkFailure) throw *bulkFailure;
        throw Failure(dberr::Generic, "The rows of table '" + std::string(fromTable) +
                                          "' cannot be carried in one statement into table '" + std::string(toTable) +
                                          "' of '" + d.name + "'; nothing was appended.");
    }
    if (!carried) {
        // Row by row: read through the source's own connection, each value checked.
        // The source's own connection, which also sees what it has not committed yet.
        odbc::Connection* reader = src.connection.get();

        // The connection is called directly, past OdbcBackend::begin, so transactionDepth does not
        // count this undo step; it must end within this function on every path.
        if (savepoint)
            o.connection->execute("SAVEPOINT nelvo_append", {}, toTable);
        else
            o.connection->begin();
        try {
            std::string names, marks;
            for (size_t k = 0; k < toFields.size(); ++k) {
                names += (k ? ", " : "") + o.dialect->name(toFields[k]);
                marks += k ? ", ?" : "?";
            }
            // For SQLite, OR ABORT overrides a conflict rule written in the table itself. A table
            // declared with ON CONFLICT IGNORE or REPLACE would otherwise drop or overwrite rows
            // without a failure.
            const std::string insert = std::string(o.sqlite ? "INSERT OR ABORT INTO " : "INSERT INTO ") +
                                       o.dialect->name(toTable) + " (" + names + ") VALUES (" + marks + ")";
            // Declared inside the try, so when something throws, the cursor closes its statement
            // before the handler undoes the rows.
            std::unique_ptr<odbc::Cursor> rows = reader->open({selectOf(src, fromTable, source), {}}, fromTable);
            std::vector<Value> values(place.size());
            std::int64_t appended = 0;
            while (rows->next()) {
                const std::vector<Value>& row = rows->row();
                for (size_t k = 0; k < place.size(); ++k) {
                    // A SQLite source gives two columns a field, an Access source one, so the
                    // index into the row differs.
                    values[k] = src.sqlite ? typedValue(row[2 * k], row[2 * k + 1]) : row[k];
                    const odbc::ColumnInfo& to = target[static_cast<size_t>(place[k])];
                    // One value that does not fit ends the whole carry: the handler below takes
                    // back the rows already stored.
                    if (!o.fits(values[k], to)) throw unfitValue(toTable, to.name);
                }
                o.connection->execute(insert, values, toTable);
                ++appended;
            }
            if (savepoint)
                o.connection->execute("RELEASE nelvo_append", {}, toTable);
            else
                o.connection->commit();
            (void)appended;
        } catch (...) {
            // A failure of the undo itself is dropped, so that the caller gets the one that
            // stopped the carry.
            try {
                if (savepoint) {
                    o.connection->execute("ROLLBACK TO nelvo_append", {}, toTable);
                    o.connection->execute("RELEASE nelvo_append", {}, toTable);
                } else {
                    o.connection->rollback();
                }
            } catch (const Failure&) {
            }
            throw;
        }
    }
    // An AutoNumber field goes on above the highest number carried, never giving one twice.
    for (const odbc::ColumnInfo& c : target) {
        if (!sameName(c.typeName, "COUNTER")) continue;
        // Stays empty when the table has no rows, since MAX then gives NULL, and the counter is
        // left alone. With a highest number of 41 the counter goes on from 42.
        std::optional<std::int64_t> highest;
        o.connection->query({"SELECT MAX(" + o.dialect->name(c.name) + ") FROM " + o.dialect->name(toTable), {}},
                            [&](const std::vector<Value>& row) {
                                if (!row.empty() && !std::holds_alternative<std::monostate>(row[0]))
                                    highest = integerOf(row[0]);
                            });
        if (highest)
            for (const SqlStatement& s : o.dialect->counterFrom(toTable, c.name, *highest + 1))
                o.connection->execute(s);
    }
    return countOf(*o.connection, *o.dialect, toTable) - before;
}

// ---- Recordset

void OdbcBackend::update(Recordset::Impl& r) {
    // Only slots that were set are named in the INSERT, so the engine gives the other fields their
    // defaults. Each value is checked before anything is sent.
    OdbcDatabase& d = *r.owner->odbc;
    OdbcRecordset& o = *r.odbc;
    d.refuseIfReadOnly(r.table);
    d.refuseIfLost();
    std::string names, marks;
    std::vector<Value> values;
    for (size_t k = 0; k < r.slots.size(); ++k) {
        if (!r.slots[k].set) continue;
        if (!d.fits(r.slots[k].value, o.columns[k])) throw unfitValue(r.table, o.columns[k].name);
        names += (values.empty() ? "" : ", ") + d.dialect->name(o.columns[k].name);
        marks += values.empty() ? "?" : ", ?";
        values.push_back(r.slots[k].value);
    }
    // OR ABORT has the same purpose as in appendAll. When no field was set there is no list to
    // write, and DEFAULT VALUES stores a row made of defaults alone.
    const std::string insert =
        std::string(d.sqlite ? "INSERT OR ABORT INTO " : "INSERT INTO ") + d.dialect->name(r.table);
    // On failure the row stays begun, as in Jet, so that it may be corrected and stored.
    if (values.empty())
        d.connection->execute(insert + " DEFAULT VALUES", {}, r.table);
    else
        d.connection->execute(insert + " (" + names + ") VALUES (" + marks + ")", values, r.table);
    // Reached only when the row was stored; a throw above leaves the row and its slots for another
    // try.
    r.adding = false;
    r.clearSlots();
}

void OdbcBackend::readKeys(Recordset::Impl& r, bool& complete) {
    OdbcRecordset& o = *r.odbc;
    // The keys are read once per recordset and then reused, so an index made later is not noticed.
    // `complete` is only ever lowered here; the caller sets it to true first.
    if (o.keysRead) {
        complete = complete && o.keysComplete;
        return;
    }
    OdbcDatabase& d = *r.owner->odbc;
    const std::vector<std::string> primary = d.connection->primaryKey(r.table);
    std::vector<size_t> primaryFields;
    // The primary key's fields are kept in the key's own order, because they are compared with an
    // index's fields as whole lists further down.
    for (const std::string& p : primary)
        if (const long k = fieldIndex(o.columns, p); k >= 0) primaryFields.push_back(static_cast<size_t>(k));
    bool primaryListed = false;
    for (const odbc::IndexInfo& index : d.connection->indexes(r.table)) {
        // An index that allows duplicates cannot refuse a row, so it plays no part in collisions.
        if (!index.unique) continue;
        OdbcRecordset::Key key;
        std::string names;
        // Stays true only if every part of the index is a field of the table. An index over an
        // expression, for example, cannot be looked up by the slots' values.
        bool plain = !index.fields.empty();
        for (const std::string& f : index.fields) {
            const long k = fieldIndex(o.columns, f);
            if (k < 0) {
                plain = false;
                break;
            }
            key.fields.push_back(static_cast<size_t>(k));
            names += (names.empty() ? "" : ", ") + o.columns[static_cast<size_t>(k)].name;
        }
        if (!plain) {
            // The index is skipped, but the caller learns through `complete` that the list of
            // collisions may lack one.
            o.keysComplete = complete = false;
            continue;
        }
        if (d.sqlite) {
            // A SQLite index may compare its text otherwise than its field does.
            key.collations.assign(key.fields.size(), "");
            d.connection->query({"PRAGMA index_xinfo(" + quoteLiteral(index.name) + ")", {}},
                                [&](const std::vector<Value>& row) {
                                    // index_xinfo gives the position in column 0, the collation in
                                    // 4 and a key flag in 5. Rows with the flag 0 are extra
                                    // columns SQLite keeps in the index, such as the rowid, and
                                    // are no part of the key.
                                    if (row.size() < 6) return;
                                    const auto* rank = std::get_if<std::int64_t>(&row[0]);
                                    const auto* isKey = std::get_if<std::int64_t>(&row[5]);
                                    const auto* collation = std::get_if<std::string>(&row[4]);
                                    if (rank && isKey && *isKey && collation && *rank >= 0 &&
                                        static_cast<size_t>(*rank) < key.collations.size())
                                        key.collations[static_cast<size_t>(*rank)] = *collation;
                                });
        }
        // The order counts: a unique index over the same fields in another order is not taken for
        // the primary key, which is then added separately below.
        const bool isPrimary = !primaryFields.empty() && key.fields == primaryFields;
        primaryListed = primaryListed || isPrimary;
        key.label = (isPrimary ? std::string("primary key") : "index " + index.name) + " (" + names + ")";
        o.keys.push_back(std::move(key));
    }
    // The driver may list no index for the primary key. In SQLite an INTEGER PRIMARY KEY is the
    // rowid itself and has no index, yet it can collide like any other.
    if (!primaryFields.empty() && !primaryListed) {
        std::string names;
        for (size_t k : primaryFields) names += (names.empty() ? "" : ", ") + o.columns[k].name;
        o.keys.push_back({"primary key (" + names + ")", primaryFields, {}});
    }
    // What tells one row from another: the primary key, else the first unique index kept above.
    // With neither, identity stays empty, and rememberRows and holds have nothing to work with.
    if (!primaryFields.empty())
        o.identity = primaryFields;
    else if (!o.keys.empty())
        o.identity = o.keys.front().fields;
    o.keysRead = true;
}

namespace {

// Names the fields in the order of o.identity. rememberRows and collisions both select by this
// list, so their rows can be compared value by value.
std::string identityList(const OdbcDatabase& d, const OdbcRecordset& o) {
    std::string list;
    for (size_t k : o.identity) list += (list.empty() ? "" : ", ") + d.dialect->name(o.columns[k].name);
    return list;
}

}  // namespace

void OdbcBackend::rememberRows(Recordset::Impl& r) {
    OdbcRecordset& o = *r.odbc;
    OdbcDatabase& d = *r.owner->odbc;
    bool complete = true;
    readKeys(r, complete);
    // An earlier snapshot is dropped first. `remembering` is set even for a table without an
    // identity, where the snapshot stays empty.
    o.remembered.clear();
    o.remembering = true;
    if (o.identity.empty()) return;
    // Holds the identity of every row in memory, so that collisions can tell rows stored before
    // this moment from later ones.
    d.connection->query({"SELECT " + identityList(d, o) + " FROM " + d.dialect->name(r.table), {}},
                        [&](const std::vector<Value>& row) { o.remembered.push_back(row); });
}

std::vector<Collision> OdbcBackend::collisions(Recordset::Impl& r, bool& complete) {
    OdbcRecordset& o = *r.odbc;
    OdbcDatabase& d = *r.owner->odbc;
    complete = true;
    readKeys(r, complete);
    std::vector<Collision> found;
    // Each key is looked up by itself, so a row that breaks two keys gives two collisions,
    // possibly with two different stored rows.
    for (const OdbcRecordset::Key& key : o.keys) {
        std::string where;
        std::vector<Value> values;
        bool possible = true;
        for (size_t i = 0; i < key.fields.size(); ++i) {
            const size_t k = key.fields[i];
            // A field left to its default: which value the driver would give it is not known here.
            if (k >= r.slots.size() || !r.slots[k].set) {
                complete = false;
                possible = false;
                break;
            }
            // NULL never equals anything under a unique index.
            if (std::holds_alternative<std::monostate>(r.slots[k].value)) {
                possible = false;
                break;
            }
            where += (where.empty() ? "" : " AND ") + d.dialect->name(o.columns[k].name) + " = ?";
            // The lookup must compare as the index does: under a NOCASE index "abc" collides with
            // "ABC", which a field that compares exactly would not show.
            if (i < key.collations.size() && !key.collations[i].empty())
                where += " COLLATE " + d.dialect->name(key.collations[i]);
            values.push_back(r.slots[k].value);
        }
        if (!possible) continue;
        std::optional<std::vector<Value>> met;
        d.connection->query("SELECT " + identityList(d, o) + " FROM " + d.dialect->name(r.table) + " WHERE " + where,
                            values, r.table, [&](const std::vector<Value>& row) {
                                // Keeps the first row met; the rest of the result is read but
                                // ignored.
                                if (!met) met = row;
                            });
        if (!met) continue;
        Collision c;
        c.key = key.label;
        c.row = *met;
        // Equality here includes the type, so an integer 1 is not a real 1.0. That works because
        // both sides come from the same fields through identityList.
        c.remembered =
            o.remembering && std::find(o.remembered.begin(), o.remembered.end(), c.row) != o.remembered.end();
        found.push_back(std::move(c));
    }
    return found;
}

bool OdbcBackend::holds(Recordset::Impl& r, const std::vector<Value>& row) {
    OdbcRecordset& o = *r.odbc;
    OdbcDatabase& d = *r.owner->odbc;
    bool complete = true;
    readKeys(r, complete);
    // `row` must have the form of Collision::row, one value for each identity field in order. A
    // table without an identity always gives false.
    if (row.size() != o.identity.size() || row.empty()) return false;
    std::string where;
    std::vector<Value> values;
    for (size_t k = 0; k < row.size(); ++k) {
        // "= ?" is never true for NULL, so the query could find nothing.
        if (std::holds_alternative<std::monostate>(row[k])) return false;
        where += (where.empty() ? "" : " AND ") + d.dialect->name(o.columns[o.identity[k]].name) + " = ?";
        values.push_back(row[k]);
    }
    // The row must also match every field that was set. With the identity `id` and two set fields,
    // one of them NULL, the condition reads id = ? AND name = ? AND note IS NULL.
    for (size_t k = 0; k < r.slots.size(); ++k) {
        if (!r.slots[k].set) continue;
        // Access compares no OLE field, and a Memo only in part.
        if (!d.sqlite && (isBinary(o.columns[k].sqlType) || isLongText(o.columns[k].sqlType))) continue;
        const std::string n = d.dialect->name(o.columns[k].name);
        if (std::holds_alternative<std::monostate>(r.slots[k].value)) {
            where += " AND " + n + " IS NULL";
        } else {
            where += " AND " + n + " = ?";
            values.push_back(r.slots[k].value);
        }
    }
    bool found = false;
    // Any row in the result is enough, so a constant is selected instead of the fields.
    d.connection->query("SELECT 1 FROM " + d.dialect->name(r.table) + " WHERE " + where, values, r.table,
                        [&](const std::vector<Value>&) { found = true; });
    return found;
}

}  // namespace nelvo::db::detail
