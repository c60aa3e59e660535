// The file-system component and the plain file operations, on Windows path text.
// Every operation throws nelvo::Failure with a number from err:: and a description that
// names the file.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/operation_hook.h"

namespace nelvo::platform {

// A file's last-modified time; empty for a missing file. Empty compares earlier than
// any date.
struct FileTime {
    std::optional<std::chrono::system_clock::time_point> when;
    bool empty() const { return !when.has_value(); }
    friend bool operator<(const FileTime& a, const FileTime& b) {
        if (!b.when) return false;
        if (!a.when) return true;
        return *a.when < *b.when;
    }
    friend bool operator==(const FileTime& a, const FileTime& b) = default;
};

class File {
public:
    File(std::string name, std::string path, FileTime modified)
        : name_(std::move(name)), path_(std::move(path)), modified_(modified) {}
    // The name without its folder, as stored.
    const std::string& Name() const { return name_; }
    // The full Windows path, usable to start the file.
    const std::string& Path() const { return path_; }
    FileTime DateLastModified() const { return modified_; }

private:
    std::string name_;
    std::string path_;
    FileTime modified_;
};

class Folder {
public:
    explicit Folder(std::vector<File> files) : files_(std::move(files)) {}
    // Every file directly in the folder (not subfolders), in the order Windows lists them on
    // NTFS (see listedBefore in platform/paths.h) on every system. Hidden files are included,
    // as the listing of the system does.
    const std::vector<File>& Files() const { return files_; }

private:
    std::vector<File> files_;
};

// "Scripting.FileSystemObject".
class FileSystemObject {
public:
    // True when a folder of that name exists; false for empty text.
    bool FolderExists(std::string_view path) const;
    // The folder's files; throws when the folder does not exist or cannot be read.
    Folder GetFolder(std::string_view path) const;
    // The file; throws when it does not exist.
    File GetFile(std::string_view path) const;
};

// True when an ordinary file exists there (not a folder; not hidden: on Linux a name that
// starts with "." is hidden).
bool fileExists(std::string_view path);

// What the programs need to know of an ordinary file (links followed).
struct FileAttributes {
    bool readOnly = false;  // the Windows read-only attribute (on Linux: no write bit)
    std::uint64_t size = 0;
    FileTime modified;
};
// The attributes of the ordinary file at `path`; empty when there is none. Not an operation.
std::optional<FileAttributes> fileAttributes(std::string_view path);

// Copies `from` to `to`, replacing `to`, and keeps the source's last-modified time.
// The copy is written beside `to` and renamed over it, so `to` never holds a partial file.
void copyFile(std::string_view from, std::string_view to);

// Gives the file at `path` the owner, group and permissions of the file at `like`, so that a
// file made to replace `like` is readable by nobody who could not read `like`; its owner keeps
// the right to write it (the update goes on writing it). An owner the process may not give
// a file to stays as it is. On Windows a new file has its folder's rights already: nothing is
// done. Not an operation; throws Failure when `path` cannot be changed.
void takeOwnerAndMode(std::string_view path, std::string_view like);

// Deletes every ordinary file directly in the folder `folder` (Windows text), whatever its name
// (one that no Windows text can name, such as "..\x.txt", too); subfolders, links and other
// entries stay, and nothing is deleted through a link. Throws Failure, with nothing deleted,
// when the folder itself is a link; throws when a file cannot be deleted (a read-only file, a
// read-only folder), and the files deleted before it stay deleted. One "list" operation, then
// one "delete" operation per file.
void deleteFilesIn(std::string_view folder);

// Deletes a file.
void deleteFile(std::string_view path);

// Renames a file within its volume; fails with FileAlreadyExists when `to` exists.
void renameFile(std::string_view from, std::string_view to);

// Writes a file's data to the disk (fsync).
void flushFile(std::string_view path);
// The same on a thread of its own: the file is opened here (a failure to open is thrown here),
// and the future ends when the data is on the disk, or throws what flushFile would. Its
// destructor waits for that.
std::future<void> startFlushFile(std::string_view path);

// Whether a file that is open can be replaced: on Linux a name can move while the file is
// open; on Windows a file opened without sharing its deletion (as SQLite opens a database)
// cannot be replaced, by its own program either.
#ifdef _WIN32
inline constexpr bool kOpenFilesCanBeReplaced = false;
#else
inline constexpr bool kOpenFilesCanBeReplaced = true;
#endif

// Puts `replacement` at `target` and keeps the file that was at `target` at `backup`
// (`backup` must not exist). At every moment `target` holds either its previous file or
// the replacement; if anything fails, `target` holds its previous file, `replacement` is
// where it was, and `backup` does not exist.
void replaceKeepingBackup(std::string_view replacement, std::string_view target, std::string_view backup);

// Which file a path names, whatever text names it: the device and the file's number on it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the ordinary file at `path` (links followed); empty when there is none.
std::optional<FileIdentity> fileIdentity(std::string_view path);

// The Windows text of the file that a link at `path` leads to, followed to its end; `path`
// itself when it names no link (or a link that leads nowhere).
std::string linkTarget(std::string_view path);

// True when the two ordinary files hold the same bytes (sizes are compared first).
// Throws Failure when either cannot be read.
bool sameContent(std::string_view a, std::string_view b);

// The updater's own files beside the product (log, lock, record) are never written through a
// link or through another name of a file. Throws Failure(PermissionDenied) naming `path` when it
// is a link, not an ordinary file, or a file with another name too; nothing there is fine.
void requireOwnFile(std::string_view path);

// Puts `bytes` at the native path `file` whole, the one way a small file is replaced: written
// to a fresh temporary beside it, flushed, renamed over it, the folder flushed, so that a crash
// or a power cut leaves either the previous file or the new one. On POSIX the file gets exactly
// the permissions `mode`; on Windows it has its folder's. Not an operation; no checks of the
// path. Returns 0, or the system's error code (errno, GetLastError); a failure before the
// rename leaves `file` as it was and no temporary.
int replaceFileWhole(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

// Small files of the update's own bookkeeping, written so that a crash or a power cut leaves
// either the previous state or the new one. These are not counted as operations.
// Puts `bytes` at `path` whole: written beside it (a fresh file for its owner only), flushed,
// renamed over it, folder flushed. Refuses a `path` that requireOwnFile refuses.
void writeFileDurably(std::string_view path, std::string_view bytes);
// Appends `bytes` with one write and flushes the file. Refuses a `path` that requireOwnFile
// refuses.
void appendDurably(std::string_view path, std::string_view bytes);
// The whole file; empty when there is none. A file longer than `limit` is read only to its
// first `limit` + 1 bytes, so that a caller that finds more than `limit` knows it is too large
// without reading it all. Throws Failure when it exists but cannot be read.
std::optional<std::string> readSmallFile(std::string_view path, std::size_t limit = SIZE_MAX);
// Removes the file, if any, and flushes its folder.
void removeDurably(std::string_view path);

}  // namespace nelvo::platform
