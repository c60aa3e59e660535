// A Wine-style prefix in a fresh temporary folder, made the prefix in force ($WINEPREFIX)
// for the life of the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo::test {

class TempPrefix {
public:
    TempPrefix();
    ~TempPrefix();
    TempPrefix(const TempPrefix&) = delete;
    TempPrefix& operator=(const TempPrefix&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // $WINEPREFIX/drive_c
    std::filesystem::path driveC() const { return root_ / "drive_c"; }
    // Native path of Windows text in this prefix (e.g. "C:\windows\defs.ini").
    std::filesystem::path native(std::string_view windowsText) const;
    // Writes bytes to a file, making its folders.
    void write(const std::filesystem::path& file, std::string_view bytes) const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Native path of Windows text in the prefix at `prefixRoot`, spelt as given: "X:\a\b" is
// drive_x/a/b, a text without a drive is on drive C.
std::filesystem::path nativeIn(const std::filesystem::path& prefixRoot, std::string_view windowsText);
// Reads a whole file.
std::string readFile(const std::filesystem::path& file);
// Runs SQL on a SQLite file (created if missing); throws std::runtime_error on failure.
void execSql(const std::filesystem::path& file, const std::string& sql);
// Returns the rows of a query as text lines, fields joined by "|" (NULL as "<null>").
std::vector<std::string> queryRows(const std::filesystem::path& file, const std::string& sql);

}  // namespace nelvo::test
