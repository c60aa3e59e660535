// Triggers, AUTOINCREMENT counters and the write-ahead log of a database.
#include "database/schema_rules.h"

#include <fstream>

#include "database/database_impl.h"
#include "platform/paths.h"

namespace nelvo::db {

namespace {

using detail::fail;
using detail::Statement;

// Null means the database is not reached through ODBC. The functions below test this result to
// choose between their ODBC branch and their direct SQLite branch, so a closed database is turned
// away here before either one starts.
detail::OdbcDatabase* odbcOf(Database& db) {
    if (!db.isOpen())
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database '" + db.name() + "' is closed.");
    return db.odbc();
}

// Makes the same open check as odbcOf, because prepare and some callers fetch the handle at a
// later point; a closed database then ends in a Failure rather than in a call on a dead handle.
sqlite3* handleOf(Database& db) {
    if (!db.isOpen())
        throw Failure(dberr::ObjectInvalid,
                      "Object invalid or no longer set: the database '" + db.name() + "' is closed.");
    return db.handle();
}

Statement prepare(Database& db, const std::string& sql, std::string_view table = {}) {
    return detail::prepare(handleOf(db), sql, db.name(), table);
}

// SQLITE_TRANSIENT has SQLite copy the bytes, so the view need only live through this call. The
// length is passed along, so the text needs no terminating zero.
void bindText(sqlite3_stmt* st, int index, std::string_view text) {
    sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Steps a statement that yields no rows.
void run(Database& db, Statement& s, std::string_view table = {}) {
    // A returned row counts as failure too: only SQLITE_DONE shows that the statement ran to its
    // end.
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_DONE) fail(db, rc, table);
}

// Works without the locale, and bytes from 0x80 up pass unchanged, so UTF-8 sequences are never
// altered. sameTableName rests on this.
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Every byte of a multi-byte UTF-8 character counts as part of a word, so a name such as
// éAUTOINCREMENT is read as one word and not as a letter followed by the keyword.
bool identifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// True when the statement holds the keyword AUTOINCREMENT: as a bare word, not inside a
// quoted name, a string or a comment. The keyword cannot serve as a bare name.
bool declaresAutoincrement(std::string_view sql) {
    // One pass over the text in which each branch moves i past a whole token, so a keyword inside
    // a quoted part or a comment is never looked at by itself. Every branch advances, which is
    // what ends the loop.
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote is an escaped one: in 'it''s' the pair is stepped over and the scan
            // stops at the last quote. If the closing quote is absent, i ends beyond n and the
            // outer loop stops.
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
            // Brackets have no escape, so the first ] closes the name. An unclosed bracket takes
            // the rest of the text with it, as an unclosed comment does below.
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
            // The whole word is compared, so MY_AUTOINCREMENT does not count, while autoincrement
            // in any letter case does.
            if (sameTableName(sql.substr(start, i - start), "AUTOINCREMENT")) return true;
        } else {
            ++i;
        }
    }
    return false;
}

// SQLite makes sqlite_sequence only when the first AUTOINCREMENT table is created. Preparing a
// query on it in a file without one would fail, so autoincrementCounter asks here first.
bool hasSequenceTable(Database& db) {
    Statement s = prepare(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db, rc);
    return rc == SQLITE_ROW;
}

}  // namespace

namespace detail {

namespace {

// Shared by runDefinition, which fills in what is expected, and checkDefinition, which records
// what SQLite reports. The views borrow the caller's strings, so it must not outlive that call.
struct DefinitionCheck {
    DefinitionKind kind;
    std::string_view name;
    std::string_view table;
    int creates = 0;       // statements of the expected kind seen
    bool refused = false;  // anything else seen
};

// SQLite passes null for arguments an action does not use; null matches nothing.
bool sameText(const char* a, std::string_view b) { return a && sameTableName(a, b); }

// Authorizer callback, called by SQLite while it compiles a statement, once for each thing the
// statement would do. It works as a list of what is permitted: whatever does not return SQLITE_OK
// is denied, which makes the compilation fail before anything has run.
int checkDefinition(void* arg, int action, const char* a1, const char* a2, const char* schema, const char*) {
    auto& c = *static_cast<DefinitionCheck*>(arg);
    // Only the main schema is accepted. CREATE TEMP statements arrive under action codes of their
    // own and end in the default case.
    const bool inMain = schema && std::string_view(schema) == "main";
    switch (action) {
    case SQLITE_CREATE_TABLE:
        if (c.kind == DefinitionKind::Table && inMain && sameText(a1, c.table)) {
            ++c.creates;
            return SQLITE_OK;
        }
        break;
    case SQLITE_CREATE_INDEX:
        // A table's own keys and UNIQUE columns, made with it.
        if (c.kind == DefinitionKind::Table && inMain && sameText(a2, c.table) && a1 &&
            std::string_view(a1).rfind("sqlite_autoindex_", 0) == 0)
            return SQLITE_OK;
        [[fallthrough]];
    case SQLITE_CREATE_TRIGGER:
        // Both actions pass the object's name in a1 and its table in a2, so one test serves them;
        // the action tells which kind must have been asked for.
        if (c.kind == (action == SQLITE_CREATE_INDEX ? DefinitionKind::Index : DefinitionKind::Trigger) && inMain &&
            sameText(a1, c.name) && sameText(a2, c.table)) {
            ++c.creates;
            return SQLITE_OK;
        }
        break;
    // What a definition reads and writes of the schema itself, and the functions of an
    // index's expressions. (A trigger's body is checked when it fires, not here.)
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
        return SQLITE_OK;
    case SQLITE_SELECT:
        // A table made AS SELECT holds rows of another table: no definition of a file does that.
        if (c.kind != DefinitionKind::Table) return SQLITE_OK;
        break;
    case SQLITE_REINDEX:
        // A new index is filled as it is made.
        if (c.kind == DefinitionKind::Index && sameText(a1, c.name)) return SQLITE_OK;
        break;
    default:
        break;
    }
    // The flag is kept beside the return code so that runDefinition can tell a refusal from an
    // ordinary SQLite error, at compile time and while stepping.
    c.refused = true;
    return SQLITE_DENY;
}

}  // namespace

// The first setting stops plain SQL from writing to the schema table directly. The second keeps
// triggers, views and other schema expressions from calling functions not marked as harmless.
void guardConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

// Compiles the text under checkDefinition, checks what was seen, and only then steps it. For a
// table, the comparison goes by `table` and `name` serves the message alone. The connection has no
// authorizer afterwards, even if one was set before the call.
void runDefinition(sqlite3* db, const std::string& sql, DefinitionKind kind, std::string_view name,
                   std::string_view table, std::string_view path) {
    const char* what = kind == DefinitionKind::Table ? "table" : kind == DefinitionKind::Index ? "index" : "trigger";
    auto refuse = [&]() {
        return Failure(dberr::Generic, "The definition of the " + std::string(what) + " '" + std::string(name) +
                                           "' of table '" + std::string(table) + "' in '" + std::string(path) +
                                           "' holds more than that definition; it was not run. The file may have "
                                           "been tampered with: restore it from a backup, or ask the vendor.");
    };
    DefinitionCheck check{kind, name, table};
    sqlite3_set_authorizer(db, checkDefinition, &check);
    // Takes the authorizer off on every way out, throws included; otherwise the connection would
    // keep a pointer to the local `check`. Being declared after `check` and before the statement,
    // it runs once the statement is finalized and while `check` still exists.
    struct Reset {
        sqlite3* db;
        ~Reset() { sqlite3_set_authorizer(db, nullptr, nullptr); }
    } reset{db};
    Statement s;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s.st, &tail);
    // Tested before the general error, because a denial also makes the compilation fail and the
    // plain SQLite message would hide the reason.
    if (check.refused || rc == SQLITE_AUTH) throw refuse();
    if (rc != SQLITE_OK) throwSqliteFailure(db, sqlite3_extended_errcode(db), path, table, nullptr);
    // Blank text compiles to no statement, and a lone INSERT passes the authorizer but leaves
    // creates at 0. SQLite compiles only the first statement, so in "CREATE ...; DROP ..." the
    // second shows up in the tail. A comment after the semicolon is refused as well.
    if (!s.st || check.creates != 1 ||
        (tail && std::string_view(tail).find_first_not_of(" \t\r\n") != std::string_view::npos))
        throw refuse();
    // The first point at which the database can change.
    const int step = sqlite3_step(s.st);
    if (check.refused) throw refuse();
    if (step != SQLITE_DONE) throwSqliteFailure(db, sqlite3_extended_errcode(db), path, table, nullptr);
}

}  // namespace detail

// Folding ASCII letters never changes the length in bytes, so unequal sizes settle the answer and
// the loop can index both texts.
bool sameTableName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

// Opens no transaction of its own: if a DROP fails halfway, it rests with the caller's transaction
// whether the earlier ones are undone.
std::vector<Trigger> dropTriggers(Database& db) {
    std::vector<Trigger> triggers;
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        // Access files hold no triggers. A SQLite file's could be dropped through the driver
        // but not put back under the check createTriggers makes; nothing is changed instead.
        if (!o->sqlite) return triggers;
        bool any = false;
        o->connection->query({"SELECT 1 FROM sqlite_master WHERE type = 'trigger'", {}},
                             [&](const std::vector<Value>&) { any = true; });
        if (any) throw detail::notThroughOdbc(db.name(), "Setting aside the triggers of the new structure");
        return triggers;
    }
    {
        // The inner scope finalizes this query before the first DROP, so no read of sqlite_master
        // is still open while its rows are being deleted.
        Statement s =
            prepare(db, "SELECT name, sql, tbl_name FROM main.sqlite_master WHERE type = 'trigger' ORDER BY rowid");
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            triggers.push_back({detail::columnText(s.st, 0), detail::columnText(s.st, 1), detail::columnText(s.st, 2)});
        }
        if (rc != SQLITE_DONE) fail(db, rc);
    }
    for (const Trigger& t : triggers) {
        // An unqualified name would be looked up among temporary triggers first; main. keeps the
        // DROP on the one just listed.
        Statement drop = prepare(db, "DROP TRIGGER main." + quoteIdentifier(t.name));
        run(db, drop);
    }
    return triggers;
}

// An empty list passes through ODBC too, which fits dropTriggers returning an empty list there.
// Otherwise each text is run singly, and the first failure stops the loop with the earlier
// triggers already created.
void createTriggers(Database& db, const std::vector<Trigger>& triggers) {
    if (odbcOf(db) && !triggers.empty()) throw detail::notThroughOdbc(db.name(), "Creating triggers");
    for (const Trigger& t : triggers)
        detail::runDefinition(handleOf(db), t.sql, detail::DefinitionKind::Trigger, t.name, t.table, db.name());
}

bool hasAutoincrement(Database& db, std::string_view table) {
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        // An Access table's AutoNumber goes on from the carried rows (Database::appendAll).
        if (!o->sqlite) return false;
        std::string sql;
        o->connection->query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)},
                             table, [&](const std::vector<Value>& row) {
                                 // With no matching row, sql stays empty and the scan answers
                                 // false, the same result as SQLITE_DONE in the direct branch.
                                 if (const auto* s = std::get_if<std::string>(&row[0])) sql = *s;
                             });
        return declaresAutoincrement(sql);
    }
    // This comparison heeds letter case, unlike sameTableName: `table` must be spelled as the
    // schema stores it, since 'orders' would not find 'Orders' and the answer would be false.
    Statement s = prepare(db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1", table);
    bindText(s.st, 1, table);
    const int rc = sqlite3_step(s.st);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) fail(db, rc, table);
    return declaresAutoincrement(detail::columnText(s.st, 0));
}

std::optional<std::int64_t> autoincrementCounter(Database& db, std::string_view table) {
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        // What an Access counter has given out is not told through ODBC.
        if (!o->sqlite) return std::nullopt;
        bool sequence = false;
        o->connection->query({"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'", {}},
                             [&](const std::vector<Value>&) { sequence = true; });
        if (!sequence) return std::nullopt;
        std::optional<std::int64_t> seq;
        // An aggregate gives one row even when nothing matches; its NULL is not an int64, so seq
        // stays empty. The cast is there because the column has no declared type: rows of '7' and
        // 12 for one name give 12.
        o->connection->query("SELECT max(CAST(seq AS INTEGER)) FROM sqlite_sequence WHERE name = ?",
                             {std::string(table)}, table, [&](const std::vector<Value>& row) {
                                 if (const auto* i = std::get_if<std::int64_t>(&row[0])) seq = *i;
                             });
        return seq;
    }
    if (!hasSequenceTable(db)) return std::nullopt;
    Statement s = prepare(db, "SELECT max(CAST(seq AS INTEGER)) FROM main.sqlite_sequence WHERE name = ?1", table);
    bindText(s.st, 1, table);
    const int rc = sqlite3_step(s.st);
    // max() always yields a row, so SQLITE_DONE would be a failure here as well. A table without a
    // counter shows as NULL on the next line.
    if (rc != SQLITE_ROW) fail(db, rc, table);
    if (sqlite3_column_type(s.st, 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(s.st, 0);
}

// Needs sqlite_sequence to exist. With value 50, a counter of 20 becomes 50 and one of 80 stays. A
// table that has not had a row yet may have no counter row, so the INSERT adds one with 50 and the
// next number given is 51.
void raiseAutoincrementCounter(Database& db, std::string_view table, std::int64_t value) {
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        if (!o->sqlite) throw detail::notThroughOdbc(db.name(), "Setting an AutoNumber counter this way");
        const std::string t(table);
        o->connection->execute("UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq < ?", {value, t, value},
                               table);
        o->connection->execute(
            "INSERT INTO sqlite_sequence(name, seq) SELECT ?, ? "
            "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?)",
            {t, value, t}, table);
        return;
    }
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

// Reads the bytes without opening a SQLite connection, which could itself create or recover a log.
// A file that cannot be opened or is shorter than 20 bytes, such as an empty one, gives false.
bool inWalMode(const std::string& nativePath) {
    std::ifstream in(platform::pathFromUtf8(nativePath), std::ios::binary);
    char header[20] = {};
    if (!in.read(header, sizeof header)) return false;
    return header[18] == 2 || header[19] == 2;
}

// SQLite adds the suffix after the extension: data.db has data.db-wal beside it.
std::string walFileOf(const std::string& nativePath) { return nativePath + "-wal"; }
std::string walIndexFileOf(const std::string& nativePath) { return nativePath + "-shm"; }

void checkpointWhole(Database& db) {
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        // An Access file keeps no log beside it.
        if (!o->sqlite) return;
        std::vector<Value> result;
        o->connection->query({"PRAGMA main.wal_checkpoint(TRUNCATE)", {}},
                             [&](const std::vector<Value>& row) { result = row; });
        // Accepts the count as an integer or as text, since the result comes by way of a driver. A
        // missing or other value reads as 0, which is why the row's size is tested separately
        // below.
        auto number = [&](size_t k) {
            if (k >= result.size()) return std::int64_t{0};
            if (const auto* i = std::get_if<std::int64_t>(&result[k])) return *i;
            if (const auto* s = std::get_if<std::string>(&result[k])) return std::int64_t{std::atoll(s->c_str())};
            return std::int64_t{0};
        };
        // A row of 0, -1, -1 passes, as in rollback mode; 1, 12, 7 fails because another
        // connection held the log.
        if (result.size() < 3 || number(0) != 0 || number(1) != number(2))
            throw Failure(dberr::FileInUse, detail::fileInUse(db.name()));
        return;
    }
    Statement s = prepare(db, "PRAGMA main.wal_checkpoint(TRUNCATE)");
    // A checkpoint that is held back still returns a row, with the trouble told in its columns, so
    // SQLITE_ROW alone does not mean success.
    const int rc = sqlite3_step(s.st);
    if (rc != SQLITE_ROW) fail(db, rc);
    // busy, frames in the log, frames copied; -1 for the last two in rollback mode.
    const bool busy = sqlite3_column_int(s.st, 0) != 0;
    if (busy || sqlite3_column_int(s.st, 1) != sqlite3_column_int(s.st, 2))
        throw Failure(dberr::FileInUse, detail::fileInUse(db.name()));
}

// Call this while the database is still open: the setting belongs to the connection and takes
// effect when that connection closes. Through ODBC it cannot be made, so a SQLite file there
// throws.
void leaveLogOnClose(Database& db) {
    if (detail::OdbcDatabase* o = odbcOf(db)) {
        if (!o->sqlite) return;
        throw detail::notThroughOdbc(db.name(), "Keeping the write-ahead log of the installed database");
    }
    sqlite3_db_config(handleOf(db), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace nelvo::db
