#include "demo/sqlite_file.h"

#include <sqlite3.h>

#include <stdexcept>

namespace nelvo::demo {

SqliteFile::SqliteFile(const std::filesystem::path& file, bool readOnly) : file_(file) {
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    // A file being built is nobody's until it is done: no syncs.
    if (!readOnly) sqlite3_exec(db_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
}

SqliteFile::~SqliteFile() {
    for (auto& [table, st] : inserts_) sqlite3_finalize(st);
    sqlite3_close(db_);
}

void SqliteFile::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw std::runtime_error(file_.string() + ": " + msg);
    }
}

std::string SqliteFile::quoted(std::string_view name) const {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

void SqliteFile::insert(std::string_view table, std::initializer_list<SqlValue> values) {
    const std::string key = std::string(table) + "/" + std::to_string(values.size());
    sqlite3_stmt*& st = inserts_[key];
    if (!st) {
        std::string sql = "INSERT INTO " + quoted(table) + " VALUES (";
        for (size_t i = 0; i < values.size(); ++i) sql += i ? ",?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            inserts_.erase(key);
            throw std::runtime_error(file_.string() + ": " + sqlite3_errmsg(db_));
        }
    }
    int k = 1;
    for (const SqlValue& v : values) {
        if (const auto* i = std::get_if<long long>(&v))
            sqlite3_bind_int64(st, k, *i);
        else if (const auto* d = std::get_if<double>(&v))
            sqlite3_bind_double(st, k, *d);
        else if (const auto* s = std::get_if<std::string>(&v))
            sqlite3_bind_text(st, k, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(st, k);
        ++k;
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(file_.string() + ": table " + std::string(table) + ": " + sqlite3_errmsg(db_));
}

std::vector<std::string> SqliteFile::tables() {
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND upper(substr(name, 1, 4)) <> 'MSYS'";
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(file_.string() + ": " + sqlite3_errmsg(db_));
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return names;
}

std::int64_t SqliteFile::rowCount(std::string_view table) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT count(*) FROM " + quoted(table);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(file_.string() + ": " + sqlite3_errmsg(db_));
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return n;
}

int SqliteFile::columnCount(std::string_view table) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM " + quoted(table);
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(file_.string() + ": " + sqlite3_errmsg(db_));
    const int n = sqlite3_column_count(st);
    sqlite3_finalize(st);
    return n;
}

}  // namespace nelvo::demo
