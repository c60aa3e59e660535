// What TempPrefix's shared helpers need from the system's own half.
#pragma once

#include <filesystem>
#include <string>

namespace nelvo::test {

// A path as UTF-8 text, for SQLite and for messages.
std::string textOf(const std::filesystem::path& path);
// One component of a path, from UTF-8 text.
std::filesystem::path pathPart(const std::string& utf8);

}  // namespace nelvo::test
