// Workspace and Database over SQLite.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "database/odbc_drivers.h"
#include "platform/operation_hook.h"
#include "database/database_impl.h"
#include "database/quick_check.h"
#include "platform/files.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nelvo::db {

namespace {

// Long enough to ride out another program's short write, short enough that a held lock
// is reported instead of waited on.
constexpr int kBusyTimeoutMs = 1000;

std::string couldNotFind(std::string_view path) { return "Could not find file '" + std::string(path) + "'."; }

// "file:" URI of a native path, so that a source can be attached read-only.
std::string readOnlyUri(const std::string& native) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    std::string path = native;
#ifdef _WIN32
    // "file:///C:/a/b", the form SQLite reads a path with a drive letter in.
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() > 1 && path[1] == ':') uri += "///";
#endif
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        const bool drive = i == 1 && c == ':' && uri.size() > 5;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~' || drive;
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + "?mode=ro";
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

std::vector<int> pairFields(const std::vector<std::string>& from, const std::vector<std::string>& to,
                            std::string_view table) {
    std::vector<int> place(from.size(), -1);
    std::vector<bool> taken(to.size(), false);
    for (size_t k = 0; k < from.size(); ++k) {
        for (size_t j = 0; j < to.size(); ++j) {
            if (!taken[j] && sqlite3_stricmp(from[k].c_str(), to[j].c_str()) == 0) {
                place[k] = static_cast<int>(j);
                taken[j] = true;
                break;
            }
        }
    }
    for (size_t k = 0; k < from.size(); ++k) {
        if (place[k] >= 0) continue;
        if (k < to.size() && !taken[k]) {
            place[k] = static_cast<int>(k);
            taken[k] = true;
            continue;
        }
        throw Failure(dberr::ItemNotFound,
                      "Item not found in this collection: the new structure has no place for field '" + from[k] +
                          "' of table '" + std::string(table) + "'.");
    }
    return place;
}

// ---- Database::Impl

Database::Impl::~Impl() { closeNoThrow(); }

void Database::Impl::ensureOpen() const {
    if (!isOpen())
        throw Failure(dberr::ObjectInvalid, "Object invalid or no longer set: the database '" + name + "' is closed.");
}

Failure Database::Impl::transactionLost() const {
    return Failure(dberr::Generic, "The transaction on '" + name +
                                       "' was undone after an earlier failure; its changes were not saved.");
}

void Database::Impl::ensureTransactionIntact() const {
    // Writing on after SQLite gave the transaction up would store rows one by one that
    // the caller takes for part of a transaction it can still undo.
    if (transactionDepth > 0 && sqlite3_get_autocommit(db)) throw transactionLost();
}

void Database::Impl::fail(int rc, std::string_view table) { detail::throwSqliteFailure(db, rc, name, table, &unfit); }

void Database::Impl::exec(const char* sql, std::string_view table) {
    unfit.set = false;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, table);
}

detail::Statement Database::Impl::prepare(std::string_view sql, std::string_view table) {
    return detail::prepare(db, sql, name, table, &unfit);
}

std::vector<detail::Column> Database::Impl::columnsOf(std::string_view schema, std::string_view table) {
    detail::Statement s = prepare("SELECT * FROM " + quoteIdentifier(schema) + "." + quoteIdentifier(table), table);
    std::vector<detail::Column> columns;
    const int n = sqlite3_column_count(s.st);
    for (int k = 0; k < n; ++k) {
        const char* column = sqlite3_column_name(s.st, k);
        const char* declared = sqlite3_column_decltype(s.st, k);
        columns.push_back({column ? column : "", declared ? declared : "", detail::fitOfDeclaredType(declared)});
    }
    return columns;
}

bool Database::Impl::isEmpty(std::string_view table) {
    detail::Statement s = prepare("SELECT 1 FROM main." + quoteIdentifier(table) + " LIMIT 1", table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, table);
    return rc == SQLITE_DONE;
}

void Database::Impl::closeNoThrow() noexcept {
    if (odbc) {
        for (Recordset::Impl* r : recordsets) {
            r->release();
            r->owner = nullptr;
        }
        recordsets.clear();
        odbc.reset();  // rolls back what is pending
        transactionDepth = 0;
        return;
    }
    if (!db) return;
    for (Recordset::Impl* r : recordsets) {
        r->release();
        r->owner = nullptr;
    }
    recordsets.clear();
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    db = nullptr;
    transactionDepth = 0;
    attached.clear();
}

// ---- Opening

void Database::Impl::connect() {
    // A database and its recordsets serve one thread at a time, so SQLite's own locking
    // of the connection is not needed.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(nativePath.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = rc & 0xff;
        sqlite3_close_v2(db);
        db = nullptr;
        if (code == SQLITE_CANTOPEN) throw Failure(dberr::CouldNotFindFile, couldNotFind(name));
        if (detail::isFormatError(code)) throw Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(name));
        detail::throwSqliteFailure(nullptr, rc, name, {}, nullptr);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    detail::guardConnection(db);
    detail::registerFitFunctions(db, &unfit);
    if (exclusive) {
        const int lock = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
        if (lock != SQLITE_OK) throw openFailure(lock);
    }
}

Failure Database::Impl::openFailure(int rc) const {
    const int code = rc & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Failure(dberr::FileInUse, detail::fileInUse(name));
    if (detail::isFormatError(code) || code == SQLITE_ERROR)
        return Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(name));
    if (code == SQLITE_CANTOPEN) return Failure(dberr::CouldNotFindFile, couldNotFind(name));
    return detail::sqliteFailure(db, code, name, {}, nullptr);
}

bool Database::Impl::readSchema() {
    bool hasProperties = false;
    detail::Statement s;
    int rc = sqlite3_prepare_v2(db, "SELECT type, name FROM main.sqlite_master", -1, &s.st, nullptr);
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(s.st);
        if (rc == SQLITE_ROW && detail::columnText(s.st, 0) == "table" &&
            sqlite3_stricmp(detail::columnText(s.st, 1).c_str(), "MSysDbProperties") == 0)
            hasProperties = true;
    }
    if (rc != SQLITE_DONE) throw openFailure(rc);
    return hasProperties;
}

void Database::Impl::checkPassword(std::string_view connectString) {
    std::string verifier;
    {
        detail::Statement s;
        // A properties table without the columns of a verifier holds no password.
        if (sqlite3_prepare_v2(db, "SELECT Value FROM MSysDbProperties WHERE Name = 'Password' COLLATE NOCASE", -1,
                               &s.st, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(s.st);
            if (rc == SQLITE_ROW)
                verifier = detail::columnText(s.st, 0);
            else if (rc != SQLITE_DONE)
                throw openFailure(rc);
        } else if (detail::isFormatError(sqlite3_extended_errcode(db))) {
            throw openFailure(sqlite3_extended_errcode(db));
        }
    }
    if (!verifier.empty() && !checkPasswordVerifier(passwordOf(connectString), verifier))
        throw Failure(dberr::NotValidPassword, "Not a valid password.");
}

void Database::Impl::holdExclusively() {
    // In exclusive locking mode the lock taken here is kept until the file is closed.
    const int rc =
        sqlite3_exec(db,
                     readOnly ? "BEGIN; SELECT count(*) FROM main.sqlite_master; COMMIT" : "BEGIN EXCLUSIVE; COMMIT",
                     nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw openFailure(sqlite3_extended_errcode(db));
}

// ---- Workspace

namespace {

// The native path of the database file `path`, refused the way Jet refuses a file it cannot
// open. A file without any write bit is read-only, like the Windows attribute, even for root:
// `readOnly` is then set. `kind` tells which engine reads it.
std::filesystem::path databaseFile(const std::string& path, FileKind& kind, bool& readOnly) {
    std::filesystem::path native;
    try {
        native = platform::toNative(path);
    } catch (const Failure&) {
        throw Failure(dberr::CouldNotFindFile, couldNotFind(path));
    }
    const std::optional<platform::FileAttributes> attributes = platform::fileAttributes(path);
    if (!attributes) throw Failure(dberr::CouldNotFindFile, couldNotFind(path));
    if (attributes->readOnly) readOnly = true;
    kind = kindOfFile(native);
    if (kind.kind == DatabaseKind::Access) return native;
    // An empty file would pass for an empty database in SQLite; Jet knows no such thing.
    if (!detail::hasSqliteHeader(native)) throw Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(path));
    return native;
}

// The file as the ODBC driver reads it: the host's path, also for a Windows build under Wine,
// whose odbc32 hands the path to the host's driver manager as it is.
std::string driverPathOf(const std::filesystem::path& native) {
#ifdef _WIN32
    using HostName = char* (*)(const wchar_t*);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto hostName = reinterpret_cast<HostName>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))) {
            if (char* host = hostName(native.c_str())) {
                std::string text = host;
                HeapFree(GetProcessHeap(), 0, host);
                return text;
            }
        }
    }
#endif
    return platform::utf8Of(native);
}

}  // namespace

std::string Workspace::sqliteThroughOdbc() const {
    if (!sqliteThroughOdbc_.empty() || !platform::environmentSwitchesBuiltIn()) return sqliteThroughOdbc_;
    const char* driver = std::getenv("NELVO_TEST_ODBC_SQLITE");
    return driver ? driver : "";
}

namespace {}  // namespace

Database Workspace::OpenDatabase(std::string_view name, bool exclusive, bool readOnly, std::string_view connect) {
    platform::checkpoint("open-db");
    auto impl = std::make_unique<Database::Impl>();
    impl->name = std::string(name);
    FileKind kind;
    const std::filesystem::path native = databaseFile(impl->name, kind, readOnly);
    // SQLite takes UTF-8 file names on every system.
    impl->nativePath = platform::utf8Of(native);
    impl->exclusive = exclusive;
    impl->readOnly = readOnly;
    if (kind.kind == DatabaseKind::Access) {
        std::string driver = chooseAccessDriver(accessDriver_, installedOdbcDrivers(), kind);
        if (driver.empty()) throw noAccessDriver(impl->name, kind, accessDriver_);
        detail::OdbcBackend::open(*impl, std::make_unique<AccessDialect>(), std::move(driver), driverPathOf(native),
                                  connect);
        return Database(std::move(impl));
    }
    if (std::string driver = sqliteThroughOdbc(); !driver.empty()) {
        detail::OdbcBackend::open(*impl, std::make_unique<SqliteOdbcDialect>(), std::move(driver), driverPathOf(native),
                                  connect);
        return Database(std::move(impl));
    }
    impl->connect();
    if (impl->readSchema()) impl->checkPassword(connect);
    if (exclusive) impl->holdExclusively();
    return Database(std::move(impl));
}

// ---- Database

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

const std::string& Database::name() const { return impl_->name; }
bool Database::isOpen() const { return impl_ && impl_->isOpen(); }
sqlite3* Database::handle() const { return impl_ ? impl_->db : nullptr; }
detail::OdbcDatabase* Database::odbc() const { return impl_ ? impl_->odbc.get() : nullptr; }

int Database::tableCount() const {
    impl_->ensureOpen();
    Impl& d = *impl_;
    if (d.odbc) return detail::OdbcBackend::tableCount(d);
    int version = -1;
    {
        detail::Statement s = d.prepare("PRAGMA main.schema_version", {});
        const int rc = sqlite3_step(s.st);
        if (rc != SQLITE_ROW) d.fail(rc, {});
        version = sqlite3_column_int(s.st, 0);
    }
    if (version != d.tablesSchemaVersion) {
        detail::Statement s = d.prepare(
            "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
            "ORDER BY rowid",
            {});
        std::vector<std::string> tables;
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) tables.push_back(detail::columnText(s.st, 0));
        if (rc != SQLITE_DONE) d.fail(rc, {});
        d.tables = std::move(tables);
        d.tablesSchemaVersion = version;
    }
    return static_cast<int>(d.tables.size());
}

std::string Database::tableName(int i) const {
    const int count = tableCount();
    if (i < 0 || i >= count)
        throw Failure(dberr::ItemNotFound, "Item not found in this collection: table " + std::to_string(i) + " of '" +
                                               impl_->name + "' (it has " + std::to_string(count) + " tables).");
    if (impl_->odbc) return impl_->odbc->tables[static_cast<size_t>(i)];
    return impl_->tables[static_cast<size_t>(i)];
}

std::int64_t Database::rowCount(std::string_view table) const {
    impl_->ensureOpen();
    if (impl_->odbc) return detail::OdbcBackend::rowCount(*impl_, table);
    detail::Statement s = impl_->prepare("SELECT count(*) FROM " + quoteIdentifier(table), table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW) impl_->fail(rc, table);
    return sqlite3_column_int64(s.st, 0);
}

void Database::Impl::requireTransaction() const {
    if (transactionDepth == 0)
        throw Failure(dberr::NoTransaction,
                      "You tried to commit or rollback a transaction without first beginning a "
                      "transaction ('" +
                          name + "').");
}

void Database::BeginTrans() {
    impl_->ensureOpen();
    Impl& d = *impl_;
    if (d.odbc) return detail::OdbcBackend::begin(d);
    d.ensureTransactionIntact();
    if (d.transactionDepth == 0)
        d.exec("BEGIN");
    else
        d.exec(("SAVEPOINT nelvo_trans_" + std::to_string(d.transactionDepth)).c_str());
    ++d.transactionDepth;
}

void Database::CommitTrans() {
    impl_->ensureOpen();
    Impl& d = *impl_;
    if (d.odbc) return detail::OdbcBackend::commit(d);
    d.requireTransaction();
    if (sqlite3_get_autocommit(d.db)) {
        d.transactionDepth = 0;
        throw d.transactionLost();
    }
    platform::checkpoint("commit-db");
    if (d.transactionDepth == 1)
        d.exec("COMMIT");
    else
        d.exec(("RELEASE nelvo_trans_" + std::to_string(d.transactionDepth - 1)).c_str());
    --d.transactionDepth;
}

void Database::Rollback() {
    impl_->ensureOpen();
    Impl& d = *impl_;
    if (d.odbc) return detail::OdbcBackend::rollback(d);
    d.requireTransaction();
    if (sqlite3_get_autocommit(d.db)) {
        d.transactionDepth = 0;  // already undone by SQLite
        return;
    }
    if (d.transactionDepth == 1) {
        d.exec("ROLLBACK");
    } else {
        const std::string sp = "nelvo_trans_" + std::to_string(d.transactionDepth - 1);
        d.exec(("ROLLBACK TO " + sp + "; RELEASE " + sp).c_str());
    }
    --d.transactionDepth;
}

void Database::setPrivate() {
    impl_->ensureOpen();
    // Through ODBC the driver writes as it always does.
    if (impl_->odbc) return;
    impl_->exec("PRAGMA main.synchronous=OFF; PRAGMA main.journal_mode=MEMORY");
}

// ---- Appending

Database::Impl::AppendSource Database::Impl::sourceFor(Impl& from, std::string_view fromTable) {
    AppendSource source;
    // Another connection cannot read what `from` holds locked or has not committed yet;
    // such a source is read through its own connection.
    bool viaOwnConnection = &from != this && (from.exclusive || !sqlite3_get_autocommit(from.db));
    if (&from != this && !viaOwnConnection) {
        auto it = attached.find(from.nativePath);
        if (it == attached.end()) {
            const std::string alias = "nelvo_src_" + std::to_string(attached.size() + 1);
            detail::Statement a = prepare("ATTACH DATABASE ?1 AS " + alias, fromTable);
            const std::string uri = readOnlyUri(from.nativePath);
            sqlite3_bind_text(a.st, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
            // Past SQLite's limit of attached files the source is read through its own
            // connection as well.
            if (sqlite3_step(a.st) == SQLITE_DONE)
                it = attached.emplace(from.nativePath, alias).first;
            else
                viaOwnConnection = true;
        }
        if (it != attached.end()) source.schema = it->second;
    }
    if (viaOwnConnection) {
        source.ownRows = from.prepare("SELECT * FROM " + quoteIdentifier(fromTable), fromTable);
        for (int k = 0; k < sqlite3_column_count(source.ownRows.st); ++k)
            source.columns.push_back({sqlite3_column_name(source.ownRows.st, k), "", detail::Fit::Anything});
    } else {
        source.columns = columnsOf(source.schema, fromTable);
    }
    return source;
}

Database::Impl::ColumnPairing Database::Impl::pairColumns(const AppendSource& source,
                                                          std::vector<detail::Column> target,
                                                          std::string_view fromTable) {
    ColumnPairing pairing;
    pairing.target = std::move(target);
    std::vector<std::string> fromNames, toNames;
    for (const detail::Column& c : source.columns) fromNames.push_back(c.name);
    for (const detail::Column& c : pairing.target) toNames.push_back(c.name);
    const std::vector<int> place = pairFields(fromNames, toNames, fromTable);
    for (size_t k = 0; k < place.size(); ++k) {
        pairing.into.push_back(&pairing.target[static_cast<size_t>(place[k])]);
        pairing.inPlace = pairing.inPlace && place[k] == static_cast<int>(k);
        pairing.columnList += (k ? "," : "") + quoteIdentifier(pairing.into[k]->name);
    }
    return pairing;
}

std::int64_t Database::Impl::appendRowByRow(Impl& from, AppendSource& source, const ColumnPairing& pairing,
                                            std::string_view fromTable, std::string_view toTable) {
    const size_t n = pairing.into.size();
    std::string values;
    for (size_t k = 0; k < n; ++k)
        values += (k ? "," : "") + detail::fitExpression("?" + std::to_string(k + 1), pairing.into[k]->fit, toTable,
                                                         pairing.into[k]->name);
    // OR ABORT: a table's own conflict clause (IGNORE, REPLACE) would drop or overwrite rows
    // unseen, where a collision must fail like any other.
    detail::Statement insert = prepare("INSERT OR ABORT INTO main." + quoteIdentifier(toTable) + "(" +
                                           pairing.columnList + ") VALUES(" + values + ")",
                                       toTable);
    std::int64_t appended = 0;
    int rc;
    while ((rc = sqlite3_step(source.ownRows.st)) == SQLITE_ROW) {
        for (size_t k = 0; k < n; ++k)
            sqlite3_bind_value(insert.st, static_cast<int>(k + 1),
                               sqlite3_column_value(source.ownRows.st, static_cast<int>(k)));
        unfit.set = false;
        const int irc = sqlite3_step(insert.st);
        sqlite3_reset(insert.st);
        if (irc != SQLITE_DONE) fail(irc, toTable);
        ++appended;
    }
    if (rc != SQLITE_DONE) from.fail(rc, fromTable);
    return appended;
}

Database::Impl::BulkCopy Database::Impl::bulkInsert(const AppendSource& source, const ColumnPairing& pairing,
                                                    std::string_view fromTable, std::string_view toTable) {
    using detail::Fit;
    const std::vector<detail::Column>& fromColumns = source.columns;
    const size_t n = fromColumns.size();
    const std::string target = "main." + quoteIdentifier(toTable);
    const std::string sourceTable = quoteIdentifier(source.schema) + "." + quoteIdentifier(fromTable);
    // Values that a field cannot hold are rare, and for each field a plain comparison
    // tells them exactly; the copy stays one INSERT … SELECT.
    std::vector<std::string> unfitTest(n);
    bool anyTest = false;
    bool sameLayout = pairing.inPlace && n == pairing.target.size();
    for (size_t k = 0; k < n; ++k) {
        const Fit want = pairing.into[k]->fit;
        const Fit have = fromColumns[k].fit;
        // A numeric column keeps as text only what is no number.
        const bool numericColumn = have == Fit::Number || have == Fit::DateTime || have == Fit::Real;
        const std::string c = quoteIdentifier(fromColumns[k].name);
        // Unary + compares the stored value as it is, without the column's affinity.
        if (want == Fit::NotBlob || (want == Fit::DateTime && numericColumn))
            unfitTest[k] = "+" + c + ">=x''";  // only blobs sort at or above the empty blob
        else if (want == Fit::Number && numericColumn)
            unfitTest[k] = "+" + c + ">=''";  // text kept in a numeric column is never a number
        else if (want == Fit::Real && have == Fit::Real)
            unfitTest[k] = "+" + c + ">=''";  // a real column holds no integers
        else if (want == Fit::Real && numericColumn)
            // Beyond 2^53 an integer may not be a real's exact value.
            unfitTest[k] = "+" + c + ">='' OR (typeof(" + c + ")='integer' AND (+" + c + ">9007199254740992 OR +" + c +
                           "<-9007199254740992))";
        else if (want != Fit::Anything)
            unfitTest[k] = "nelvo_unfit(" + c + "," + std::to_string(static_cast<int>(want)) + ")";
        anyTest = anyTest || !unfitTest[k].empty();
        if (sqlite3_stricmp(pairing.into[k]->declared.c_str(), fromColumns[k].declared.c_str()) != 0)
            sameLayout = false;
    }
    std::string selectList;
    for (size_t k = 0; k < n; ++k) selectList += (k ? "," : "") + quoteIdentifier(fromColumns[k].name);
    const std::string plainInsert =
        "INSERT OR ABORT INTO " + target + "(" + pairing.columnList + ") SELECT " + selectList + " FROM " + sourceTable;
    // SQLite copies whole records, much faster, for a bare "INSERT INTO t SELECT * FROM s"
    // between tables of the same layout (into a table with indexes, only when empty).
    const std::string recordCopy = "INSERT OR ABORT INTO " + target + " SELECT * FROM " + sourceTable;
    if (!anyTest) return {sameLayout ? recordCopy : plainInsert, {}, {}, {}};

    std::string any, check, checkedList;
    for (size_t k = 0; k < n; ++k) {
        const std::string c = quoteIdentifier(fromColumns[k].name);
        checkedList += (k ? "," : "") + detail::fitExpression(c, pairing.into[k]->fit, toTable, pairing.into[k]->name);
        if (unfitTest[k].empty()) continue;
        any += (any.empty() ? "(" : " OR (") + unfitTest[k] + ")";
        check += (check.empty() ? "" : " AND ") +
                 detail::checkExpression(c, pairing.into[k]->fit, toTable, pairing.into[k]->name);
    }
    if (sameLayout && isEmpty(toTable)) {
        // Checked field by field, the copy stops at the first value that does not fit and
        // names its field.
        return {recordCopy, any, sourceTable,
                "INSERT OR ABORT INTO " + target + "(" + pairing.columnList + ") SELECT " + checkedList + " FROM " +
                    sourceTable};
    }
    // The tests ride along in the copy's own scan; a row they pick out is checked field by
    // field, which stops the statement naming the field.
    return {plainInsert + " WHERE CASE WHEN " + any + " THEN " + check + " ELSE 1 END", {}, {}, {}};
}

namespace {

// A read-only connection of its own to a file that another connection has open, for work on
// another thread; failures name the file as `name`.
class ConnectionApart {
public:
    ConnectionApart(const std::string& nativePath, std::string_view name, std::string_view table) : name_(name) {
        const int rc =
            sqlite3_open_v2(readOnlyUri(nativePath).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) {
            const Failure f = detail::sqliteFailure(db_, rc, name_, table, nullptr);
            sqlite3_close(db_);
            throw f;
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        detail::guardConnection(db_);
        detail::registerFitFunctions(db_, nullptr);
    }
    ~ConnectionApart() {
        s_ = detail::Statement();  // a connection with a statement left does not close
        sqlite3_close(db_);
    }
    ConnectionApart(const ConnectionApart&) = delete;
    ConnectionApart& operator=(const ConnectionApart&) = delete;

    // Steps `sql` once: SQLITE_ROW or SQLITE_DONE; the statement stays for column().
    int step(const std::string& sql, std::string_view table) {
        s_ = detail::Statement();
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &s_.st, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s_.st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, table);
        return rc;
    }
    std::int64_t column() const { return sqlite3_column_int64(s_.st, 0); }

private:
    [[noreturn]] void fail(int rc, std::string_view table) {
        detail::throwSqliteFailure(db_, rc, name_, table, nullptr);
    }

    sqlite3* db_ = nullptr;
    std::string name_;
    detail::Statement s_;
};

}  // namespace

std::future<std::vector<std::int64_t>> Database::rowCountsApart(std::vector<std::string> tables) const {
    impl_->ensureOpen();
    if (impl_->odbc)
        return std::async(std::launch::deferred, [this, tables] {
            std::vector<std::int64_t> counts;
            for (const std::string& t : tables) counts.push_back(rowCount(t));
            return counts;
        });
    return std::async(std::launch::async, [native = impl_->nativePath, name = impl_->name, tables] {
        std::vector<std::int64_t> counts;
        ConnectionApart c(native, name, tables.empty() ? std::string() : tables.front());
        for (const std::string& t : tables) {
            if (c.step("SELECT count(*) FROM main." + quoteIdentifier(t), t) != SQLITE_ROW)
                throw Failure(dberr::Generic, "The rows of table '" + t + "' of '" + name + "' could not be counted.");
            counts.push_back(c.column());
        }
        return counts;
    });
}

std::int64_t Database::Impl::runBulkCopy(Impl& from, const BulkCopy& copy, std::string_view fromTable,
                                         std::string_view toTable) {
    const auto run = [&](const std::string& sql) {
        detail::Statement insert = prepare(sql, toTable);
        unfit.set = false;
        const int rc = sqlite3_step(insert.st);
        if (rc != SQLITE_DONE) fail(rc, toTable);
        return sqlite3_changes64(db);
    };
    if (copy.unfit.empty()) return run(copy.insert);
    // The scan reads the source while the records are copied, on a second processor where
    // there is one; the future waits for it however the copy ends.
    std::future<bool> unfitRow =
        std::async(std::launch::async, [native = from.nativePath, name = from.name, &copy, fromTable] {
            return ConnectionApart(native, name, fromTable)
                       .step("SELECT 1 FROM main." + quoteIdentifier(fromTable) + " WHERE " + copy.unfit + " LIMIT 1",
                             fromTable) == SQLITE_ROW;
        });
    const std::int64_t copied = run(copy.insert);
    bool unfitFound = false;
    try {
        unfitFound = unfitRow.get();
    } catch (const Failure&) {
        // Not every file can be read on a second connection (one in WAL mode without its index
        // file beside it); such a source is scanned here.
        detail::Statement scan =
            prepare("SELECT 1 FROM " + copy.source + " WHERE " + copy.unfit + " LIMIT 1", fromTable);
        const int rc = sqlite3_step(scan.st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail(rc, fromTable);
        unfitFound = rc == SQLITE_ROW;
    }
    if (!unfitFound) return copied;
    exec("ROLLBACK TO nelvo_append", toTable);
    return run(copy.checked);
}

std::int64_t Database::appendAll(Database& from, std::string_view fromTable, std::string_view toTable) {
    impl_->ensureOpen();
    from.impl_->ensureOpen();
    platform::checkpoint("append-rows");
    if (impl_->odbc || from.impl_->odbc) {
        if (!impl_->odbc || !from.impl_->odbc)
            throw Failure(dberr::Generic, "The rows of '" + from.impl_->name + "' cannot be carried into '" +
                                              impl_->name + "': one is opened through ODBC and the other is not.");
        return detail::OdbcBackend::appendAll(*impl_, *from.impl_, fromTable, toTable);
    }
    impl_->ensureTransactionIntact();
    Impl& d = *impl_;
    std::vector<detail::Column> target = d.columnsOf("main", toTable);
    Impl::AppendSource source = d.sourceFor(*from.impl_, fromTable);
    const Impl::ColumnPairing pairing = d.pairColumns(source, std::move(target), fromTable);

    d.exec("SAVEPOINT nelvo_append", toTable);
    try {
        std::int64_t appended = 0;
        if (source.ownRows.st) {
            appended = d.appendRowByRow(*from.impl_, source, pairing, fromTable, toTable);
        } else {
            appended =
                d.runBulkCopy(*from.impl_, d.bulkInsert(source, pairing, fromTable, toTable), fromTable, toTable);
        }
        d.exec("RELEASE nelvo_append", toTable);
        return appended;
    } catch (...) {
        // All or nothing; if SQLite already gave up the transaction there is nothing to undo.
        if (!sqlite3_get_autocommit(d.db))
            sqlite3_exec(d.db, "ROLLBACK TO nelvo_append; RELEASE nelvo_append", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string Database::quickCheck() { return db::quickCheck(*this, {}); }

void Database::Close() {
    if (!impl_ || !impl_->isOpen()) return;
    platform::checkpoint("close-db");
    Impl& d = *impl_;
    if (d.odbc) return detail::OdbcBackend::close(d);
    const bool lost = d.transactionDepth > 0 && sqlite3_get_autocommit(d.db);
    std::optional<Failure> failure;
    if (!sqlite3_get_autocommit(d.db)) {
        const int rc = sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) failure = detail::sqliteFailure(d.db, rc, d.name, {}, &d.unfit);
    }
    d.transactionDepth = 0;
    if (!failure && sqlite3_get_autocommit(d.db)) {
        for (const auto& [path, alias] : d.attached)
            sqlite3_exec(d.db, ("DETACH DATABASE " + alias).c_str(), nullptr, nullptr, nullptr);
        d.attached.clear();
    }
    d.closeNoThrow();
    if (failure) throw *failure;
    if (lost) throw d.transactionLost();
}

}  // namespace nelvo::db
