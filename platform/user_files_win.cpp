#include "platform/user_files.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

#include "platform/detail_win.h"
#include "platform/files.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {

std::string utf8Of(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path envPath(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v && *v ? fs::path(v) : fs::path();
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    fs::path out;
    if (SHGetKnownFolderPath(id, 0, nullptr, &p) == S_OK) out = p;
    CoTaskMemFree(p);
    return out;
}

std::string systemMessage(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring w = n ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
    LocalFree(buf);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L'.')) w.pop_back();
    return utf8Of(fs::path(w));
}

}  // namespace

fs::path userHomeFolder() {
    if (fs::path home = envPath(L"USERPROFILE"); !home.empty()) return home;
    if (fs::path home = knownFolder(FOLDERID_Profile); !home.empty()) return home;
    return L"C:\\";
}

fs::path defaultSettingsFile() {
    fs::path appData = envPath(L"APPDATA");
    if (appData.empty()) appData = knownFolder(FOLDERID_RoamingAppData);
    if (appData.empty()) appData = userHomeFolder() / L"AppData" / L"Roaming";
    return appData / L"Nelvo" / L"nelvo.ini";
}

std::tm localTimeOf(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

AppendFile::~AppendFile() {
    if (handle_) CloseHandle(handle_);
}

bool AppendFile::open(const fs::path& file) {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    // FILE_APPEND_DATA alone: every write goes to the end of the file, as O_APPEND does.
    HANDLE h = INVALID_HANDLE_VALUE;
    try {
        h = detail::openOwnFile(file, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, utf8Of(file));
    } catch (const std::exception&) {
        return false;
    }
    handle_ = h;
    return true;
}

bool AppendFile::isOpen() const { return handle_ != nullptr; }

bool AppendFile::write(std::string_view bytes) {
    if (!handle_) return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handle_, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

bool replaceWholeFile(const fs::path& file, std::string_view bytes, std::string& error) {
    // A new file inherits the folder's permissions, which in %APPDATA% are the user's own.
    if (const int e = replaceFileWhole(file, bytes, 0600)) {
        error = "cannot write " + utf8Of(file) + ": " + systemMessage(static_cast<DWORD>(e));
        return false;
    }
    return true;
}

}  // namespace nelvo::platform
