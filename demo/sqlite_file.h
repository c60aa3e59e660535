// A plain SQLite file for building and reading the demo's databases (internal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nelvo::demo {

using SqlValue = std::variant<std::monostate, long long, double, std::string>;
inline constexpr std::monostate kNull{};

class SqliteFile {
public:
    // Opens `file`, creating it unless `readOnly`. Throws std::runtime_error.
    explicit SqliteFile(const std::filesystem::path& file, bool readOnly = false);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void exec(const std::string& sql);
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }
    // Appends one row; the values go into the table's columns in order.
    void insert(std::string_view table, std::initializer_list<SqlValue> values);

    // The user's tables in the order of sqlite_master: no sqlite_* and no MSys* tables.
    std::vector<std::string> tables();
    std::int64_t rowCount(std::string_view table);
    int columnCount(std::string_view table);

private:
    std::string quoted(std::string_view name) const;

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> inserts_;  // by table, prepared once
};

}  // namespace nelvo::demo
