// Name and path text helpers of the engine and the programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace nelvo::names {

// The upper-case copy on which file and table names are compared.
std::string upper(std::string_view text);

// True when `text` ends with `suffix`, compared on upper-case copies.
bool endsWithUpper(std::string_view text, std::string_view suffix);

// Everything up to and including the last "\" or "/" of `path`; empty without a separator.
std::string folderPart(std::string_view path);

// Everything after the last "\" or "/" of `path` (the whole text without a separator).
std::string lastComponent(std::string_view path);

// A failure's description as a message can show it: a text longer than 600 bytes keeps its
// first 400 and last 150 bytes (whole UTF-8 characters) around "…", so that a path of a
// megabyte read from defs.ini still gives a message to read that names its start and end.
std::string shortenForMessage(std::string_view description);

// `t` in UTC, as `format` (strftime) writes it; `t` must not be empty.
std::string utcText(const platform::FileTime& t, const char* format);

// A size as a person reads it: "12.3 MB", or below a kilobyte "512 " and `bytesWord`.
std::string sizeText(std::uint64_t bytes, std::string_view bytesWord);

}  // namespace nelvo::names
