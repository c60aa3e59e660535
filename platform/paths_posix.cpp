/*
 * Translates between Windows path text and native paths by looking at the Wine prefix on disk.
 * Going to native, resolve() makes the text absolute, folds the dots, finds the drive's folder and
 * then matches one component after another against the real folder entries. Going back,
 * toWindows() compares the canonical path with the folder of each known drive and takes the
 * deepest one that holds it. Both directions depend on prefixRoot(), whose chosen prefix is shared
 * by the whole process under a mutex. Relative text makes resolve() call toWindows() for the
 * current directory first.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/detail.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasDrive(std::string_view text) { return text.size() >= 2 && isDriveLetter(text[0]) && text[1] == ':'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// stat() follows links, so a drive entry that links to a folder counts as one.
bool isDirectory(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Component-wise: is `root` a leading part of `p`? Both are canonical.
bool holds(const fs::path& root, const fs::path& p, size_t& depth) {
    // Whole components are compared, so "/home/u" does not hold "/home/user". The depth counts the
    // leading "/" too: "/" has 1 and "/home/u" has 3. It is set only on success.
    auto r = root.begin();
    auto q = p.begin();
    size_t n = 0;
    for (; r != root.end(); ++r, ++q, ++n) {
        if (q == p.end() || *r != *q) return false;
    }
    depth = n;
    return true;
}

}  // namespace

namespace {
// Guards chosenPrefix, where an empty path means that none was chosen and the environment decides.
std::mutex prefixMutex;
fs::path chosenPrefix;
}  // namespace

void usePrefix(const fs::path& prefix) {
    std::error_code ec;
    // An empty path must stay empty to keep that meaning. A relative one is fixed here, so a later
    // change of the current directory does not move the prefix.
    fs::path p = prefix.empty() || prefix.is_absolute() ? prefix : fs::absolute(prefix, ec);
    std::lock_guard<std::mutex> lock(prefixMutex);
    chosenPrefix = std::move(p);
}

fs::path prefixRoot() {
    {
        std::lock_guard<std::mutex> lock(prefixMutex);
        if (!chosenPrefix.empty()) return chosenPrefix;
    }
    // The environment is read again at each call while no prefix is chosen, and an empty variable
    // counts as unset.
    const char* env = std::getenv("WINEPREFIX");
    if (env && *env) {
        fs::path p(env);
        std::error_code ec;
        if (p.is_relative()) p = fs::absolute(p, ec);
        return p;
    }
    const char* home = std::getenv("HOME");
    std::string h = (home && *home) ? home : "";
    // Without HOME, the user database supplies the home folder; if that has none either, the
    // result is "/.wine".
    if (h.empty()) {
        if (struct passwd* pw = ::getpwuid(::getuid())) h = pw->pw_dir ? pw->pw_dir : "";
    }
    return fs::path(h.empty() ? "/" : h) / ".wine";
}

fs::path driveRoot(char drive) { return detail::driveRootIn(prefixRoot(), drive); }

// The entry in dosdevices wins over the fallbacks for C and Z. It is returned as the path of the
// link, not its target, so toWindows() has to canonicalize it before comparing.
fs::path detail::driveRootIn(const fs::path& prefix, char drive) {
    if (!isDriveLetter(drive)) return {};
    const char d = lowerAscii(drive);
    fs::path entry = prefix / "dosdevices" / std::string{d, ':'};
    if (isDirectory(entry)) return entry;
    if (d == 'c') {
        fs::path c = prefix / "drive_c";
        if (isDirectory(c)) return c;
    }
    if (d == 'z') return fs::path("/");
    return {};
}

namespace detail {

// The entry of `folder` whose name matches `name` without regard to letter case; the exact
// spelling wins, and among other spellings the smallest, so the choice does not depend on
// the order of the listing.
bool findEntry(const fs::path& folder, const std::string& name, std::string& found) {
    // lstat() does not follow links, so a link whose target is gone still counts as an existing
    // entry.
    struct stat st;
    if (::lstat((folder / name).c_str(), &st) == 0) {
        found = name;
        return true;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    const std::string wanted = upperCase(name);
    bool any = false;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        if (upperCase(n) != wanted) continue;
        // On entry `found` holds the caller's text, so the first match must replace it without a
        // comparison. With "ReadMe.txt" and "README.txt" in the folder, "readme.txt" finds
        // "README.txt", since "E" sorts before "e".
        if (!any || n < found) found = std::string(n);
        any = true;
    }
    ::closedir(dir);
    return any;
}

Resolved resolve(std::string_view text) {
    std::string absolute;
    if (hasDrive(text)) {
        absolute = std::string(text);
    } else if (!text.empty() && isSeparator(text[0])) {
        // The root of the current directory's drive.
        std::string cwd = toWindows(fs::current_path());
        // Only the drive is kept from the current directory: in "D:\x\y", "\a" becomes "D:\a".
        absolute = cwd.substr(0, 2) + std::string(text);
    } else {
        absolute = toWindows(fs::current_path()) + "\\" + std::string(text);
    }

    std::vector<std::string> parts = splitWindowsPath(absolute);
    // All three branches above leave text that begins with a drive, so the first part exists and
    // is of the form "X:".
    const char drive = parts.front()[0];
    const fs::path root = driveRoot(drive);
    if (root.empty()) throw Failure(err::PathNotFound, "Path not found: " + std::string(text));

    // "." and ".." are folded as Windows does before the lookup.
    std::vector<std::string> names;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == ".") continue;
        if (parts[i] == "..") {
            // A ".." at the root is dropped, as the drive has nothing above it: "C:\..\a" is
            // "C:\a". Elsewhere it cancels the name before it, whether or not that name exists.
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(parts[i]);
    }

    Resolved r;
    r.native = root;
    r.windows = std::string{upperAscii(drive), ':'};
    bool looking = true;
    for (const std::string& name : names) {
        std::string stored = name;
        if (looking) {
            // After the first component that is missing, or that lies below something other than a
            // folder, nothing more is looked up. If only "temp" exists, "c:\TEMP\New\F.txt"
            // becomes "C:\temp\New\F.txt".
            looking = isDirectory(r.native) && findEntry(r.native, name, stored);
            if (!looking) stored = name;
        }
        r.native /= stored;
        r.windows += "\\" + stored;
    }
    // The root is written "C:\", because "C:" alone means the current directory on that drive.
    if (names.empty()) r.windows += "\\";
    return r;
}

Failure failureFromErrno(int error, std::string_view windowsText, const fs::path& native) {
    const std::string text(windowsText);
    switch (error) {
    case ENOENT:
        // ENOENT does not tell a missing file from a missing folder, so the parent is checked to
        // choose between the two failures.
        if (isDirectory(native.parent_path())) return Failure(err::FileNotFound, "File not found: " + text);
        return Failure(err::PathNotFound, "Path not found: " + text);
    case ENOTDIR:
        return Failure(err::PathNotFound, "Path not found: " + text);
    case EACCES:
    case EPERM:
    case EROFS:
    // Windows answers "access denied" when a folder is opened as a file, so EISDIR belongs with
    // the permission errors.
    case EISDIR:
        return Failure(err::PermissionDenied, "Permission denied: " + text);
    case EEXIST:
    case ENOTEMPTY:
        return Failure(err::FileAlreadyExists, "File already exists: " + text);
    case ENOSPC:
    case EDQUOT:
        return Failure(err::DiskFull, "Disk full: " + text);
    case EBUSY:
    case ETXTBSY:
        return Failure(err::PathFileAccess, "Path/File access error: " + text);
    default:
        return Failure(err::DeviceIo, "Device I/O error: " + text + " (" + std::strerror(error) + ")");
    }
}

// One write bit for owner, group or others is enough to make this false: 0444 is read-only, 0644
// is not. It does not ask whether this user may write.
bool isReadOnlyMode(unsigned mode) { return (mode & 0222) == 0; }

}  // namespace detail

fs::path toNative(std::string_view text) { return detail::resolve(text).native; }

std::string toWindows(const fs::path& native) {
    std::error_code ec;
    fs::path abs = native.is_absolute() ? native : fs::absolute(native, ec);
    // Links are resolved in the part that exists, and the rest may be missing. If that fails, the
    // path is only tidied as text.
    fs::path canon = fs::weakly_canonical(abs, ec);
    if (ec) canon = abs.lexically_normal();

    std::vector<char> letters;
    if (DIR* dir = ::opendir((prefixRoot() / "dosdevices").c_str())) {
        while (struct dirent* e = ::readdir(dir)) {
            std::string_view n(e->d_name);
            if (n.size() == 2 && n[1] == ':' && isDriveLetter(n[0])) letters.push_back(lowerAscii(n[0]));
        }
        ::closedir(dir);
    }
    // C and Z have fallbacks in driveRootIn(), so they are tried even without an entry. Sorting
    // first lets unique() remove the repeats, which it finds only side by side.
    letters.push_back('c');
    letters.push_back('z');
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());

    char best = 0;
    size_t bestDepth = 0;
    fs::path bestRoot;
    for (char d : letters) {
        fs::path root = driveRoot(d);
        if (root.empty()) continue;
        fs::path rc = fs::weakly_canonical(root, ec);
        if (ec) continue;
        size_t depth = 0;
        if (!holds(rc, canon, depth)) continue;
        // For "/home/u/.wine/drive_c/x/F.exe", Z at "/" has depth 1 and C has depth 5, so C wins
        // and the five leading components are skipped below. On equal depth the earlier letter
        // stays.
        if (!best || depth > bestDepth) {
            best = d;
            bestDepth = depth;
            bestRoot = rc;
        }
    }
    if (!best) throw Failure(err::PathNotFound, "No drive holds " + canon.string());

    std::string text{upperAscii(best), ':'};
    size_t n = 0;
    bool any = false;
    for (const auto& part : canon) {
        if (n++ < bestDepth) continue;
        // A path that ends in a separator yields an empty last component, which would add a stray
        // "\".
        if (part.empty()) continue;
        text += "\\" + part.string();
        any = true;
    }
    if (!any) text += "\\";
    return text;
}

std::string GetWinDir() { return "C:\\windows"; }

}  // namespace nelvo::platform
