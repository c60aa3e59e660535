// The user's own files, which are no part of an update: the home folder, the updater's
// settings file, a log appended to, a small file replaced whole, and the local time. These
// calls go past the operation hook of files.h, so they never shift the numbering of an
// update's operations.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace nelvo::platform {

// The user's home folder: $HOME, else the home of the password database, else "/".
// (Windows: %USERPROFILE%, else the profile folder of the user.)
std::filesystem::path userHomeFolder();

// Where the updater's settings live when nothing names the file: $XDG_CONFIG_HOME/nelvo/nelvo.ini
// when XDG_CONFIG_HOME is an absolute path, else <home>/.config/nelvo/nelvo.ini.
// (Windows: %APPDATA%\Nelvo\nelvo.ini.)
std::filesystem::path defaultSettingsFile();

// `t` in the local time zone.
std::tm localTimeOf(std::time_t t);

// A file that lines are appended to, each write on its own at the end even when another
// process appends to the same file.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `file` for appending, creating it for its owner only when missing. Returns false,
    // and stays closed, when it cannot be opened, or is a link, not an ordinary file or a file
    // with another name too (nothing is ever appended through those).
    bool open(const std::filesystem::path& file);
    bool isOpen() const;
    // Writes all of `bytes`, or as much as the system takes; false when something was lost.
    bool write(std::string_view bytes);

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Replaces `file` with `bytes` as replaceFileWhole does, so a failure leaves the file as it was.
// The file keeps its permissions; a new one is for its owner only (it may hold a password).
// Returns false with the reason in `error`.
bool replaceWholeFile(const std::filesystem::path& file, std::string_view bytes, std::string& error);

}  // namespace nelvo::platform
