// The record of an update: a small text file in the installation folder that says which update
// is being applied (by the content of its files) and which of its steps are done, so that a run
// after an interruption finishes that update without doing anything twice. It stays after the
// update is finished: the same update run again (say, to install the program the user declined
// the first time) must not upgrade a database a second time, which would put the upgraded file
// in place of the backup of the installed one.
//
//   nelvo-update-record 1
//   program yes|no                      whether the new program file is to be installed
//   file <size> <sha256> <NAME>         one line per file of the update that the pass applies
//   files <sha256 of the lines above>   the end of the update's description
//   done program                        steps, one line each, appended as they complete
//   done file <NAME>
//   begin <device> <file> <native path> a database upgrade begins on the file of that identity
//   done database <device> <file> <native path>   ...and ended: the identity of the new file
//   finished                            the pass ended without a failure; steps of later runs
//                                       of the same update follow
//
// UTF-8, LF line ends; names and paths with "%", control bytes or DEL are %XX-escaped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/file_digest.h"
#include "platform/files.h"

namespace nelvo {

// The record's name in the installation folder.
inline constexpr const char* kUpdateRecordName = "Nelvo.update";
// The file in the installation folder that a run holds while it updates that installation.
inline constexpr const char* kRunLockName = "Nelvo.lock";

// One file of an update: its upper-case name and its content.
struct UpdateFile {
    std::string name;
    FileDigest digest;
    bool operator==(const UpdateFile&) const = default;
};

struct UpdateRecord {
    std::vector<UpdateFile> files;  // sorted by name, then hash
    bool installProgram = false;
    bool programCopied = false;
    std::vector<std::string> filesCopied;  // upper-case names
    struct Begun {
        platform::FileIdentity before;
        std::string path;  // native path of the database file
    };
    std::vector<Begun> begun;
    std::vector<platform::FileIdentity> upgraded;
    bool finished = false;  // a pass of this update ended without a failure
};

// The files of `updateFolder` that the pass applies (the program, the known databases and
// every file it copies), each with its size and SHA-256, sorted. Throws Failure.
std::vector<UpdateFile> describeUpdate(const std::string& updateFolder);

// The record's text up to the end of the update's description.
std::string recordHeader(const std::vector<UpdateFile>& files, bool installProgram);
std::string escapeRecordText(const std::string& text);
// The text escapeRecordText wrote; clears `ok` at a broken escape.
std::string unescapeRecordText(const std::string& text, bool& ok);
// A SHA-256 as the records write it: 64 lower-case hex digits.
bool isSha256Text(const std::string& s);

// Reads a record's text. Returns nothing and sets `problem` when it is not a whole record.
// A last line without its line end (a write cut short) is left out.
std::optional<UpdateRecord> parseRecord(const std::string& text, std::string& problem);

// How a record stands to the update in the folder now.
enum class RecordMatch {
    Same,        // the same files with the same contents
    Incomplete,  // some of its files are missing now; the others are the same
    Different,   // another update
};
// `missing` receives the names of the record's files that are missing now (Incomplete).
RecordMatch matchRecord(const UpdateRecord& record, const std::vector<UpdateFile>& now,
                        std::vector<std::string>& missing);

}  // namespace nelvo
