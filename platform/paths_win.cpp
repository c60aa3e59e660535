/*
 * Turns Windows path text into the absolute native path and back, using the system's own functions
 * for the current directory and the dots. Text passes through oneSeparator() and then fullPath();
 * toTestDrive() and fromTestDrive() sit at the border to the native side and change something only
 * in builds made for testing. resolve() therefore carries two texts, the native path to open and
 * the Windows path to show, which may begin differently but end in the same name. Other code
 * reports system errors through failureFromWin32(), which sorts them into the same failures as on
 * Linux.
 */
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include "platform/detail.h"
#include "platform/detail_win.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace detail {

std::wstring widen(std::string_view utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered here;
    // narrow() does the same.
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The length is passed explicitly, so the
    // view needs no NUL at its end and none is counted.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace detail

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Separators as "\", a run of them as one (a leading pair, the start of a network path, stays).
std::wstring oneSeparator(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const bool sep = isSeparator(text[i]);
        if (sep && !out.empty() && out.back() == L'\\' && !(i == 1 && isSeparator(text[0]))) continue;
        out += sep ? L'\\' : text[i];
    }
    return out;
}

// The absolute path, "." and ".." folded; a separator at the end only after a drive ("C:\").
std::wstring fullPath(const std::wstring& text) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        // On failure, as for empty text, the text itself is used, less separators at its end.
        if (n == 0) {
            buffer = text;
            break;
        }
        // On success the count leaves out the closing NUL and is below the buffer size. Otherwise
        // it is the size needed with the NUL, so the buffer grows and the call is repeated; a loop
        // copes with a current directory that changes in between.
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(n);
    }
    while (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
    return buffer;
}

#ifdef NELVO_TEST_HOOKS
// Builds made for testing put the drives of a test in a folder of its own ("X:\a" is
// "%NELVO_TEST_DRIVES%\drive_x\a"), as the tests' prefixes do on Linux, so that tests that
// name C: work on files of their own.
std::wstring testDrives() {
    // The folder is made absolute because fromTestDrive() compares it with absolute paths. An
    // unset or empty variable turns the mapping off.
    const wchar_t* v = ::_wgetenv(L"NELVO_TEST_DRIVES");
    return v && *v ? fullPath(v) : std::wstring();
}

bool isDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

std::wstring toTestDrive(const std::wstring& full) {
    const std::wstring root = testDrives();
    // Network paths have "\" as their second character and so stay as they are.
    if (root.empty() || full.size() < 2 || full[1] != L':' || !isDriveLetter(full[0])) return full;
    std::wstring out = root;
    // fullPath() leaves a separator at the end only for a root such as "D:\", so one is added for
    // other folders. With "D:\t", "C:\a" becomes "D:\t\drive_c\a".
    if (out.back() != L'\\') out += L'\\';
    out += L"drive_";
    out += static_cast<wchar_t>(std::towlower(full[0]));
    out += full.substr(2);
    return out;
}

std::wstring fromTestDrive(const std::wstring& full) {
    std::wstring root = testDrives();
    if (root.empty()) return full;
    if (root.back() != L'\\') root += L'\\';
    root += L"drive_";
    // There must be at least one character after "drive_" to serve as the letter. Letter case is
    // ignored, as it is in Windows paths.
    if (full.size() < root.size() + 1 || ::_wcsnicmp(full.c_str(), root.c_str(), root.size()) != 0) return full;
    const wchar_t letter = static_cast<wchar_t>(std::towupper(full[root.size()]));
    const std::wstring rest = full.substr(root.size() + 1);
    // The letter must be a whole component: "drive_cat" leaves "at" here and is not a drive.
    if (!rest.empty() && rest[0] != L'\\') return full;
    // The folder of the drive itself has nothing left, and becomes "C:\" rather than "C:".
    return std::wstring{letter, L':'} + (rest.empty() ? L"\\" : rest);
}
#else
std::wstring toTestDrive(const std::wstring& full) { return full; }
std::wstring fromTestDrive(const std::wstring& full) { return full; }
#endif

}  // namespace

fs::path prefixRoot() { return {}; }

void usePrefix(const fs::path&) {}

fs::path driveRoot(char drive) {
    if (!((drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z'))) return {};
    // The separator matters: "C:" without it would name the current directory on that drive.
    const std::wstring root = toTestDrive(std::wstring{static_cast<wchar_t>(drive), L':', L'\\'});
    const DWORD attributes = ::GetFileAttributesW(root.c_str());
    // The error value has all its bits set and would pass the folder test, so it is ruled out
    // first. A drive without a disk in it ends here too.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return fs::path(root);
}

namespace detail {

// Only the last component takes its stored spelling; the folders before it keep the spelling of
// the text, unlike on Linux, where each existing one is matched.
Resolved resolve(std::string_view text) {
    const std::wstring full = fullPath(oneSeparator(widen(text)));
    std::wstring native = toTestDrive(full);
    std::wstring windows = full;
    // The stored spelling of an existing file, so that a file created over it keeps it.
    const size_t slash = native.find_last_of(L'\\');
    // A path that ends in a separator has no last name to look up, and a name with wildcards would
    // make the search return some other file.
    if (slash != std::wstring::npos && slash + 1 < native.size() &&
        native.find_first_of(L"*?<>\"", slash) == std::wstring::npos) {
        WIN32_FIND_DATAW found;
        HANDLE h = ::FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (h != INVALID_HANDLE_VALUE) {
            ::FindClose(h);
            const std::wstring stored = found.cFileName;
            // Only the same name in another letter case: a short (8.3) name or a pattern the
            // search matched otherwise names another file.
            const std::wstring asked = native.substr(slash + 1);
            // The ordinal comparison ignores case without regard to the user's language. Equal
            // length is also what lets the replacement in `windows` below count back from its end.
            if (stored.size() == asked.size() &&
                ::CompareStringOrdinal(stored.c_str(), static_cast<int>(stored.size()), asked.c_str(),
                                       static_cast<int>(asked.size()), TRUE) == CSTR_EQUAL) {
                native.replace(slash + 1, std::wstring::npos, stored);
                // The position is counted from the end because the beginnings differ under test
                // drives. For "C:\d\readme.TXT" and the stored "ReadMe.txt", the last 10
                // characters are replaced.
                windows.replace(windows.size() - stored.size(), std::wstring::npos, stored);
            }
        }
    }
    return Resolved{fs::path(native), narrow(windows)};
}

Failure failureFromWin32(DWORD error, std::string_view windowsText, const fs::path& native) {
    const std::string text(windowsText);
    switch (error) {
    case ERROR_FILE_NOT_FOUND: {
        // The parent is checked, as for ENOENT on Linux, so "file not found" is reported only when
        // its folder exists.
        const DWORD a = ::GetFileAttributesW(native.parent_path().c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            return Failure(err::FileNotFound, "File not found: " + text);
        return Failure(err::PathNotFound, "Path not found: " + text);
    }
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return Failure(err::PathNotFound, "Path not found: " + text);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return Failure(err::PermissionDenied, "Permission denied: " + text);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Failure(err::FileAlreadyExists, "File already exists: " + text);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Failure(err::DiskFull, "Disk full: " + text);
    // Another program holds the file open without letting others at it.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_USER_MAPPED_FILE:
        // A file in use is kept apart from "permission denied", so a caller can tell a file that
        // may be released later from one it has no right to.
        return Failure(err::PathFileAccess, "Path/File access error: " + text);
    default:
        return Failure(err::DeviceIo, "Device I/O error: " + text + " (Windows error " + std::to_string(error) + ")");
    }
}

}  // namespace detail

fs::path toNative(std::string_view text) { return detail::resolve(text).native; }

// This works on the text alone: nothing is looked up, the spelling stays, and no failure is thrown
// for a drive that does not exist.
std::string toWindows(const fs::path& native) {
    return detail::narrow(fromTestDrive(fullPath(oneSeparator(native.wstring()))));
}

std::string GetWinDir() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    // Zero means the call failed, and a count above MAX_PATH is the size it would have needed; in
    // both cases the buffer holds no usable text.
    if (n == 0 || n > MAX_PATH) return "C:\\windows";
    return detail::narrow(std::wstring_view(buffer, n));
}

}  // namespace nelvo::platform
