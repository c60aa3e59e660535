#include "platform/user_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/detail.h"
#include "platform/files.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {
std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
}  // namespace

fs::path userHomeFolder() {
    const std::string home = envText("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

fs::path defaultSettingsFile() {
    const fs::path xdg = envText("XDG_CONFIG_HOME");
    // The XDG rules say a relative value is to be ignored.
    if (!xdg.empty() && xdg.is_absolute()) return xdg / "nelvo" / "nelvo.ini";
    return userHomeFolder() / ".config" / "nelvo" / "nelvo.ini";
}

std::tm localTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::open(const fs::path& file) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    try {
        fd_ = detail::openOwnFile(file, O_WRONLY | O_APPEND | O_CREAT, file.string());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool AppendFile::isOpen() const { return fd_ >= 0; }

bool AppendFile::write(std::string_view bytes) {
    if (fd_ < 0) return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool replaceWholeFile(const fs::path& file, std::string_view bytes, std::string& error) {
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    if (const int e = replaceFileWhole(file, bytes, mode)) {
        error = "cannot write " + file.string() + ": " + std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace nelvo::platform
