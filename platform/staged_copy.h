// Taking an update's files into a folder of the updater's own: what a folder holds as the
// system sees it (links and special files included), and a copy that never follows a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace nelvo::platform {

// What a name in a folder is, seen without following a link.
enum class EntryKind {
    Plain,       // an ordinary file with one name
    HardLinked,  // an ordinary file that has more than one name
    Link,        // a symbolic link, or on Windows any reparse point (junction, mount point)
    Folder,
    Special,  // a FIFO, socket, device, or anything else that is no ordinary file
    Missing,  // nothing by that name
};

struct FolderEntry {
    std::string name;  // as stored (UTF-8), also when it is no plain component
    EntryKind kind = EntryKind::Plain;
};

// Every entry of the folder at `folder` (Windows text) but "." and "..", in no set order. Throws
// Failure when the folder cannot be read.
std::vector<FolderEntry> folderEntries(std::string_view folder);

// The outcome of copyUnfollowed.
struct UnfollowedCopy {
    EntryKind kind = EntryKind::Plain;  // not Plain: nothing was copied
    std::uint64_t size = 0;
    FileIdentity source;  // which file was read
};

// Opens `from` (Windows text) without following a link at its last component and without
// waiting on anything that is no ordinary file, and copies its bytes to `to`, which is created
// here (never an existing file or link) with the source's last-modified time and permissions.
// Hands every block it copies to `onBytes`, so that the bytes are hashed as they are written.
// Copies nothing and returns the kind when `from` is a link, not an ordinary file, or has more
// than one name. Throws Failure when `from` cannot be read or `to` cannot be written.
UnfollowedCopy copyUnfollowed(std::string_view from, std::string_view to,
                              const std::function<void(const void*, std::size_t)>& onBytes);

// Makes `folder` (Windows text) an empty folder of this user's alone: whatever is there is
// removed first without following a link (a link is removed, never what it leads to). Throws
// Failure when that cannot be done.
void makeEmptyPrivateFolder(std::string_view folder);

// Removes `folder` and everything in it without following a link; nothing when it is not there.
// Never throws.
void removeFolderTree(std::string_view folder) noexcept;

// The identity of the folder at `path` (links followed); empty when there is none.
std::optional<FileIdentity> folderIdentity(std::string_view path);

// What `path` names seen without following a link at its last component.
EntryKind entryKind(std::string_view path);

}  // namespace nelvo::platform
