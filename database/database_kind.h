// Which engine serves a database file, told by the file's first bytes and never by its name:
// the product's own files are Access (Jet/ACE) files, the stand-ins of the demo and the tests
// SQLite files, whatever they are called.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nelvo::db {

enum class DatabaseKind { Unknown, Sqlite, Access };

struct FileKind {
    DatabaseKind kind = DatabaseKind::Unknown;
    // Byte 0x14 of an Access file: 0 Jet 3, 1 Jet 4, 2 or more ACE. -1 for other kinds.
    int jetVersion = -1;
};

// The kind of the file at `native`: "Standard Jet DB" or "Standard ACE DB" at offset 4 is
// Access, "SQLite format 3\0" at offset 0 is SQLite, anything else (also a missing, short or
// unreadable file) is Unknown.
FileKind kindOfFile(const std::filesystem::path& native);

// "Jet 3", "Jet 4", "ACE"; "SQLite"; "unknown".
std::string kindName(const FileKind& kind);

// Fails, naming both files and their kinds, when the delivered structure and the installed
// database are both of a known kind and the kinds differ: rows cannot be carried from one
// engine's file into the other's. Files of an unknown kind pass here; opening them fails.
// Paths are Windows text.
void requireOneKind(std::string_view structureFile, std::string_view targetFile);

}  // namespace nelvo::db
