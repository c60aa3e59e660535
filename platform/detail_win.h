// Internals of the Windows sources of the platform.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace nelvo::platform::detail {

// UTF-8 to UTF-16 and back; ill-formed input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The failure for the Windows error `error` of an operation on `windowsText` (the caller's
// text). `native` decides between a missing file and a missing folder.
Failure failureFromWin32(DWORD error, std::string_view windowsText, const std::filesystem::path& native);

// Opens one of the updater's own files (log, lock, record) without following a link
// (FILE_FLAG_OPEN_REPARSE_POINT), and only when it is an ordinary file with no other name.
// Throws the failure that names `windowsText` otherwise. A new file takes the folder's rights.
HANDLE openOwnFile(const std::filesystem::path& native, DWORD access, DWORD share, DWORD disposition,
                   std::string_view windowsText);

}  // namespace nelvo::platform::detail
