// TempPrefix on Windows: the drives of a test in a fresh temporary folder, named in
// NELVO_TEST_DRIVES, which the platform of a build made for testing obeys ("C:\a" is
// <folder>\drive_c\a), as WINEPREFIX serves the tests on Linux.
#include <windows.h>

#include <sqlite3.h>

#include <cctype>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "temp_prefix.h"

namespace nelvo::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDrives = "NELVO_TEST_DRIVES";

std::string utf8(const fs::path& p) { return platform::utf8Of(p); }

}  // namespace

TempPrefix::TempPrefix() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        root_ = fs::temp_directory_path() / ("nelvo-prefix-" + std::to_string(random()));
        if (fs::create_directory(root_, ec)) break;
        if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    }
    fs::create_directories(root_ / "drive_c" / "windows");
    if (const char* p = getenv(kDrives)) { previous_ = p; hadPrevious_ = true; }
    _putenv_s(kDrives, utf8(root_).c_str());
}

TempPrefix::~TempPrefix() {
    _putenv_s(kDrives, hadPrevious_ ? previous_.c_str() : "");
    std::error_code ec;
    // Tests may leave read-only files behind; take the attribute away so that they can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_, ec);
}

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
            if (!part.empty()) p /= platform::pathFromUtf8(part);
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
    if (!out) throw std::runtime_error("cannot write " + utf8(file));
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void execSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(utf8(file).c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + utf8(file));
    }
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sql failed on " + utf8(file) + ": " + msg);
}

std::vector<std::string> queryRows(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(utf8(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + utf8(file));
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
            if (sqlite3_column_type(st, k) == SQLITE_NULL) line += "<null>";
            else line += reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        }
        rows.push_back(line);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

}  // namespace nelvo::test
