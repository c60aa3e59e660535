// Private-profile (INI) reading with the semantics of the Windows private-profile functions,
// without their buffer limits. Bytes in the file are decoded from an ANSI code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace nelvo::platform {

// Reads `path` (Windows text) and returns the value of `key` in `section`, or `fallback`
// when the file, the section or the key is missing. Names match without regard to case.
std::string readProfileString(std::string_view path, std::string_view section, std::string_view key,
                              std::string_view fallback, std::string_view codePage = kDefaultCodePage);

// Returns the entries of `section` as "key=value" texts in file order (as the platform's
// section reader delivers them); empty for a missing file or section.
std::vector<std::string> readProfileSection(std::string_view path, std::string_view section,
                                            std::string_view codePage = kDefaultCodePage);

}  // namespace nelvo::platform
