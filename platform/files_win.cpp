/*
 * Does file work through the Win32 API: looking up, listing, comparing, copying, linking,
 * renaming, replacing and deleting files. Path text goes through resolve to get a native path, and
 * the text as given is kept for messages. A Win32 error code usually becomes a Failure through
 * failureFromWin32; some functions answer instead with false, an empty optional, the path itself
 * or the raw code. Copies and whole-file writes are made in a temporary beside the destination,
 * flushed, then renamed over it. The last-error value is shared by all calls on a thread, so it is
 * read before any cleanup.
 */
#include "platform/files.h"
#include "platform/file_links.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/detail.h"
#include "platform/detail_win.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace fs = std::filesystem;
using detail::failureFromWin32;
using detail::resolve;

namespace {

// Windows' own order, whatever order the file system keeps its entries in.
void sortAsWindowsLists(std::vector<File>& files) {
    // std::sort needs a strict ordering here: listedBefore must give false for two equal names, or
    // the sort has undefined behaviour.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return listedBefore(a.Name(), b.Name()); });
}

std::string text(std::string_view s) { return std::string(s); }

// Sole owner of one Win32 handle, closed when the object goes out of scope, also when a Failure is
// thrown. Copying is deleted because two owners would close the same handle twice. Empty is
// INVALID_HANDLE_VALUE, which is what CreateFileW returns on failure, so its result can be passed
// straight in and tested with ok().
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    // Gives the handle up without closing it; from here on the caller must close it.
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes the old handle before taking the new one, so h must not be the handle already held.
    // Called without an argument it closes early, which is needed before a file opened without
    // sharing can be deleted or renamed.
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

// Opening for reading lets other programs read, write and rename, as a reader should.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// OPEN_EXISTING means a missing file is an error and is never created by a read.
HANDLE openForReading(const fs::path& p) {
    return ::CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Fills data only when it returns true; on false the reason is still in GetLastError. No handle is
// opened, so a file that another program holds without sharing can still be queried.
bool attributesOf(const fs::path& p, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != 0;
}

// INVALID_FILE_ATTRIBUTES has every bit set and would pass as a folder, so callers must rule it
// out first.
bool isFolder(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Turns a Windows file time into a system_clock time by moving the starting point from 1601 to
// 1970.
FileTime timeOf(const FILETIME& ft) {
    using namespace std::chrono;
    // 100-nanosecond steps since 1601-01-01.
    const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The distance from 1601-01-01 to 1970-01-01 in the same 100-nanosecond steps. A file time of
    // 116444736010000000 leaves 10000000 steps, which is one second after the start of 1970.
    constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
    const auto d = duration<std::int64_t, std::ratio<1, 10000000>>(ticks - kUnixEpoch);
    return FileTime{system_clock::time_point(duration_cast<system_clock::duration>(d))};
}

// Windows does not keep the read-only attribute of a folder from changing its files; only
// the folder's existence is required.
void requireFolder(const fs::path& folder, std::string_view windowsText) {
    // A missing path and a path that names a file end in the same PathNotFound. windowsText is
    // only for the message; callers pass the full file path there, not the folder.
    const DWORD a = ::GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !isFolder(a))
        throw Failure(err::PathNotFound, "Path not found: " + text(windowsText));
}

// Removes the temporaries that copies to `name` left in `folder` when they were killed.
void removeStaleTemporaries(const fs::path& folder, const std::string& name) {
    const std::string stem = detail::temporaryStem(name);
    WIN32_FIND_DATAW found;
    // The wildcard only narrows the search; isTemporaryName decides below which of the matches may
    // be deleted.
    const std::wstring pattern = (folder / detail::widen(stem + "*")).wstring();
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    // Names are collected first and deleted after the search is closed, so the folder does not
    // change under a running search.
    std::vector<std::wstring> stale;
    do {
        const std::string n = detail::narrow(found.cFileName);
        if (detail::isTemporaryName(n, stem)) stale.push_back(found.cFileName);
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    // The result is ignored on purpose: a temporary that a running process still holds open
    // without sharing cannot be deleted and simply stays.
    for (const std::wstring& n : stale) ::DeleteFileW((folder / n).c_str());
}

// A fresh hidden temporary beside `destination`, opened for writing.
HANDLE createTemporary(const fs::path& destination, fs::path& tmp) {
    const fs::path folder = destination.parent_path();
    const std::string name = utf8Of(destination.filename());
    removeStaleTemporaries(folder, name);
    const std::string stem = detail::temporaryStem(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = folder / detail::widen(stem + detail::randomSuffix());
        // CREATE_NEW fails if the name is taken, so an existing file is never opened or cut short.
        // Share mode 0 keeps others from opening the file while this handle lives.
        HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
        // Only a name collision is worth another random suffix. Any other error, such as a denied
        // folder, would repeat, so it goes back to the caller at once.
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return h;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Writes in pieces of at most 1 MiB, because WriteFile takes a 32-bit count and size_t may be
// larger. For 2.5 MiB the loop makes writes of 1, 1 and 0.5 MiB. It advances by what was really
// written, so a short write is continued. Empty data succeeds without a write.
bool writeAll(HANDLE h, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Renames `from` over `to` with the change on the disk when it returns.
bool moveReplacing(const fs::path& from, const fs::path& to) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into
    // a copy that could be seen half done.
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

void detail::endProcessAtOnce() {
    ::TerminateProcess(::GetCurrentProcess(), 9);
    // Keeps this function from ever returning to its caller, even if the termination has not taken
    // effect yet. No destructors or exit handlers run on this way out.
    for (;;) ::Sleep(INFINITE);
}

// ---- FileSystemObject ----------------------------------------------------------------

bool FileSystemObject::FolderExists(std::string_view path) const {
    checkpoint("exists");
    if (path.empty()) return false;
    const DWORD a = ::GetFileAttributesW(resolve(path).native.c_str());
    return a != INVALID_FILE_ATTRIBUTES && isFolder(a);
}

// Lists the files directly inside the folder, without subfolders, as File objects holding name,
// full Windows path and modification time. Hidden files are included, although fileExists does not
// report them.
Folder FileSystemObject::GetFolder(std::string_view path) const {
    checkpoint("list");
    if (path.empty()) throw Failure(err::PathNotFound, "Path not found: " + text(path));
    const detail::Resolved r = resolve(path);
    const DWORD a = ::GetFileAttributesW(r.native.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !isFolder(a)) throw Failure(err::PathNotFound, "Path not found: " + text(path));
    // Joins without doubling the separator: "C:\" stays as it is, while "C:\data" becomes
    // "C:\data\".
    const std::string base = r.windows.back() == '\\' ? r.windows : r.windows + "\\";
    const std::wstring pattern = (r.native / L"*").wstring();
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    std::vector<File> files;
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // An ordinary folder has at least the entries "." and "..", but a drive root has neither.
        // An empty root therefore finds nothing, which is an empty list and not an error.
        if (e == ERROR_FILE_NOT_FOUND) return Folder(std::move(files));
        throw failureFromWin32(e, path, r.native);
    }
    do {
        // Also drops "." and "..". In a do-while loop, continue goes to the condition, so
        // FindNextFileW still moves on to the next entry.
        if (isFolder(found.dwFileAttributes)) continue;
        const std::string name = detail::narrow(found.cFileName);
        if (!isPlainComponent(name)) continue;
        files.emplace_back(name, base + name, timeOf(found.ftLastWriteTime));
    } while (::FindNextFileW(h, &found));
    // FindNextFileW returns false both at the end and on an error; only the code tells them apart.
    // It must be read before FindClose can change it. A listing broken off midway is thrown away,
    // not returned as if complete.
    const DWORD e = ::GetLastError();
    ::FindClose(h);
    if (e != ERROR_NO_MORE_FILES) throw failureFromWin32(e, path, r.native);
    sortAsWindowsLists(files);
    return Folder(std::move(files));
}

File FileSystemObject::GetFile(std::string_view path) const {
    checkpoint("getfile");
    if (path.empty()) throw Failure(err::FileNotFound, "File not found: " + text(path));
    const detail::Resolved r = resolve(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(r.native, data)) throw failureFromWin32(::GetLastError(), path, r.native);
    if (isFolder(data.dwFileAttributes)) throw Failure(err::FileNotFound, "File not found: " + text(path));
    // The name comes from the resolved native path and the full path from its Windows form, not
    // from the text the caller passed.
    return File(utf8Of(r.native.filename()), r.windows, timeOf(data.ftLastWriteTime));
}

// ---- plain operations ----------------------------------------------------------------

bool fileExists(std::string_view path) {
    checkpoint("exists");
    if (path.empty()) return false;
    const DWORD a = ::GetFileAttributesW(resolve(path).native.c_str());
    // A hidden file counts as absent, which also keeps unfinished temporaries out of sight, since
    // createTemporary makes them hidden.
    return a != INVALID_FILE_ATTRIBUTES && !isFolder(a) && !(a & FILE_ATTRIBUTE_HIDDEN);
}

// Missing, unreadable and folder paths give an empty result instead of a Failure. Unlike
// fileExists, it does report hidden files.
std::optional<FileAttributes> fileAttributes(std::string_view path) {
    if (path.empty()) return std::nullopt;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(resolve(path).native, data) || isFolder(data.dwFileAttributes)) return std::nullopt;
    FileAttributes out;
    out.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Windows hands out the size as two 32-bit halves: a high half of 1 and a low half of 5 mean
    // 4294967301 bytes. The cast before the shift keeps the high half from being lost.
    out.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.modified = timeOf(data.ftLastWriteTime);
    return out;
}

// Both ends are checked before anything is created, so a refused copy leaves no temporary behind.
// From the temporary on, failures go through the fail lambda, which removes it.
void copyFile(std::string_view from, std::string_view to) {
    checkpoint("copy");
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    WIN32_FILE_ATTRIBUTE_DATA srcData;
    if (!attributesOf(src.native, srcData)) throw failureFromWin32(::GetLastError(), from, src.native);
    if (isFolder(srcData.dwFileAttributes)) throw Failure(err::PermissionDenied, "Permission denied: " + text(from));
    requireFolder(dst.native.parent_path(), to);
    WIN32_FILE_ATTRIBUTE_DATA dstData;
    if (attributesOf(dst.native, dstData) &&
        (isFolder(dstData.dwFileAttributes) || (dstData.dwFileAttributes & FILE_ATTRIBUTE_READONLY)))
        throw Failure(err::PermissionDenied, "Permission denied: " + text(to));

    // The copy is made beside the destination and renamed over it, so the destination never
    // holds part of a file. CopyFileW keeps the source's date.
    fs::path tmp;
    {
        // The block closes this handle at its end. It was opened without sharing, so any later
        // open of the temporary would be refused while it lived.
        Handle reserve(createTemporary(dst.native, tmp));
        if (!reserve.ok()) throw failureFromWin32(::GetLastError(), to, dst.native);
    }
    // Cleans up and builds the Failure for the caller to throw. The error code comes in as an
    // argument, so it is read before the calls in here can overwrite it. Attributes are reset
    // first because DeleteFileW refuses a read-only file.
    auto fail = [&](DWORD e, std::string_view shown, const fs::path& native) {
        ::SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(tmp.c_str());
        return failureFromWin32(e, shown, native);
    };
    if (!::CopyFileW(src.native.c_str(), tmp.c_str(), FALSE)) {
        // Saved before the probe below, whose own open would replace it.
        const DWORD e = ::GetLastError();
        // Reading the source is what failed when the source cannot be opened.
        Handle probe(openForReading(src.native));
        if (!probe.ok()) throw fail(::GetLastError(), from, src.native);
        throw fail(e, to, dst.native);
    }
    // The copy takes the source's attributes: it must be neither read-only nor hidden.
    ::SetFileAttributesW(tmp.c_str(), (srcData.dwFileAttributes & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) |
                                          FILE_ATTRIBUTE_ARCHIVE);
    {
        // The data must reach the disk before the rename; otherwise a power loss could leave the
        // new name pointing at content that was never written. FlushFileBuffers needs a handle
        // with write access, hence the new open.
        Handle out(
            ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.ok() || !::FlushFileBuffers(out.get())) throw fail(::GetLastError(), to, dst.native);
    }
    if (!moveReplacing(tmp, dst.native)) {
        // The destination is neither read-only nor a folder: another program holds it open.
        const DWORD e = ::GetLastError();
        throw fail(e == ERROR_ACCESS_DENIED ? ERROR_SHARING_VIOLATION : e, to, dst.native);
    }
}

void deleteFile(std::string_view path) {
    checkpoint("delete");
    const detail::Resolved r = resolve(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(r.native, data)) throw failureFromWin32(::GetLastError(), path, r.native);
    // Read-only files are refused here instead of having the attribute cleared, so the attribute
    // protects them from this call.
    if (isFolder(data.dwFileAttributes) || (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        throw Failure(err::PermissionDenied, "Permission denied: " + text(path));
    if (!::DeleteFileW(r.native.c_str())) throw failureFromWin32(::GetLastError(), path, r.native);
}

// Returns false when the volume or file cannot take another link, so the caller can choose another
// way; other errors are thrown. An existing destination is never replaced.
bool linkFile(std::string_view from, std::string_view to) {
    checkpoint("link");
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    if (!::CreateHardLinkW(dst.native.c_str(), src.native.c_str(), nullptr)) {
        const DWORD e = ::GetLastError();
        // FAT and network shares without links say so in one of these ways.
        if (e == ERROR_NOT_SAME_DEVICE || e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED ||
            e == ERROR_TOO_MANY_LINKS || e == ERROR_INVALID_PARAMETER)
            return false;
        // The message names the path at fault: the destination if it was already there, otherwise
        // the source.
        const bool exists = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
        throw failureFromWin32(e, exists ? to : from, exists ? dst.native : src.native);
    }
    return true;
}

// Does not overwrite: the move is made without MOVEFILE_REPLACE_EXISTING, so a different file at
// the destination makes it fail. The source and the destination folder are checked first to give a
// clear failure for each.
void renameFile(std::string_view from, std::string_view to) {
    checkpoint("rename");
    const detail::Resolved src = resolve(from);
    detail::Resolved dst = resolve(to);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributesOf(src.native, data)) throw failureFromWin32(::GetLastError(), from, src.native);
    requireFolder(dst.native.parent_path(), to);
    fs::path target = dst.native;
    // The same file under another letter case: renamed to the new spelling, as Windows does.
    if (fileIdentity(from) && fileIdentity(from) == fileIdentity(to)) {
        // Takes the last component as the caller spelled it, so a rename from "a.txt" to "A.txt"
        // aims at "A.txt". If that is already the name on disk, there is nothing to do.
        const std::vector<std::string> parts = splitWindowsPath(to);
        target = dst.native.parent_path() / pathFromUtf8(parts.back());
        if (target == src.native) return;
    }
    if (!::MoveFileExW(src.native.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_NOT_SAME_DEVICE)
            throw Failure(err::DeviceIo,
                          "Device I/O error: cannot rename " + text(from) + " to " + text(to) + " on another drive");
        const bool exists = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
        throw failureFromWin32(e, exists ? to : from, exists ? target : src.native);
    }
}

// Waits for the flush; get() rethrows on this thread a Failure raised on the other one.
void flushFile(std::string_view path) { startFlushFile(path).get(); }

// Errors come by two routes: a failed open is thrown right here, a failed flush comes out of the
// future's get(). Destroying the returned future waits for the flush, so a caller must keep it if
// the work is to run alongside.
std::future<void> startFlushFile(std::string_view path) {
    checkpoint("flush");
    const detail::Resolved r = resolve(path);
    auto h = std::make_shared<Handle>(::CreateFileW(r.native.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h->ok()) {
        const DWORD e = ::GetLastError();
        // A read-only file has nothing of ours waiting to be written.
        if (e == ERROR_ACCESS_DENIED && fileAttributes(path)) {
            std::promise<void> nothing;
            nothing.set_value();
            return nothing.get_future();
        }
        throw failureFromWin32(e, path, r.native);
    }
    // The lambda owns what it uses: path may refer to text that is gone by the time the flush
    // runs, so it is copied, and the shared pointer keeps the handle open until then.
    return std::async(std::launch::async, [h, shown = std::string(path), native = r.native] {
        if (!::FlushFileBuffers(h->get())) throw failureFromWin32(::GetLastError(), shown, native);
    });
}

// Puts replacement in the place of target and keeps the old target as backup. All three paths are
// checked before anything changes, and an existing backup is refused so that an earlier one is not
// lost.
void replaceKeepingBackup(std::string_view replacement, std::string_view target, std::string_view backup) {
    checkpoint("replace");
    const detail::Resolved rep = resolve(replacement);
    const detail::Resolved tgt = resolve(target);
    const detail::Resolved bak = resolve(backup);

    WIN32_FILE_ATTRIBUTE_DATA repData, tgtData, bakData;
    if (!attributesOf(rep.native, repData)) throw failureFromWin32(::GetLastError(), replacement, rep.native);
    if (isFolder(repData.dwFileAttributes))
        throw Failure(err::PermissionDenied, "Permission denied: " + text(replacement));
    if (!attributesOf(tgt.native, tgtData)) throw failureFromWin32(::GetLastError(), target, tgt.native);
    if (isFolder(tgtData.dwFileAttributes)) throw Failure(err::PermissionDenied, "Permission denied: " + text(target));
    if (attributesOf(bak.native, bakData))
        throw Failure(err::FileAlreadyExists, "File already exists: " + text(backup));
    requireFolder(bak.native.parent_path(), backup);
    if (tgtData.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        throw Failure(err::PermissionDenied, "Permission denied: " + text(target));

    {
        // Flushes the new content before the swap, so that the target's name does not come to
        // stand for data that is not yet on the disk.
        Handle h(::CreateFileW(rep.native.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.ok() || !::FlushFileBuffers(h.get())) throw failureFromWin32(::GetLastError(), replacement, rep.native);
    }
    // ReplaceFileW names the previous file `backup` and puts the replacement in its place;
    // it fails without either when another program holds the target open.
    if (::ReplaceFileW(tgt.native.c_str(), rep.native.c_str(), bak.native.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr)) {
        Handle h(::CreateFileW(tgt.native.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        // The swap has already happened, so a failed open or flush here is not reported as a
        // failed replacement.
        if (h.ok()) ::FlushFileBuffers(h.get());
        return;
    }
    const DWORD e = ::GetLastError();
    if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The previous file is already the backup and the replacement did not move: put the
        // previous file back.
        ::MoveFileExW(bak.native.c_str(), tgt.native.c_str(), MOVEFILE_WRITE_THROUGH);
        throw failureFromWin32(ERROR_SHARING_VIOLATION, target, tgt.native);
    }
    // With this code both files still have their own names, so nothing has to be put back.
    if (e == ERROR_UNABLE_TO_MOVE_REPLACEMENT) throw failureFromWin32(ERROR_SHARING_VIOLATION, replacement, rep.native);
    throw failureFromWin32(e, target, tgt.native);
}

// ---- the update's own bookkeeping ---------------------------------------------------

std::optional<FileIdentity> fileIdentity(std::string_view path) {
    if (path.empty()) return std::nullopt;
    // Access 0 is enough to ask for information and does not clash with a program that holds the
    // file open.
    Handle h(::CreateFileW(resolve(path).native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.ok() || !::GetFileInformationByHandle(h.get(), &info) || isFolder(info.dwFileAttributes))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Gives the final path behind a link. A path that is no link, or that cannot be followed, comes
// back unchanged, so callers get no failure from the lookup itself.
std::string linkTarget(std::string_view path) {
    const detail::Resolved r = resolve(path);
    const DWORD a = ::GetFileAttributesW(r.native.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return text(path);
    Handle h(
        ::CreateFileW(r.native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return text(path);
    wchar_t buffer[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buffer, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // 0 is an error; a value as large as the buffer or larger is the size that would have been
    // needed, and the buffer then holds no usable path.
    if (n == 0 || n >= 32768) return text(path);
    std::wstring real(buffer, n);
    // The longer prefix must be tested first, since the shorter one matches it too.
    // "\\?\UNC\srv\share\a" becomes "\\srv\share\a", and "\\?\C:\a" becomes "C:\a".
    if (real.rfind(L"\\\\?\\UNC\\", 0) == 0)
        real = L"\\\\" + real.substr(8);
    else if (real.rfind(L"\\\\?\\", 0) == 0)
        real = real.substr(4);
    return toWindows(fs::path(real));
}

bool sameContent(std::string_view a, std::string_view b) {
    const detail::Resolved ra = resolve(a);
    const detail::Resolved rb = resolve(b);
    Handle fa(openForReading(ra.native));
    if (!fa.ok()) throw failureFromWin32(::GetLastError(), a, ra.native);
    Handle fb(openForReading(rb.native));
    if (!fb.ok()) throw failureFromWin32(::GetLastError(), b, rb.native);
    LARGE_INTEGER sa, sb;
    if (!::GetFileSizeEx(fa.get(), &sa)) throw failureFromWin32(::GetLastError(), a, ra.native);
    if (!::GetFileSizeEx(fb.get(), &sb)) throw failureFromWin32(::GetLastError(), b, rb.native);
    // Different sizes settle the answer without reading any content.
    if (sa.QuadPart != sb.QuadPart) return false;
    std::vector<char> bufA(1 << 16), bufB(1 << 16);
    // Fills the whole buffer unless the file ends, because ReadFile may return fewer bytes than
    // asked. Without this, equal files could look different merely because their reads were cut at
    // different places. Returns -1 on an error.
    auto readFull = [](HANDLE h, char* p, DWORD n) -> long {
        DWORD got = 0;
        while (got < n) {
            DWORD r = 0;
            if (!::ReadFile(h, p + got, n - got, &r, nullptr)) return -1;
            if (r == 0) break;
            got += r;
        }
        return static_cast<long>(got);
    };
    for (;;) {
        const long na = readFull(fa.get(), bufA.data(), static_cast<DWORD>(bufA.size()));
        if (na < 0) throw failureFromWin32(::GetLastError(), a, ra.native);
        const long nb = readFull(fb.get(), bufB.data(), static_cast<DWORD>(bufB.size()));
        if (nb < 0) throw failureFromWin32(::GetLastError(), b, rb.native);
        // The counts are compared again because a file may have changed since its size was taken.
        // Two files of 100000 bytes give 65536, then 34464, then 0 on both sides, and the 0 ends
        // the loop with true.
        if (na != nb || std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(na)) != 0) return false;
        if (na == 0) return true;
    }
}

namespace {
// Accepts a path only if it is absent or a plain disk file with a single name. A link, a folder, a
// device or a file with further hard links is refused.
void requireOwnNative(const fs::path& native, std::string_view path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, which is what makes the
    // link test below possible. FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so it is refused as
    // not plain.
    Handle h(::CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) {
        const DWORD e = ::GetLastError();
        // No file yet is fine, as it can still be created. A missing folder has a different code
        // and is thrown.
        if (e == ERROR_FILE_NOT_FOUND) return;
        throw failureFromWin32(e, path, native);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) throw failureFromWin32(::GetLastError(), path, native);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw detail::ownFileRefusal(path, detail::OwnFileFault::Link);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || ::GetFileType(h.get()) != FILE_TYPE_DISK)
        throw detail::ownFileRefusal(path, detail::OwnFileFault::NotPlain);
    if (info.nNumberOfLinks > 1) throw detail::ownFileRefusal(path, detail::OwnFileFault::OtherNames);
}
}  // namespace

void requireOwnFile(std::string_view path) { requireOwnNative(resolve(path).native, path); }

// Opens the file and makes the same checks as requireOwnNative, but on the very handle it returns,
// so they hold for the file the caller will use. The caller must close that handle.
HANDLE detail::openOwnFile(const fs::path& native, DWORD access, DWORD share, DWORD disposition,
                           std::string_view windowsText) {
    HANDLE h = ::CreateFileW(native.c_str(), access, share, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        // Without FILE_FLAG_BACKUP_SEMANTICS a folder fails to open with access denied; looking at
        // the attributes tells that case from a real lack of rights.
        if (e == ERROR_ACCESS_DENIED) {
            const DWORD a = ::GetFileAttributesW(native.c_str());
            if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                throw ownFileRefusal(windowsText, OwnFileFault::NotPlain);
        }
        throw failureFromWin32(e, windowsText, native);
    }
    // Closes the handle if a check below throws; release() at the end hands it over still open.
    Handle guard(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) throw failureFromWin32(::GetLastError(), windowsText, native);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw ownFileRefusal(windowsText, OwnFileFault::Link);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(h) != FILE_TYPE_DISK)
        throw ownFileRefusal(windowsText, OwnFileFault::NotPlain);
    if (info.nNumberOfLinks > 1) throw ownFileRefusal(windowsText, OwnFileFault::OtherNames);
    return guard.release();
}

void deleteFilesIn(std::string_view folder) {
    checkpoint("list");
    const detail::Resolved r = resolve(folder);
    fs::path native = r.native;
    while (native.has_parent_path() && !native.has_filename()) native = native.parent_path();
    const DWORD a = ::GetFileAttributesW(native.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !isFolder(a))
        throw Failure(err::PathNotFound, "Path not found: " + text(folder));
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
        throw Failure(err::PermissionDenied,
                      "The folder " + text(folder) +
                          " is a link to another folder; nothing in it was deleted, "
                          "so that no file of that other folder is lost. Put a folder of its own in its place.");
    WIN32_FIND_DATAW found;
    const std::wstring pattern = (native / L"*").wstring();
    std::vector<std::wstring> files;
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_FILE_NOT_FOUND) throw failureFromWin32(e, folder, native);
    } else {
        do {
            // Subfolders and links are left alone. Names are gathered before the first deletion,
            // so the search does not run over a folder that is changing.
            if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
                files.push_back(found.cFileName);
        } while (::FindNextFileW(h, &found));
        ::FindClose(h);
    }
    const std::string base = r.windows.back() == '\\' ? r.windows : r.windows + "\\";
    for (const std::wstring& name : files) {
        checkpoint("delete");
        const std::string path = base + detail::narrow(name);
        // The first file that cannot be deleted stops the run; those before it are already gone
        // and those after it remain.
        if (!::DeleteFileW((native / name).c_str())) throw failureFromWin32(::GetLastError(), path, native / name);
    }
}

void takeOwnerAndMode(std::string_view, std::string_view) {
    // A file made here by CopyFileW or CreateFileW inherits the folder's rights, as the
    // installed file beside it did.
}

// Returns 0 or the Win32 error code instead of throwing, and leaves turning it into a Failure to
// the caller. The old content stays in place until the rename. The last parameter is not used
// here.
int replaceFileWhole(const fs::path& file, std::string_view bytes, unsigned) {
    fs::path tmp;
    Handle out(createTemporary(file, tmp));
    if (!out.ok()) return static_cast<int>(::GetLastError());
    if (!writeAll(out.get(), bytes.data(), bytes.size()) || !::FlushFileBuffers(out.get())) {
        const DWORD e = ::GetLastError();
        // Closed before the deletion, since the handle shares nothing and would block it. The code
        // was saved above because closing may change it.
        out.reset();
        ::DeleteFileW(tmp.c_str());
        return static_cast<int>(e);
    }
    // The same holds for the rename: the temporary must be closed first. Its hidden attribute is
    // then cleared, as the renamed file would keep it.
    out.reset();
    ::SetFileAttributesW(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!moveReplacing(tmp, file)) {
        const DWORD e = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        return static_cast<int>(e);
    }
    return 0;
}

void writeFileDurably(std::string_view path, std::string_view bytes) {
    const detail::Resolved r = resolve(path);
    requireFolder(r.native.parent_path(), path);
    requireOwnNative(r.native, path);
    if (const int e = replaceFileWhole(r.native, bytes, 0600))
        throw failureFromWin32(static_cast<DWORD>(e), path, r.native);
}

void appendDurably(std::string_view path, std::string_view bytes) {
    const detail::Resolved r = resolve(path);
    // FILE_APPEND_DATA without general write access makes each write land at the end of the file,
    // even if another process has added to it meanwhile. FILE_READ_ATTRIBUTES is needed for the
    // checks in openOwnFile. A missing file is an error and is not created.
    Handle out(detail::openOwnFile(r.native, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, path));
    // One write: a killed process leaves the whole line or none of it.
    DWORD written = 0;
    if (!::WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        throw failureFromWin32(::GetLastError(), path, r.native);
    if (written != bytes.size()) throw Failure(err::DiskFull, "Disk full: " + text(path));
    if (!::FlushFileBuffers(out.get())) throw failureFromWin32(::GetLastError(), path, r.native);
}

// Returns at most limit + 1 bytes: a result longer than limit tells the caller that the file is
// too large, without reading the rest. A missing file gives an empty optional, while an empty file
// gives an empty string.
std::optional<std::string> readSmallFile(std::string_view path, std::size_t limit) {
    const detail::Resolved r = resolve(path);
    Handle in(openForReading(r.native));
    if (!in.ok()) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw failureFromWin32(e, path, r.native);
    }
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        DWORD n = 0;
        const std::size_t room = limit - out.size();
        // Near the limit it asks for one byte more than is allowed. With a limit of 10 the first
        // read asks for 11: a file of 10 bytes returns 10, and the next read of 1 finds the end; a
        // longer file can reach 11, which ends the loop.
        const DWORD want = static_cast<DWORD>(room >= sizeof buf ? sizeof buf : room + 1);
        if (!::ReadFile(in.get(), buf, want, &n, nullptr)) throw failureFromWin32(::GetLastError(), path, r.native);
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

void removeDurably(std::string_view path) {
    const detail::Resolved r = resolve(path);
    if (!::DeleteFileW(r.native.c_str())) {
        const DWORD e = ::GetLastError();
        // A file or folder that is already missing counts as success, so the call can be repeated.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return;
        throw failureFromWin32(e, path, r.native);
    }
}

}  // namespace nelvo::platform
