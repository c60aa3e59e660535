// Private-profile (INI) reading with the semantics of the Windows private-profile functions,
// without their buffer limits. Bytes in the file are decoded from an ANSI code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nelvo::platform {

inline constexpr const char* kDefaultCodePage = "WINDOWS-1255";

// Reads `path` (Windows text) and returns the value of `key` in `section`, or `fallback`
// when the file, the section or the key is missing. Names match without regard to case.
std::string readProfileString(std::string_view path, std::string_view section, std::string_view key,
                              std::string_view fallback, std::string_view codePage = kDefaultCodePage);

// Returns the entries of `section` as "key=value" texts in file order (as the platform's
// section reader delivers them); empty for a missing file or section.
std::vector<std::string> readProfileSection(std::string_view path, std::string_view section,
                                            std::string_view codePage = kDefaultCodePage);

// Decodes bytes in `codePage` (an iconv name) to UTF-8; undecodable bytes become U+FFFD.
// Windows-1255 ("WINDOWS-1255", "CP1255") is read byte by byte with Windows' own table:
// one code point per byte, points never composed with their letters.
std::string decodeCodePage(std::string_view bytes, std::string_view codePage);
// Encodes UTF-8 into `codePage`; used by tests and the demo to write "defs.ini".
std::string encodeCodePage(std::string_view utf8, std::string_view codePage);

}  // namespace nelvo::platform
