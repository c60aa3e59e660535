// Triggers, AUTOINCREMENT counters and the write-ahead log of a database.
#include "database/schema_rules.h"

#include <fstream>

#include "database/database_impl.h"
#include "platform/paths.h"

namespace nelvo::db {

namespace {

struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement() = default;
    Statement(Statement&& other) noexcept : st(other.st) { other.st = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(st); }
};

sqlite3* handleOf(Database& db) {
    if (!db.isOpen())
        throw Failure(dberr::ObjectInvalid, "Object invalid or no longer set: the database '" + db.name() + "' is closed.");
    return db.handle();
}

[[noreturn]] void fail(Database& db, int rc, std::string_view table = {}) {
    detail::throwSqliteFailure(db.handle(), rc, db.name(), table, nullptr);
}

Statement prepare(Database& db, const std::string& sql, std::string_view table = {}) {
    Statement s;
    if (sqlite3_prepare_v2(handleOf(db), sql.c_str(), static_cast<int>(sql.size()), &s.st, nullptr) != SQLITE_OK)
        fail(db, sqlite3_extended_errcode(db.handle()), table);
    return s;
}

void bindText(sqlite3_stmt* st, int index, std::string_view text) {
    sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Steps a statement that yields no rows.
void run(Database& db, Statement& s, std::string_view table = {}) {
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_DONE) fail(db, rc, table);
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool identifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// True when the statement holds the keyword AUTOINCREMENT: as a bare word, not inside a
// quoted name, a string or a comment. The keyword cannot serve as a bare name.
bool declaresAutoincrement(std::string_view sql) {
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            for (++i; i < n; ++i) {
                if (sql[i] != c) continue;
                if (i + 1 < n && sql[i + 1] == c) {
                    ++i;
                    continue;
                }
                break;
            }
            ++i;
        } else if (c == '[') {
            const size_t end = sql.find(']', i);
            i = end == std::string_view::npos ? n : end + 1;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? n : end + 1;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? n : end + 2;
        } else if (identifierByte(c)) {
            const size_t start = i;
            while (i < n && identifierByte(sql[i])) ++i;
            if (sameTableName(sql.substr(start, i - start), "AUTOINCREMENT")) return true;
        } else {
            ++i;
        }
    }
    return false;
}

bool hasSequenceTable(Database& db) {
    Statement s = prepare(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db, rc);
    return rc == SQLITE_ROW;
}

}  // namespace

bool sameTableName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

std::vector<Trigger> dropTriggers(Database& db) {
    std::vector<Trigger> triggers;
    {
        Statement s = prepare(db, "SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' ORDER BY rowid");
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
            const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 1));
            triggers.push_back({name ? name : "", sql ? sql : ""});
        }
        if (rc != SQLITE_DONE) fail(db, rc);
    }
    for (const Trigger& t : triggers) {
        Statement drop = prepare(db, "DROP TRIGGER main." + quoteIdentifier(t.name));
        run(db, drop);
    }
    return triggers;
}

void createTriggers(Database& db, const std::vector<Trigger>& triggers) {
    for (const Trigger& t : triggers) {
        const int rc = sqlite3_exec(handleOf(db), t.sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) fail(db, sqlite3_extended_errcode(db.handle()));
    }
}

bool hasAutoincrement(Database& db, std::string_view table) {
    Statement s = prepare(db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1", table);
    bindText(s.st, 1, table);
    const int rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) fail(db, rc, table);
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0));
    return sql && declaresAutoincrement(sql);
}

std::optional<std::int64_t> autoincrementCounter(Database& db, std::string_view table) {
    if (!hasSequenceTable(db)) return std::nullopt;
    Statement s = prepare(db, "SELECT max(CAST(seq AS INTEGER)) FROM main.sqlite_sequence WHERE name = ?1", table);
    bindText(s.st, 1, table);
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW) fail(db, rc, table);
    if (sqlite3_column_type(s.st, 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s.st, 0);
}

void raiseAutoincrementCounter(Database& db, std::string_view table, std::int64_t value) {
    Statement raise = prepare(db, "UPDATE main.sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2", table);
    bindText(raise.st, 1, table);
    sqlite3_bind_int64(raise.st, 2, value);
    run(db, raise, table);
    Statement add = prepare(db,
                            "INSERT INTO main.sqlite_sequence(name, seq) SELECT ?1, ?2 "
                            "WHERE NOT EXISTS (SELECT 1 FROM main.sqlite_sequence WHERE name = ?1)",
                            table);
    bindText(add.st, 1, table);
    sqlite3_bind_int64(add.st, 2, value);
    run(db, add, table);
}

bool inWalMode(const std::string& nativePath) {
    std::ifstream in(platform::pathFromUtf8(nativePath), std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header)) return false;
    return header[18] == 2 || header[19] == 2;
}

std::string walFileOf(const std::string& nativePath) { return nativePath + "-wal"; }
std::string walIndexFileOf(const std::string& nativePath) { return nativePath + "-shm"; }

void checkpointWhole(Database& db) {
    Statement s = prepare(db, "PRAGMA main.wal_checkpoint(TRUNCATE)");
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW) fail(db, rc);
    // busy, frames in the log, frames copied; -1 for the last two in rollback mode.
    const bool busy = sqlite3_column_int(s.st, 0) != 0;
    if (busy || sqlite3_column_int(s.st, 1) != sqlite3_column_int(s.st, 2))
        throw Failure(dberr::FileInUse, detail::fileInUse(db.name()));
}

void leaveLogOnClose(Database& db) {
    sqlite3_db_config(handleOf(db), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace nelvo::db
