// The prefix's files and databases, the same on every system.
#include <sqlite3.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "temp_prefix.h"
#include "temp_prefix_detail.h"

namespace nelvo::test {

namespace fs = std::filesystem;

fs::path nativeIn(const fs::path& prefixRoot, std::string_view windowsText) {
    std::string t(windowsText);
    fs::path p = prefixRoot / "drive_c";
    size_t i = 0;
    if (t.size() >= 2 && t[1] == ':') {
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
        p = prefixRoot / (std::string("drive_") + letter);
        i = 2;
    }
    std::string part;
    for (; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '\\' || t[i] == '/') {
            if (!part.empty()) p /= pathPart(part);
            part.clear();
        } else {
            part += t[i];
        }
    }
    return p;
}

fs::path TempPrefix::native(std::string_view windowsText) const { return nativeIn(root_, windowsText); }

void TempPrefix::write(const fs::path& file, std::string_view bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + textOf(file));
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void execSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(textOf(file).c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + textOf(file));
    }
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sql failed on " + textOf(file) + ": " + msg);
}

std::vector<std::string> queryRows(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(textOf(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + textOf(file));
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::string msg = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error("bad query: " + msg);
    }
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string line;
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            if (k) line += "|";
            if (sqlite3_column_type(st, k) == SQLITE_NULL)
                line += "<null>";
            else
                line += reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        }
        rows.push_back(line);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

}  // namespace nelvo::test
