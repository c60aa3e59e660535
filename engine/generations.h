// Backup generations: what each update replaced, kept so that the previous release can be put
// back in one step. Each update that changes something gets a folder of its own under
// "Nelvo.releases" in the installation folder, named after the release it installs, holding the
// previous program file, the previous file of every database it upgraded, and a small record:
//
//   nelvo-generation 1
//   sequence <n>                        later updates have higher numbers
//   update <sha256>                     which update made it (the digest of its files' list)
//   release <name>                      the folder's name
//   keep <kind> <size> <sha256> <size> <sha256> <backup name> <old name> <installed path>
//                                       one line per file: program|database, the previous
//                                       file (as kept), then the file as the update left it;
//                                       the name of its "old" file ("-" for none)
//   missed <installed path>             a file the update replaced without keeping its
//                                       previous version: this generation is incomplete
//   finished                            the update ended without a failure
//   restored                            a restore has put these files back
//
// UTF-8, LF line ends; names and paths are %XX-escaped as in the update record. The product
// never reads that folder: it looks for its program and databases where defs.ini says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_digest.h"

namespace nelvo {

inline constexpr const char* kReleasesFolderName = "Nelvo.releases";
inline constexpr const char* kGenerationRecordName = "Nelvo.generation";

struct KeptFile {
    enum class Kind { Program, Database };
    Kind kind = Kind::Database;
    std::string path;     // Windows text of the installed file
    std::string backup;   // the kept previous file's name in the generation's folder
    std::string oldName;  // the name of the update's "old" file beside the database (empty: none)
    FileDigest previous;  // the installed file before the update (the kept copy)
    FileDigest left;      // the file as the update left it
};

struct Generation {
    std::string name;    // the folder's name under Nelvo.releases
    std::string folder;  // Windows text of that folder, without a final separator
    std::uint64_t sequence = 0;
    std::string update;  // the digest of the update's files' list
    std::vector<KeptFile> files;
    std::vector<std::string> missed;  // installed files replaced whose previous version was not kept
    bool finished = false;
    bool restored = false;
    // The kept file for the installed `path` (compared on upper-case text), or nullptr.
    const KeptFile* keptFor(const std::string& path) const;
};

std::string generationText(const Generation& g);
// Returns nothing and sets `problem` when `text` is not a whole generation record.
std::optional<Generation> parseGeneration(const std::string& text, std::string& problem);

// The folder of generations of `installFolder` (Windows text, with or without a final "\").
std::string releasesFolder(const std::string& installFolder);

// Every generation of `installFolder`, oldest first. A folder whose record is missing or cannot
// be read is left out and named in `unreadable`.
std::vector<Generation> listGenerations(const std::string& installFolder,
                                        std::vector<std::string>* unreadable = nullptr);

// Writes the generation's record whole and durably into its folder. Throws Failure.
void writeGeneration(const Generation& g);

// A folder name made of `wanted` (letters, digits, "-", "_" and "." kept, everything else "-"),
// distinct from each of `taken` (compared on upper-case text) by a "-2", "-3"... suffix.
std::string generationName(const std::string& wanted, const std::vector<std::string>& taken);

// Removes the oldest generations of `installFolder` until at most `keep` are left. Returns the
// names removed.
std::vector<std::string> pruneGenerations(const std::string& installFolder, int keep);

}  // namespace nelvo
