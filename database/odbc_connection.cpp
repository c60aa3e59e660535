/*
 * Runs SQL and reads catalogs through the ODBC C API, and turns driver errors into Failure
 * objects. A Connection owns the environment and connection handles and the transaction state;
 * each of its calls makes a Stmt, which binds values, runs the text and reads typed rows back. A
 * Cursor keeps its Stmt open between next() calls and uses the Connection's handle, so it must not
 * outlive the Connection. Driver messages pass through withoutSecret() before failureOf() sorts
 * them, which keeps the secret out of the text that callers see.
 */
#include "database/odbc_connection.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "database/odbc_drivers.h"
#include "database/odbc_text.h"

namespace nelvo::db::odbc {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay intact whatever the
// locale.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Only the haystack is lowered, so `needle` must be written in lower case or it can never match.
bool contains(const std::string& haystack, const char* needle) {
    return lowerAscii(haystack).find(needle) != std::string::npos;
}

// An empty secret must return early: the empty string is found at every position, and the loop
// would insert stars without end.
std::string withoutSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        text.replace(at, secret.size(), "***");
    return text;
}

struct Diagnostic {
    std::string state;
    long native = 0;
    std::string message;
};

// The first diagnostic record of a handle that is an error rather than a warning (class 01).
Diagnostic diagnosticOf(SQLSMALLINT type, SQLHANDLE handle) {
    // Keeps the first warning as a fallback while looking for a real error in up to eight records.
    // With no record at all, a made-up HY000 diagnostic is returned, so callers always have a
    // state and a message.
    std::optional<Diagnostic> first;
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[2048];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message, 2048, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        // The driver reports the full length of the message even when it was cut to fit. The clamp
        // to 2047 keeps the read inside the buffer and leaves out the terminator.
        Diagnostic d{fromWide(state, 5), static_cast<long>(native),
                     fromWide(message, static_cast<size_t>(std::clamp<SQLSMALLINT>(length, 0, 2047)))};
        if (d.state.rfind("01", 0) != 0) return d;
        if (!first) first = d;
    }
    return first ? *first : Diagnostic{"HY000", 0, "the ODBC driver gave no reason"};
}

// Values bound for one execution live until it is done.
struct Bound {
    std::vector<WideText> texts;
    std::vector<long long> integers;
    std::vector<double> reals;
    std::vector<SQLLEN> lengths;
};

}  // namespace

// Maps an SQLSTATE and the driver's words to a failure number; the first match wins, so the order
// of the tests is part of the result. State 23000, for instance, covers several constraint errors:
// the tests for null and validation rules must come before the one that takes whatever is left of
// 23000 as a duplicate key.
Failure failureOf(std::string_view state, long nativeError, const std::string& message, std::string_view file,
                  std::string_view table) {
    const std::string f(file), t(table);
    const std::string s(state);
    // State HY000 with native error 1 gives " (ODBC HY000 1: message)"; a native error of zero is
    // left out.
    const std::string tail =
        " (ODBC " + s + (nativeError ? " " + std::to_string(nativeError) : "") + ": " + message + ")";
    // The Jet and ACE drivers tell these apart by their words only; the SQLite driver by its own.
    if (contains(message, "not a valid password") || s == "28000")
        return Failure(dberr::NotValidPassword, "Not a valid password.");
    if (s == "IM002" || s == "IM003" || contains(message, "can't open lib") ||
        contains(message, "data source name not found") || contains(message, "driver could not be loaded"))
        return Failure(dberr::NoInstallableIsam,
                       "Could not find installable ISAM: the ODBC driver for '" + f + "' is not installed." + tail);
    if (contains(message, "unrecognized database format") || contains(message, "not a database") ||
        contains(message, "file is encrypted") || contains(message, "malformed"))
        return Failure(dberr::UnrecognizedFormat, "Unrecognized database format '" + f + "'.");
    if (contains(message, "already in use") || contains(message, "opened exclusively") ||
        contains(message, "database is locked") || s == "HYT00")
        return Failure(dberr::FileInUse, "Could not use '" + f + "'; file already in use.");
    if (contains(message, "could not find file") || contains(message, "unable to open database") ||
        contains(message, "not a valid path"))
        return Failure(dberr::CouldNotFindFile, "Could not find file '" + f + "'.");
    if (contains(message, "not null constraint") ||
        (s == "23000" && (contains(message, "null") || contains(message, "required")))) {
        // "NOT NULL constraint failed: Items.Price" names the field.
        const size_t at = message.find("constraint failed: ");
        // 19 is the length of "constraint failed: ". For "NOT NULL constraint failed: Items.Price
        // (19)" the rest is "Items.Price (19)", and the cut at the first space or bracket leaves
        // "Items.Price". Without the marker the field is empty and the table's name takes its
        // place in the message.
        std::string field = at == std::string::npos ? "" : message.substr(at + 19);
        field = field.substr(0, field.find_first_of(" (\n"));
        return Failure(dberr::NullNotAllowed, "The field '" + (field.empty() ? t : field) +
                                                  "' cannot contain a Null value because the Required property for "
                                                  "this field is set to True." +
                                                  tail);
    }
    if (contains(message, "check constraint failed") || contains(message, "validation rule"))
        return Failure(dberr::ValidationRule,
                       "One or more values are prohibited by the validation rule set for table '" + t + "'." + tail);
    if (contains(message, "datatype mismatch") || contains(message, "data type mismatch"))
        return Failure(dberr::ConversionError, "Data type conversion error in table '" + t + "'." + tail);
    // The bare state 23000 is the catch-all for constraint errors that none of the tests above
    // recognized.
    if (s == "23000" || contains(message, "unique constraint") || contains(message, "duplicate values"))
        return Failure(dberr::DuplicateKey, "The changes you requested to the table '" + t +
                                                "' were not successful because they would create duplicate values in "
                                                "the index, primary key, or relationship." +
                                                tail);
    if (s == "42S02" || contains(message, "no such table"))
        return Failure(dberr::TableNotFound,
                       "The database engine cannot find the input table or query '" + t + "'." + tail);
    if (s == "42S22" || s == "07009" || contains(message, "no such column"))
        return Failure(dberr::ItemNotFound, "Item not found in this collection." + tail);
    // The first two characters of an SQLSTATE are its class; class 22 is data exceptions, so 22003
    // and 22018 both end here.
    if (s.rfind("22", 0) == 0) return Failure(dberr::ConversionError, "Data type conversion error." + tail);
    if (s == "HY000" && contains(message, "disk") && contains(message, "full"))
        return Failure(dberr::DiskFull, "The disk is full while writing '" + f + "'." + tail);
    if (s == "40001" || contains(message, "currently locked"))
        return Failure(dberr::Locked, "Could not update; currently locked." + tail);
    if (contains(message, "read-only") || contains(message, "readonly"))
        return Failure(dberr::ReadOnly, "Cannot update. Database or object is read-only." + tail);
    return Failure(dberr::Generic,
                   "ODBC call on '" + f + "' failed" + (t.empty() ? "" : ", table '" + t + "'") + "." + tail);
}

// Releases in the order ODBC demands: disconnect, free the connection, then free the environment
// it was made from. `connected` is set only after a successful connect, so a half-built set frees
// just what it has.
struct Connection::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    ~Handles() {
        if (connected) SQLDisconnect(dbc);
        if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

namespace {

// A statement handle for one call; failures carry the connection's file and the table.
class Stmt {
public:
    // Keeps its own copies of the file, secret and table texts, so a string_view passed for the
    // table need not outlive this call.
    Stmt(SQLHDBC dbc, const std::string& file, const std::string& secret, std::string_view table)
        : file_(file), secret_(secret), table_(table) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st_))) {
            st_ = SQL_NULL_HSTMT;
            throw Failure(dberr::Generic, "Could not start an ODBC statement on '" + file + "'.");
        }
    }
    ~Stmt() {
        if (st_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    SQLHSTMT get() const { return st_; }
    // Lets SQL_NO_DATA pass, because an update or delete that touches no row may return it;
    // callers that must tell it apart test for it first. It must run before another call on the
    // same handle, which would replace the diagnostics.
    void check(SQLRETURN rc) const {
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
        const Diagnostic d = diagnosticOf(SQL_HANDLE_STMT, st_);
        const Failure f = failureOf(d.state, d.native, withoutSecret(d.message, secret_), file_, table_);
        // The file was open already: another program holds the part this statement needs.
        if (f.number() == dberr::FileInUse && !table_.empty())
            throw Failure(dberr::Locked, "Could not update; currently locked: table '" + table_ + "' of '" + file_ +
                                             "' is held by another program.");
        throw f;
    }

    // Binds parameter `n` (1-based) to `v`; the bound data live in `b`.
    void bind(SQLUSMALLINT n, const Value& v, Bound& b) {
        // The driver gets the addresses of the value and of this length and reads them only at
        // SQLExecute. Both therefore live in `b` and not in local variables.
        SQLLEN& length = b.lengths[n - 1];
        SQLRETURN rc;
        if (std::holds_alternative<std::monostate>(v)) {
            length = SQL_NULL_DATA;
            // A null has no type of its own here, so it goes as wide text with SQL_NULL_DATA for
            // its length and no data pointer.
            rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr, 0, &length);
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            b.integers[n - 1] = *i;
            length = 0;
            // The Jet drivers know no 64-bit integers; a value that fits is sent as a Long.
            const bool fits = *i >= -2147483648LL && *i <= 2147483647LL;
            // Only the declared SQL type changes; the C type stays 64 bits, matching the slot in
            // b.integers. 2147483647 goes as SQL_INTEGER, 2147483648 as SQL_BIGINT.
            rc = fits ? SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 10, 0, &b.integers[n - 1],
                                         0, &length)
                      : SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &b.integers[n - 1],
                                         0, &length);
        } else if (const auto* d = std::get_if<double>(&v)) {
            b.reals[n - 1] = *d;
            length = 0;
            rc =
                SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &b.reals[n - 1], 0, &length);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            const std::optional<WideText> wide = toWide(*s);
            if (!wide)
                throw Failure(dberr::ConversionError,
                              "Data type conversion error: text for table '" + table_ + "' is not UTF-8.");
            b.texts[n - 1] = *wide;
            WideText& t = b.texts[n - 1];
            // The length counts bytes, the column size below counts SQLWCHAR units. With two-byte
            // units, text of 300 units has a length of 600 and a size of 300, which makes it a
            // long text. Empty text keeps length 0 but declares size 1.
            length = static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR));
            const SQLULEN chars = std::max<SQLULEN>(1, t.size());
            // Memo-length text goes as a long text, or the driver may cut it at 255.
            rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_WCHAR, chars > 255 ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                                  chars, 0, t.data(), length, &length);
        } else {
            // Blob bytes are not copied into `b`: the driver reads them straight from `v`, so the
            // caller's values must stay unchanged until the statement has run. The const_cast only
            // suits the C signature; an input parameter is not written to.
            const Blob& blob = std::get<Blob>(v);
            length = static_cast<SQLLEN>(blob.bytes.size());
            rc = SQLBindParameter(st_, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                  std::max<SQLULEN>(1, blob.bytes.size()), 0,
                                  const_cast<unsigned char*>(blob.bytes.data()), length, &length);
        }
        check(rc);
    }

    void prepareAndRun(std::string_view sql, const std::vector<Value>& values) {
        const std::optional<WideText> text = toWide(sql);
        if (!text) throw Failure(dberr::Generic, "The statement for table '" + table_ + "' is not UTF-8.");
        // A copy that can be modified, since the ODBC functions take a pointer to non-const text.
        WideText statement = *text;
        // A statement without values is run directly: some drivers (mdbtools) prepare nothing.
        if (values.empty()) {
            check(SQLExecDirectW(st_, statement.data(), static_cast<SQLINTEGER>(statement.size())));
            return;
        }
        check(SQLPrepareW(st_, statement.data(), static_cast<SQLINTEGER>(statement.size())));
        // The vectors get their full size before the first bind. Growing them later would move
        // their elements and leave the driver with dangling addresses. `b` must also stay alive
        // until SQLExecute returns.
        Bound b;
        b.texts.resize(values.size());
        b.integers.resize(values.size());
        b.reals.resize(values.size());
        b.lengths.resize(values.size());
        // ODBC numbers parameters from 1, the vector from 0.
        for (size_t k = 0; k < values.size(); ++k) bind(static_cast<SQLUSMALLINT>(k + 1), values[k], b);
        check(SQLExecute(st_));
    }

    // The value of column `k` (1-based) of the current row.
    Value value(SQLUSMALLINT k, SQLSMALLINT type) {
        // SQLGetData reports a null through this length and not through its return code, so each
        // branch tests it and answers with std::monostate.
        SQLLEN length = 0;
        switch (type) {
        case SQL_BIT:
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER: {
            // As a Long: not every driver (mdbtools) converts to 64 bits.
            SQLINTEGER i = 0;
            check(SQLGetData(st_, k, SQL_C_SLONG, &i, sizeof i, &length));
            if (length == SQL_NULL_DATA) return std::monostate{};
            return static_cast<std::int64_t>(i);
        }
        case SQL_BIGINT: {
            long long i = 0;
            check(SQLGetData(st_, k, SQL_C_SBIGINT, &i, sizeof i, &length));
            if (length == SQL_NULL_DATA) return std::monostate{};
            return static_cast<std::int64_t>(i);
        }
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            double d = 0;
            check(SQLGetData(st_, k, SQL_C_DOUBLE, &d, sizeof d, &length));
            if (length == SQL_NULL_DATA) return std::monostate{};
            return d;
        }
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY: {
            Blob blob;
            unsigned char chunk[8192];
            // A blob longer than the chunk arrives in parts. With 20000 bytes the driver reports
            // 20000, 11808 and 3616 bytes left, and the loop takes 8192, 8192 and 3616. The first
            // two calls return SQL_SUCCESS_WITH_INFO, the last SQL_SUCCESS, which ends the loop.
            for (;;) {
                const SQLRETURN rc = SQLGetData(st_, k, SQL_C_BINARY, chunk, sizeof chunk, &length);
                if (rc == SQL_NO_DATA) break;
                check(rc);
                if (length == SQL_NULL_DATA) return std::monostate{};
                // The reported length is what was left before this call, or SQL_NO_TOTAL when the
                // driver cannot tell. In either case no more than a full chunk was written.
                const size_t got = (length == SQL_NO_TOTAL || length > static_cast<SQLLEN>(sizeof chunk))
                                       ? sizeof chunk
                                       : static_cast<size_t>(length);
                blob.bytes.insert(blob.bytes.end(), chunk, chunk + got);
                if (rc == SQL_SUCCESS) break;
            }
            return blob;
        }
        default: {
            // Text, and what else the driver gives as text (dates, currency, decimals).
            WideText text;
            SQLWCHAR chunk[4096];
            for (;;) {
                const SQLRETURN rc = SQLGetData(st_, k, SQL_C_WCHAR, chunk, sizeof chunk, &length);
                if (rc == SQL_NO_DATA) break;
                check(rc);
                if (length == SQL_NULL_DATA) return std::monostate{};
                // Each text chunk ends in a terminator, so only 4095 of its 4096 units are data:
                // 5000 units come as 4095 and 905. Counting the terminator would put a zero in the
                // middle of the text.
                const size_t room = sizeof chunk / sizeof(SQLWCHAR) - 1;
                const size_t got = (length == SQL_NO_TOTAL || static_cast<size_t>(length) / sizeof(SQLWCHAR) > room)
                                       ? room
                                       : static_cast<size_t>(length) / sizeof(SQLWCHAR);
                text.append(chunk, got);
                if (rc == SQL_SUCCESS) break;
            }
            return fromWide(text.data(), text.size());
        }
        }
    }

    // Reads every row of the result, calling `row` with its values.
    void rows(const std::function<void(const std::vector<Value>&)>& row) {
        // One vector is reused for all rows, so a callback that wants to keep values must copy
        // them.
        const std::vector<SQLSMALLINT> types = describe();
        std::vector<Value> values(types.size());
        while (fetch(types, values)) row(values);
    }

    // Reads the next row into `values`; false past the last one.
    bool fetch(const std::vector<SQLSMALLINT>& types, std::vector<Value>& values) {
        // `values` must already have as many elements as `types`, since they are assigned by
        // position. Columns are read from left to right, the order that every driver supports for
        // SQLGetData.
        const SQLRETURN rc = SQLFetch(st_);
        if (rc == SQL_NO_DATA) return false;
        check(rc);
        for (SQLUSMALLINT k = 1; k <= types.size(); ++k) values[k - 1u] = value(k, types[k - 1u]);
        return true;
    }

    // The type each column of the result is read as.
    std::vector<SQLSMALLINT> describe() {
        // A statement without a result set has zero columns, which gives an empty list.
        SQLSMALLINT n = 0;
        check(SQLNumResultCols(st_, &n));
        std::vector<SQLSMALLINT> types(static_cast<size_t>(n));
        for (SQLUSMALLINT k = 1; k <= n; ++k) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            check(SQLDescribeColW(st_, k, nullptr, 0, nullptr, &type, &size, &digits, &nullable));
            types[k - 1u] = type;
            // The SQLite driver calls a blob column text and then spells its bytes X'…'; the
            // declared type tells the truth.
            SQLWCHAR name[128];
            SQLSMALLINT length = 0;
            // The length comes back in bytes and may exceed the buffer, so it is divided by the
            // unit size and held to 127. If the driver cannot name the type, the described one
            // stands.
            if (SQL_SUCCEEDED(SQLColAttributeW(st_, k, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr))) {
                const std::string declared =
                    lowerAscii(fromWide(name, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) /
                                                                   sizeof(SQLWCHAR),
                                                               127)));
                if (declared.find("blob") != std::string::npos || declared.find("binary") != std::string::npos)
                    types[k - 1u] = SQL_LONGVARBINARY;
            }
        }
        return types;
    }

    // Names come in column order, in step with describe(). As there, the driver takes and returns
    // byte counts, while fromWide() wants units.
    std::vector<std::string> columnNames() {
        SQLSMALLINT n = 0;
        check(SQLNumResultCols(st_, &n));
        std::vector<std::string> names;
        for (SQLUSMALLINT k = 1; k <= n; ++k) {
            SQLWCHAR name[512];
            SQLSMALLINT length = 0;
            check(SQLColAttributeW(st_, k, SQL_DESC_NAME, name, sizeof name, &length, nullptr));
            names.push_back(fromWide(
                name, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR), 511)));
        }
        return names;
    }

private:
    SQLHSTMT st_ = SQL_NULL_HSTMT;
    std::string file_;
    std::string secret_;
    std::string table_;
};

// Gives catalog cells as text; nulls, reals and blobs become the empty string.
std::string textOf(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    return {};
}

// Each parameter becomes a text value, so bind() sends the parameters of an SqlStatement as wide
// text, numbers among them.
std::vector<Value> asValues(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

// When a step throws, the destructor of Connection does not run, but h_ is already built and its
// own destructor frees the handles made so far.
Connection::Connection(std::string_view connect, std::string file, std::string secret)
    : h_(std::make_unique<Handles>()), file_(std::move(file)), secret_(std::move(secret)) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env)))
        throw Failure(dberr::NoInstallableIsam, "The ODBC driver manager cannot be used to open '" + file_ + "'.");
    // The version must be set before a connection handle is allocated, or the driver manager
    // refuses the allocation.
    SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc)))
        throw Failure(dberr::Generic, "The ODBC driver manager cannot open '" + file_ + "'.");
    const std::optional<WideText> wide = toWide(connect);
    if (!wide) throw Failure(err::InvalidArgument, "The connect string of '" + file_ + "' is not UTF-8.");
    WideText text = *wide;
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(h_->dbc, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), out,
                                           1024, &outLength, SQL_DRIVER_NOPROMPT);
    // The completed connect string holds the password: it is wiped, never kept.
    std::fill(std::begin(out), std::end(out), SQLWCHAR{0});
    std::fill(text.begin(), text.end(), SQLWCHAR{0});
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostic d = diagnosticOf(SQL_HANDLE_DBC, h_->dbc);
        // No table is involved yet, so the table argument is empty and the message names only the
        // file.
        throw failureOf(d.state, d.native, withoutSecret(d.message, secret_), file_, {});
    }
    h_->connected = true;
    // SQL_TC_NONE marks a driver without transactions; begin() and commit() then quietly do
    // nothing.
    SQLUSMALLINT txn = 0;
    if (SQL_SUCCEEDED(SQLGetInfoW(h_->dbc, SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr)))
        transactions_ = txn != SQL_TC_NONE;
}

// An open transaction is rolled back before h_ is destroyed, because ODBC refuses to disconnect
// while one is pending.
Connection::~Connection() {
    if (h_ && h_->connected && inTransaction_) {
        SQLEndTran(SQL_HANDLE_DBC, h_->dbc, SQL_ROLLBACK);
        SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
}

long long Connection::execute(const SqlStatement& statement) {
    return execute(statement.sql, asValues(statement.parameters));
}

// Returns the driver's count of changed rows, or -1 when it gives none; callers must not take -1
// for a count.
long long Connection::execute(std::string_view sql, const std::vector<Value>& values, std::string_view table) {
    Stmt st(h_->dbc, file_, secret_, table);
    st.prepareAndRun(sql, values);
    SQLLEN changed = -1;
    if (!SQL_SUCCEEDED(SQLRowCount(st.get(), &changed))) changed = -1;
    return changed;
}

void Connection::query(const SqlStatement& statement, const std::function<void(const std::vector<Value>&)>& row) {
    // With no table named, check() leaves a file-in-use failure as it is instead of turning it
    // into a Locked one.
    Stmt st(h_->dbc, file_, secret_, {});
    st.prepareAndRun(statement.sql, asValues(statement.parameters));
    st.rows(row);
}

void Connection::query(std::string_view sql, const std::vector<Value>& values, std::string_view table,
                       const std::function<void(const std::vector<Value>&)>& row) {
    Stmt st(h_->dbc, file_, secret_, table);
    st.prepareAndRun(sql, values);
    st.rows(row);
}

// Holds what must survive between two next() calls: the running statement and the type that each
// column is read as.
struct Cursor::State {
    Stmt st;
    std::vector<SQLSMALLINT> types;
    State(SQLHDBC dbc, const std::string& file, const std::string& secret, std::string_view table)
        : st(dbc, file, secret, table) {}
};

Cursor::Cursor(std::unique_ptr<State> state) : s_(std::move(state)) {}
Cursor::~Cursor() = default;

// Overwrites row_ each time, so values from the row before are gone after the call.
bool Cursor::next() { return s_->st.fetch(s_->types, row_); }

// The order matters: the statement must run before its columns are described, and row_ must get
// its size before the first next(), because fetch() assigns by position. No row has been read when
// the cursor is returned.
std::unique_ptr<Cursor> Connection::open(const SqlStatement& statement, std::string_view table) {
    auto state = std::make_unique<Cursor::State>(h_->dbc, file_, secret_, table);
    state->st.prepareAndRun(statement.sql, asValues(statement.parameters));
    state->types = state->st.describe();
    std::unique_ptr<Cursor> cursor(new Cursor(std::move(state)));
    cursor->columns_ = cursor->s_->st.columnNames();
    cursor->row_.resize(cursor->s_->types.size());
    return cursor;
}

// Runs the statement and reads no rows; whatever the statement does, it does here too.
std::vector<std::string> Connection::resultColumns(const SqlStatement& statement) {
    Stmt st(h_->dbc, file_, secret_, {});
    st.prepareAndRun(statement.sql, asValues(statement.parameters));
    return st.columnNames();
}

// Transactions do not nest: a second begin() changes nothing, and the first commit() or rollback()
// ends them both.
void Connection::begin() {
    if (!transactions_ || inTransaction_) return;
    // ODBC has no call to start a transaction; with autocommit off, the next statement opens one.
    const SQLRETURN rc =
        SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostic d = diagnosticOf(SQL_HANDLE_DBC, h_->dbc);
        throw failureOf(d.state, d.native, withoutSecret(d.message, secret_), file_, {});
    }
    inTransaction_ = true;
}

void Connection::commit() {
    // Where the driver has no transactions, begin() did nothing, so commit() accepts that
    // silently. Elsewhere a commit without begin() is an error of the caller.
    if (!inTransaction_) {
        if (transactions_)
            throw Failure(dberr::NoTransaction,
                          "You tried to commit a transaction without first beginning one ('" + file_ + "').");
        return;
    }
    // If the commit fails, inTransaction_ stays true, so rollback() or the destructor can still
    // end the transaction.
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h_->dbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostic d = diagnosticOf(SQL_HANDLE_DBC, h_->dbc);
        throw failureOf(d.state, d.native, withoutSecret(d.message, secret_), file_, {});
    }
    inTransaction_ = false;
    SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

void Connection::rollback() {
    if (!inTransaction_) return;
    // The rollback must come before autocommit is switched on again: switching it on with a
    // transaction open commits that work.
    SQLEndTran(SQL_HANDLE_DBC, h_->dbc, SQL_ROLLBACK);
    inTransaction_ = false;
    SQLSetConnectAttrW(h_->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

std::vector<std::string> Connection::tables() {
    Stmt st(h_->dbc, file_, secret_, {});
    // A writable array because the function takes non-const text; its closing zero is what SQL_NTS
    // measures it by.
    SQLWCHAR type[] = {'T', 'A', 'B', 'L', 'E', 0};
    st.check(SQLTablesW(st.get(), nullptr, 0, nullptr, 0, nullptr, 0, type, SQL_NTS));
    std::vector<std::string> names;
    st.rows([&](const std::vector<Value>& r) {
        // Checks the type once more, so a row of another kind is dropped even if the driver
        // returns it. Positions 2 and 3 are the table's name and type.
        if (r.size() > 3 && textOf(r[3]) == "TABLE") names.push_back(textOf(r[2]));
    });
    return names;
}

std::vector<ColumnInfo> Connection::columns(std::string_view table) {
    Stmt st(h_->dbc, file_, secret_, table);
    WideText name = toWide(table).value_or(WideText{});
    st.check(
        SQLColumnsW(st.get(), nullptr, 0, nullptr, 0, name.data(), static_cast<SQLSMALLINT>(name.size()), nullptr, 0));
    std::vector<ColumnInfo> columns;
    st.rows([&](const std::vector<Value>& r) {
        // Cells are taken by their position in the ODBC result, counted from zero: 3 name, 4 type
        // code, 5 type name, 6 size, 10 nullability. Shorter rows are skipped, as position 10
        // would lie outside them.
        if (r.size() < 11) return;
        ColumnInfo c;
        c.name = textOf(r[3]);
        c.sqlType = static_cast<int>(std::get_if<std::int64_t>(&r[4]) ? std::get<std::int64_t>(r[4]) : 0);
        c.typeName = textOf(r[5]);
        c.size = std::get_if<std::int64_t>(&r[6]) ? std::get<std::int64_t>(r[6]) : 0;
        // Only an explicit SQL_NO_NULLS makes a column required; an unknown or missing answer
        // counts as nullable.
        c.nullable = !(std::get_if<std::int64_t>(&r[10]) && std::get<std::int64_t>(r[10]) == SQL_NO_NULLS);
        columns.push_back(std::move(c));
    });
    // The catalog call does not fail for a table that does not exist, it returns no rows; that is
    // how a missing table is noticed.
    if (columns.empty())
        throw Failure(dberr::TableNotFound, "The database engine cannot find the input table or query '" +
                                                std::string(table) + "' in '" + file_ + "'.");
    return columns;
}

// The driver returns one row per indexed field, and these are gathered into one entry per index.
// An index on A and B comes as two rows with positions 1 and 2 and ends as one entry with the
// fields A, B. A table without indexes gives an empty list.
std::vector<IndexInfo> Connection::indexes(std::string_view table) {
    Stmt st(h_->dbc, file_, secret_, table);
    WideText name = toWide(table).value_or(WideText{});
    st.check(SQLStatisticsW(st.get(), nullptr, 0, nullptr, 0, name.data(), static_cast<SQLSMALLINT>(name.size()),
                            SQL_INDEX_ALL, SQL_QUICK));
    std::vector<IndexInfo> found;
    // Maps an index name to its place in `found`. fieldsByPosition grows together with `found`, so
    // one number serves both.
    std::map<std::string, size_t> byName;
    std::vector<std::map<long long, std::string>> fieldsByPosition;
    st.rows([&](const std::vector<Value>& r) {
        if (r.size() < 9) return;
        const auto* type = std::get_if<std::int64_t>(&r[6]);
        // This row holds figures about the table itself and belongs to no index.
        if (!type || *type == SQL_TABLE_STAT) return;
        const std::string index = textOf(r[5]);
        auto it = byName.find(index);
        if (it == byName.end()) {
            const auto* nonUnique = std::get_if<std::int64_t>(&r[3]);
            // An index counts as unique only when the driver says so outright; a null in this
            // column leaves it non-unique.
            found.push_back({index, nonUnique && *nonUnique == SQL_FALSE, {}});
            fieldsByPosition.emplace_back();
            it = byName.emplace(index, found.size() - 1).first;
        }
        const auto* position = std::get_if<std::int64_t>(&r[7]);
        fieldsByPosition[it->second][position ? *position : 0] = textOf(r[8]);
    });
    // The inner map is sorted by position, so the fields come out in index order even if the rows
    // did not.
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [position, field] : fieldsByPosition[i]) found[i].fields.push_back(field);
    return found;
}

// Sorts the key's fields by their place in the key, which need not be their order in the table.
// Unlike columns(), it does not fail when nothing is found: a table without a primary key gives an
// empty list.
std::vector<std::string> Connection::primaryKey(std::string_view table) {
    Stmt st(h_->dbc, file_, secret_, table);
    WideText name = toWide(table).value_or(WideText{});
    st.check(SQLPrimaryKeysW(st.get(), nullptr, 0, nullptr, 0, name.data(), static_cast<SQLSMALLINT>(name.size())));
    std::map<long long, std::string> byPosition;
    st.rows([&](const std::vector<Value>& r) {
        if (r.size() < 5) return;
        const auto* position = std::get_if<std::int64_t>(&r[4]);
        byPosition[position ? *position : 0] = textOf(r[3]);
    });
    std::vector<std::string> fields;
    for (const auto& [position, field] : byPosition) fields.push_back(field);
    return fields;
}

}  // namespace nelvo::db::odbc
