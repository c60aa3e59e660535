// Internals shared by the platform's own sources; not for other folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace nelvo::platform::detail {

// Windows text resolved on the prefix: the native path, and the Windows text with the
// stored spelling of every component that exists.
struct Resolved {
    std::filesystem::path native;
    std::string windows;
};

// UTF-8 text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string wellFormed(std::string text);

// The system's converter (codepage_*.cpp): bytes in `codePage` to UTF-8, undecodable bytes as
// U+FFFD; and UTF-8 to `codePage`, a character the code page lacks as "?". Both throw
// Failure(InvalidArgument) for a code page the system does not know.
std::string decodeWithSystem(std::string_view bytes, std::string_view codePage);
std::string encodeWithSystem(std::string_view utf8, std::string_view codePage);

// Temporaries of a copy to `name` (temporaries.cpp): the start of their names, "." + at most
// 200 bytes of `name` (cut at the start of a UTF-8 sequence, so that the whole fits where `name`
// fits) + ".nelvo-"; then eight random letters and digits; and whether a folder entry is one.
std::string temporaryStem(const std::string& name);
std::string randomSuffix();
bool isTemporaryName(std::string_view entry, const std::string& stem);

// What can be wrong with one of the updater's own files (log, lock, record) as it stands.
enum class OwnFileFault { Link, NotPlain, OtherNames };
// The failure that refuses to write the updater's own file `windowsText` for `fault`.
Failure ownFileRefusal(std::string_view windowsText, OwnFileFault fault);

// Ends this process at once, as a power cut or a kill would: nothing more runs in it.
[[noreturn]] void endProcessAtOnce();

// ---- POSIX only (*_posix.cpp)

// The native folder of drive letter `drive` in the prefix `prefix` (see driveRoot()).
std::filesystem::path driveRootIn(const std::filesystem::path& prefix, char drive);

// The entry of `folder` whose name matches `name` without regard to letter case; the exact
// spelling wins, and among other spellings the smallest. False when there is none.
bool findEntry(const std::filesystem::path& folder, const std::string& name, std::string& found);

// Throws Failure(PathNotFound) when the drive has no folder.
Resolved resolve(std::string_view text);

// The failure for errno `error` of an operation on `windowsText` (the caller's text).
// `native` decides between a missing file and a missing folder for ENOENT.
Failure failureFromErrno(int error, std::string_view windowsText, const std::filesystem::path& native);

// The Windows read-only attribute: a mode without any write bit.
bool isReadOnlyMode(unsigned mode);

// Opens one of the updater's own files (`flags` as for open(2); created with mode 0600) without
// following a link, and only when it is an ordinary file with no other name; a file it opens for
// writing is narrowed to its owner. Throws the failure that names `windowsText` otherwise.
int openOwnFile(const std::filesystem::path& native, int flags, std::string_view windowsText);

}  // namespace nelvo::platform::detail
