// UTF-8, the text of the engine, and UTF-16, the text of Windows' wide calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace nelvo::win {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

inline std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The text of a window or control.
inline std::wstring windowText(HWND hwnd) {
    std::wstring out(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    out.resize(static_cast<size_t>(GetWindowTextW(hwnd, out.data(), static_cast<int>(out.size()))));
    return out;
}

}  // namespace nelvo::win
