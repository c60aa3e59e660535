// Workspace and Database over SQLite.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "database/access_open.h"
#include "database/database_impl.h"
#include "platform/files.h"
#include "platform/paths.h"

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

struct Statement {
    sqlite3_stmt* st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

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
        throw Failure(dberr::ItemNotFound, "Item not found in this collection: the new structure has no place for field '" +
                                               from[k] + "' of table '" + std::string(table) + "'.");
    }
    return place;
}

// ---- Database::Impl

Database::Impl::~Impl() { closeNoThrow(); }

void Database::Impl::ensureOpen() const {
    if (!db) throw Failure(dberr::ObjectInvalid, "Object invalid or no longer set: the database '" + name + "' is closed.");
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

void Database::Impl::fail(int rc, std::string_view table) {
    detail::throwSqliteFailure(db, rc, name, table, &unfit);
}

void Database::Impl::exec(const char* sql, std::string_view table) {
    unfit.set = false;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, table);
}

sqlite3_stmt* Database::Impl::prepare(const std::string& sql, std::string_view table) {
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        fail(sqlite3_extended_errcode(db), table);
    }
    return st;
}

std::vector<detail::Column> Database::Impl::columnsOf(std::string_view schema, std::string_view table) {
    Statement s;
    s.st = prepare("SELECT * FROM " + quoteIdentifier(schema) + "." + quoteIdentifier(table), table);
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
    Statement s;
    s.st = prepare("SELECT 1 FROM main." + quoteIdentifier(table) + " LIMIT 1", table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(rc, table);
    return rc == SQLITE_DONE;
}

void Database::Impl::closeNoThrow() noexcept {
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

// ---- Workspace

Database Workspace::OpenDatabase(std::string_view name, bool exclusive, bool readOnly, std::string_view connect) {
    platform::checkpoint("open-db");
    const std::string path(name);
    std::filesystem::path native;
    try {
        native = platform::toNative(name);
    } catch (const Failure&) {
        throw Failure(dberr::CouldNotFindFile, couldNotFind(path));
    }
    const std::optional<platform::FileAttributes> attributes = platform::fileAttributes(name);
    if (!attributes) throw Failure(dberr::CouldNotFindFile, couldNotFind(path));
    if (const FileKind kind = kindOfFile(native); kind.kind == DatabaseKind::Access)
        detail::refuseAccessFile(path, kind, accessDriver_);
    // An empty file would pass for an empty database in SQLite; Jet knows no such thing.
    if (!detail::hasSqliteHeader(native)) throw Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(path));
    // A file without any write bit is read-only, like the Windows attribute, even for root.
    if (attributes->readOnly) readOnly = true;

    auto impl = std::make_unique<Database::Impl>();
    impl->name = path;
    // SQLite takes UTF-8 file names on every system.
    impl->nativePath = platform::utf8Of(native);
    impl->exclusive = exclusive;
    impl->readOnly = readOnly;

    // A database and its recordsets serve one thread at a time, so SQLite's own locking
    // of the connection is not needed.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(impl->nativePath.c_str(), &impl->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = rc & 0xff;
        sqlite3_close_v2(impl->db);
        impl->db = nullptr;
        if (code == SQLITE_CANTOPEN) throw Failure(dberr::CouldNotFindFile, couldNotFind(path));
        if (detail::isFormatError(code)) throw Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(path));
        detail::throwSqliteFailure(nullptr, rc, path, {}, nullptr);
    }
    sqlite3* db = impl->db;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    detail::guardConnection(db);
    detail::registerFitFunctions(db, &impl->unfit);

    // Opening failures are told in the terms of the file, not of SQL.
    auto openFailure = [&](int code) -> Failure {
        code &= 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return Failure(dberr::FileInUse, detail::fileInUse(path));
        if (detail::isFormatError(code) || code == SQLITE_ERROR)
            return Failure(dberr::UnrecognizedFormat, detail::unrecognizedFormat(path));
        if (code == SQLITE_CANTOPEN) return Failure(dberr::CouldNotFindFile, couldNotFind(path));
        try {
            detail::throwSqliteFailure(db, code, path, {}, nullptr);
        } catch (const Failure& f) {
            return f;
        }
        return Failure(dberr::Generic, "Could not open '" + path + "'.");
    };

    if (exclusive) {
        rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) throw openFailure(rc);
    }

    // Reading the whole schema proves the file is a sound database (and, in exclusive
    // mode, takes the lock that keeps writers out).
    bool hasProperties = false;
    {
        Statement s;
        rc = sqlite3_prepare_v2(db, "SELECT type, name FROM main.sqlite_master", -1, &s.st, nullptr);
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(s.st);
            if (rc == SQLITE_ROW) {
                const char* type = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
                const char* table = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
                if (type && table && std::strcmp(type, "table") == 0 && sqlite3_stricmp(table, "MSysDbProperties") == 0)
                    hasProperties = true;
            }
        }
        if (rc != SQLITE_DONE) throw openFailure(rc);
    }

    if (hasProperties) {
        std::string verifier;
        bool found = false;
        {
            Statement s;
            if (sqlite3_prepare_v2(db, "SELECT Value FROM MSysDbProperties WHERE Name = 'Password' COLLATE NOCASE", -1,
                                   &s.st, nullptr) == SQLITE_OK) {
                rc = sqlite3_step(s.st);
                if (rc == SQLITE_ROW && sqlite3_column_type(s.st, 0) != SQLITE_NULL) {
                    found = true;
                    verifier = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
                } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                    throw openFailure(rc);
                }
            } else if (detail::isFormatError(sqlite3_extended_errcode(db))) {
                throw openFailure(sqlite3_extended_errcode(db));
            }
        }
        if (found && !verifier.empty() && !checkPasswordVerifier(passwordOf(connect), verifier))
            throw Failure(dberr::NotValidPassword, "Not a valid password.");
    }

    if (exclusive) {
        // In exclusive locking mode the lock taken here is kept until the file is closed.
        rc = sqlite3_exec(db, readOnly ? "BEGIN; SELECT count(*) FROM main.sqlite_master; COMMIT" : "BEGIN EXCLUSIVE; COMMIT",
                          nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const Failure f = openFailure(sqlite3_extended_errcode(db));
            throw f;
        }
    }
    return Database(std::move(impl));
}

// ---- Database

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

const std::string& Database::name() const { return impl_->name; }
bool Database::isOpen() const { return impl_ && impl_->db; }
sqlite3* Database::handle() const { return impl_ ? impl_->db : nullptr; }

int Database::tableCount() const {
    impl_->ensureOpen();
    Impl& d = *impl_;
    int version = -1;
    {
        Statement s;
        s.st = d.prepare("PRAGMA main.schema_version", {});
        const int rc = sqlite3_step(s.st);
        if (rc != SQLITE_ROW) d.fail(rc, {});
        version = sqlite3_column_int(s.st, 0);
    }
    if (version != d.tablesSchemaVersion) {
        Statement s;
        s.st = d.prepare(
            "SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
            "ORDER BY rowid",
            {});
        std::vector<std::string> tables;
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)));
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
    return impl_->tables[static_cast<size_t>(i)];
}

std::int64_t Database::rowCount(std::string_view table) const {
    impl_->ensureOpen();
    Statement s;
    s.st = impl_->prepare("SELECT count(*) FROM " + quoteIdentifier(table), table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW) impl_->fail(rc, table);
    return sqlite3_column_int64(s.st, 0);
}

void Database::Impl::requireTransaction() const {
    if (transactionDepth == 0)
        throw Failure(dberr::NoTransaction, "You tried to commit or rollback a transaction without first beginning a "
                                            "transaction ('" + name + "').");
}

void Database::BeginTrans() {
    impl_->ensureOpen();
    Impl& d = *impl_;
    d.ensureTransactionIntact();
    if (d.transactionDepth == 0) d.exec("BEGIN");
    else d.exec(("SAVEPOINT nelvo_trans_" + std::to_string(d.transactionDepth)).c_str());
    ++d.transactionDepth;
}

void Database::CommitTrans() {
    impl_->ensureOpen();
    Impl& d = *impl_;
    d.requireTransaction();
    if (sqlite3_get_autocommit(d.db)) {
        d.transactionDepth = 0;
        throw d.transactionLost();
    }
    platform::checkpoint("commit-db");
    if (d.transactionDepth == 1) d.exec("COMMIT");
    else d.exec(("RELEASE nelvo_trans_" + std::to_string(d.transactionDepth - 1)).c_str());
    --d.transactionDepth;
}

void Database::Rollback() {
    impl_->ensureOpen();
    Impl& d = *impl_;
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
    impl_->exec("PRAGMA main.synchronous=OFF; PRAGMA main.journal_mode=MEMORY");
}

std::int64_t Database::appendAll(Database& from, std::string_view fromTable, std::string_view toTable) {
    impl_->ensureOpen();
    from.impl_->ensureOpen();
    platform::checkpoint("append-rows");
    impl_->ensureTransactionIntact();
    Impl& d = *impl_;
    Impl& s = *from.impl_;
    const std::vector<detail::Column> toColumns = d.columnsOf("main", toTable);

    // Another connection cannot read what `from` holds locked or has not committed yet;
    // such a source is read through its own connection.
    bool viaOwnConnection = &s != &d && (s.exclusive || !sqlite3_get_autocommit(s.db));

    std::string schema = "main";
    if (&s != &d && !viaOwnConnection) {
        auto it = d.attached.find(s.nativePath);
        if (it == d.attached.end()) {
            const std::string alias = "nelvo_src_" + std::to_string(d.attached.size() + 1);
            Statement a;
            a.st = d.prepare("ATTACH DATABASE ?1 AS " + alias, fromTable);
            const std::string uri = readOnlyUri(s.nativePath);
            sqlite3_bind_text(a.st, 1, uri.c_str(), static_cast<int>(uri.size()), SQLITE_TRANSIENT);
            // Past SQLite's limit of attached files the source is read through its own
            // connection as well.
            if (sqlite3_step(a.st) == SQLITE_DONE) it = d.attached.emplace(s.nativePath, alias).first;
            else viaOwnConnection = true;
        }
        if (it != d.attached.end()) schema = it->second;
    }

    std::vector<detail::Column> fromColumns;
    Statement source;  // only for a source read through its own connection
    if (viaOwnConnection) {
        source.st = s.prepare("SELECT * FROM " + quoteIdentifier(fromTable), fromTable);
        for (int k = 0; k < sqlite3_column_count(source.st); ++k)
            fromColumns.push_back({sqlite3_column_name(source.st, k), "", detail::Fit::Anything});
    } else {
        fromColumns = d.columnsOf(schema, fromTable);
    }
    std::vector<int> place;
    {
        std::vector<std::string> fromNames, toNames;
        for (const detail::Column& c : fromColumns) fromNames.push_back(c.name);
        for (const detail::Column& c : toColumns) toNames.push_back(c.name);
        place = pairFields(fromNames, toNames, fromTable);
    }
    const size_t n = fromColumns.size();
    // The new field of each installed field, in the installed table's order.
    std::vector<const detail::Column*> into(n);
    bool inPlace = true;
    for (size_t k = 0; k < n; ++k) {
        into[k] = &toColumns[static_cast<size_t>(place[k])];
        inPlace = inPlace && place[k] == static_cast<int>(k);
    }
    // Every insert says OR ABORT: a table's own conflict clause (IGNORE, REPLACE) would drop or
    // overwrite rows unseen, where a collision must fail like any other.
    const std::string target = "main." + quoteIdentifier(toTable);
    std::string columnList;
    for (size_t k = 0; k < n; ++k) columnList += (k ? "," : "") + quoteIdentifier(into[k]->name);

    d.exec("SAVEPOINT nelvo_append", toTable);
    try {
        std::int64_t appended = 0;
        if (viaOwnConnection) {
            std::string values;
            for (size_t k = 0; k < n; ++k)
                values += (k ? "," : "") + detail::fitExpression("?" + std::to_string(k + 1), into[k]->fit,
                                                                 toTable, into[k]->name);
            Statement insert;
            insert.st = d.prepare("INSERT OR ABORT INTO " + target + "(" + columnList + ") VALUES(" + values + ")", toTable);
            int rc;
            while ((rc = sqlite3_step(source.st)) == SQLITE_ROW) {
                for (size_t k = 0; k < n; ++k)
                    sqlite3_bind_value(insert.st, static_cast<int>(k + 1), sqlite3_column_value(source.st, static_cast<int>(k)));
                d.unfit.set = false;
                const int irc = sqlite3_step(insert.st);
                sqlite3_reset(insert.st);
                if (irc != SQLITE_DONE) d.fail(irc, toTable);
                ++appended;
            }
            if (rc != SQLITE_DONE) s.fail(rc, fromTable);
        } else {
            const std::string sourceTable = quoteIdentifier(schema) + "." + quoteIdentifier(fromTable);
            // Values that a field cannot hold are rare, and for each field a plain comparison
            // tells them exactly; the copy stays one INSERT … SELECT.
            std::vector<std::string> unfit(n);
            bool anyTest = false;
            bool sameLayout = inPlace && n == toColumns.size();
            for (size_t k = 0; k < n; ++k) {
                using detail::Fit;
                const Fit want = into[k]->fit;
                const Fit have = fromColumns[k].fit;
                // A numeric column keeps as text only what is no number.
                const bool numericColumn = have == Fit::Number || have == Fit::DateTime || have == Fit::Real;
                const std::string c = quoteIdentifier(fromColumns[k].name);
                // Unary + compares the stored value as it is, without the column's affinity.
                if (want == Fit::NotBlob || (want == Fit::DateTime && numericColumn))
                    unfit[k] = "+" + c + ">=x''";  // only blobs sort at or above the empty blob
                else if (want == Fit::Number && numericColumn)
                    unfit[k] = "+" + c + ">=''";  // text kept in a numeric column is never a number
                else if (want == Fit::Real && have == Fit::Real)
                    unfit[k] = "+" + c + ">=''";  // a real column holds no integers
                else if (want == Fit::Real && numericColumn)
                    // Beyond 2^53 an integer may not be a real's exact value.
                    unfit[k] = "+" + c + ">='' OR (typeof(" + c + ")='integer' AND (+" + c +
                               ">9007199254740992 OR +" + c + "<-9007199254740992))";
                else if (want != Fit::Anything)
                    unfit[k] = "nelvo_unfit(" + c + "," + std::to_string(static_cast<int>(want)) + ")";
                anyTest = anyTest || !unfit[k].empty();
                if (sqlite3_stricmp(into[k]->declared.c_str(), fromColumns[k].declared.c_str()) != 0)
                    sameLayout = false;
            }
            std::string selectList;
            for (size_t k = 0; k < n; ++k) selectList += (k ? "," : "") + quoteIdentifier(fromColumns[k].name);
            const std::string plainInsert =
                "INSERT OR ABORT INTO " + target + "(" + columnList + ") SELECT " + selectList + " FROM " + sourceTable;
            // SQLite copies whole records, much faster, for a bare "INSERT INTO t SELECT * FROM s"
            // between tables of the same layout (into a table with indexes, only when empty).
            const std::string recordCopy = "INSERT OR ABORT INTO " + target + " SELECT * FROM " + sourceTable;
            std::string any, check, checkedList;
            for (size_t k = 0; k < n; ++k) {
                const std::string c = quoteIdentifier(fromColumns[k].name);
                checkedList += (k ? "," : "") + detail::fitExpression(c, into[k]->fit, toTable, into[k]->name);
                if (unfit[k].empty()) continue;
                any += (any.empty() ? "(" : " OR (") + unfit[k] + ")";
                check += (check.empty() ? "" : " AND ") +
                         detail::checkExpression(c, into[k]->fit, toTable, into[k]->name);
            }
            std::string sql;
            if (!anyTest) {
                sql = sameLayout ? recordCopy : plainInsert;
            } else if (sameLayout && d.isEmpty(toTable)) {
                // The record copy is worth a separate look for values that do not fit.
                Statement scan;
                scan.st = d.prepare("SELECT 1 FROM " + sourceTable + " WHERE " + any + " LIMIT 1", fromTable);
                const int rc = sqlite3_step(scan.st);
                if (rc != SQLITE_DONE && rc != SQLITE_ROW) d.fail(rc, fromTable);
                // Checked field by field, the copy stops at the first value that does not fit
                // and names its field.
                sql = rc == SQLITE_DONE ? recordCopy
                                        : "INSERT OR ABORT INTO " + target + "(" + columnList + ") SELECT " + checkedList +
                                              " FROM " + sourceTable;
            } else {
                // The tests ride along in the copy's own scan; a row they pick out is checked
                // field by field, which stops the statement naming the field.
                sql = plainInsert + " WHERE CASE WHEN " + any + " THEN " + check + " ELSE 1 END";
            }
            Statement insert;
            insert.st = d.prepare(sql, toTable);
            d.unfit.set = false;
            const int rc = sqlite3_step(insert.st);
            if (rc != SQLITE_DONE) d.fail(rc, toTable);
            appended = sqlite3_changes64(d.db);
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

std::string Database::quickCheck() {
    impl_->ensureOpen();
    // The check reads every page; mapped, they are not copied one by one. The map is capped so
    // that the memory of an upgrade does not grow with the size of the database.
    impl_->exec("PRAGMA main.mmap_size=67108864");
    Statement s;
    s.st = impl_->prepare("PRAGMA main.quick_check", {});
    std::string findings;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
        const std::string text = line ? line : "";
        if (text == "ok") continue;
        findings += (findings.empty() ? "" : "; ") + text;
    }
    if (rc != SQLITE_DONE) impl_->fail(rc, {});
    return findings;
}

void Database::Close() {
    if (!impl_ || !impl_->db) return;
    platform::checkpoint("close-db");
    Impl& d = *impl_;
    const bool lost = d.transactionDepth > 0 && sqlite3_get_autocommit(d.db);
    std::optional<Failure> failure;
    if (!sqlite3_get_autocommit(d.db)) {
        const int rc = sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            try {
                d.fail(rc, {});
            } catch (const Failure& f) {
                failure = f;
            }
        }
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
