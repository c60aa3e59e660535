// Text in the ANSI code pages of Windows, and in UTF-8 and UTF-16, to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace nelvo::platform {

inline constexpr const char* kDefaultCodePage = "WINDOWS-1255";

// Decodes bytes in `codePage` (an iconv name: "WINDOWS-1255", "CP862", "UTF-16LE"…) to UTF-8;
// undecodable bytes become U+FFFD. Windows-1255 ("WINDOWS-1255", "CP1255") is read byte by
// byte with Windows' own table: one code point per byte, points never composed with their
// letters. Throws Failure(InvalidArgument) for a code page the system does not know.
std::string decodeCodePage(std::string_view bytes, std::string_view codePage);
// Encodes UTF-8 into `codePage`; used by tests and the demo to write "defs.ini".
std::string encodeCodePage(std::string_view utf8, std::string_view codePage);

}  // namespace nelvo::platform
