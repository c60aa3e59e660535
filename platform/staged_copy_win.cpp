/*
 * Lists, copies, creates and removes folders and files while treating a reparse point as an entry
 * of its own. Names are opened without following them, and attributes, link count and handle type
 * together decide the kind. The copy takes all its facts from the one handle it then reads, moves
 * the bytes through a buffer into a newly created file, and deletes that file when a read, write,
 * flush or close fails. Only the folder identity is taken from what a link leads to.
 */
#include "platform/staged_copy.h"

#include <filesystem>
#include <vector>

#include "platform/detail.h"
#include "platform/detail_win.h"
#include "platform/failure.h"

namespace nelvo::platform {

namespace fs = std::filesystem;
using detail::failureFromWin32;
using detail::resolve;

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes early so that the result can be checked. The handle is reset even on failure, so the
    // destructor does not close it again; with nothing open the call counts as a success.
    bool close() {
        const bool r = h_ == INVALID_HANDLE_VALUE || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return r;
    }

private:
    HANDLE h_;
};

// The reparse bit is tested first because a junction carries the directory bit as well and would
// otherwise pass for a Folder.
EntryKind kindOf(DWORD attributes, DWORD links) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Special;
    return links > 1 ? EntryKind::HardLinked : EntryKind::Plain;
}

// Opens what `p` names itself, never what a reparse point leads to.
HANDLE openUnfollowed(const fs::path& p) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all; without it
    // entryKind could not recognise one. Sharing everything keeps this handle from blocking others
    // that read, write or delete the file.
    return ::CreateFileW(p.c_str(), GENERIC_READ | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::vector<FolderEntry> folderEntries(std::string_view folder) {
    const detail::Resolved r = resolve(folder);
    WIN32_FIND_DATAW found;
    const std::wstring pattern = (r.native / L"*").wstring();
    // A search handle must end with FindClose, not CloseHandle, so it is not kept in a Handle.
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) throw failureFromWin32(::GetLastError(), folder, r.native);
    std::vector<FolderEntry> entries;
    do {
        const std::string name = detail::narrow(found.cFileName);
        if (name == "." || name == "..") continue;
        // A count of 1 stands in for the unknown number of names, so links and folders are settled
        // here and only a seemingly plain file costs an open.
        EntryKind kind = kindOf(found.dwFileAttributes, 1);
        if (kind == EntryKind::Plain) {
            // The listing does not count a file's names; its handle does.
            Handle file(openUnfollowed(r.native / found.cFileName));
            BY_HANDLE_FILE_INFORMATION info;
            // Classified afresh from the handle, since the name may have come to mean something
            // else after the listing. A file that has vanished by now is left out.
            if (file.ok() && ::GetFileInformationByHandle(file.get(), &info))
                kind = kindOf(info.dwFileAttributes, info.nNumberOfLinks);
            else if (::GetLastError() == ERROR_FILE_NOT_FOUND)
                continue;
            // Attributes do not reveal a pipe or character device; the handle's type does.
            if (file.ok() && ::GetFileType(file.get()) != FILE_TYPE_DISK) kind = EntryKind::Special;
        }
        entries.push_back({name, kind});
    } while (::FindNextFileW(h, &found));
    ::FindClose(h);
    return entries;
}

UnfollowedCopy copyUnfollowed(std::string_view from, std::string_view to,
                              const std::function<void(const void*, std::size_t)>& onBytes) {
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    Handle in(openUnfollowed(src.native));
    if (!in.ok()) throw failureFromWin32(::GetLastError(), from, src.native);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(in.get(), &info)) throw failureFromWin32(::GetLastError(), from, src.native);
    // The high halves are widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // A high part of 1 and a low part of 0 give 4294967296 bytes.
    UnfollowedCopy copy{kindOf(info.dwFileAttributes, info.nNumberOfLinks),
                        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        {info.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow}};
    if (copy.kind == EntryKind::Plain && ::GetFileType(in.get()) != FILE_TYPE_DISK) copy.kind = EntryKind::Special;
    // Nothing has been created at `to` yet, so a refusal needs no cleanup.
    if (copy.kind != EntryKind::Plain) return copy;

    // The bytes themselves, not CopyFileW: that would also bring the file's other data streams,
    // which no hash covers.
    Handle out(::CreateFileW(dst.native.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
    // CREATE_NEW fails on an existing name, and that file is not ours to delete, so this error
    // does not go through `fail`.
    if (!out.ok()) throw failureFromWin32(::GetLastError(), to, dst.native);
    // The output was opened without sharing, so it must be closed before DeleteFileW can succeed.
    // The error code arrives as an argument because both calls may replace the last error. The
    // caller says which path to blame: the source for a read, the destination for a write.
    auto fail = [&](DWORD e, std::string_view which, const fs::path& native) {
        out.close();
        ::DeleteFileW(dst.native.c_str());
        return failureFromWin32(e, which, native);
    };
    std::vector<char> buffer(1 << 16);
    std::uint64_t copied = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            throw fail(::GetLastError(), from, src.native);
        // A successful read of zero bytes marks the end of a file; an empty source ends here at
        // once and gives an empty copy.
        if (n == 0) break;
        onBytes(buffer.data(), n);
        for (DWORD done = 0; done < n;) {
            DWORD w = 0;
            if (!::WriteFile(out.get(), buffer.data() + done, n - done, &w, nullptr))
                throw fail(::GetLastError(), to, dst.native);
            done += w;
        }
        copied += n;
    }
    // Replaces the size taken at opening with the bytes really copied, which differ if the file
    // grew or shrank meanwhile.
    copy.size = copied;
    // Follows the last write so that the copied time is not overtaken; the null arguments leave
    // creation and access time alone.
    if (!::SetFileTime(out.get(), nullptr, nullptr, &info.ftLastWriteTime))
        throw fail(::GetLastError(), to, dst.native);
    if (!::FlushFileBuffers(out.get())) throw fail(::GetLastError(), to, dst.native);
    if (!out.close()) throw fail(::GetLastError(), to, dst.native);
    return copy;
}

void makeEmptyPrivateFolder(std::string_view folder) {
    const detail::Resolved r = resolve(folder);
    std::error_code ec;
    // remove_all removes a reparse point itself, never what it leads to.
    fs::remove_all(r.native, ec);
    if (ec)
        throw Failure(err::PermissionDenied, "Permission denied: " + std::string(folder) + " (" + ec.message() + ")");
    // Created with the rights the installation folder passes on.
    if (!::CreateDirectoryW(r.native.c_str(), nullptr)) throw failureFromWin32(::GetLastError(), folder, r.native);
    // GetFileAttributesW describes a link itself, not its target. The directory bit alone would
    // not do, because a junction has it too.
    const DWORD a = ::GetFileAttributesW(r.native.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw Failure(err::PermissionDenied, "Permission denied: " + std::string(folder));
}

void removeFolderTree(std::string_view folder) noexcept {
    try {
        const detail::Resolved r = resolve(folder);
        std::error_code ec;
        fs::remove_all(r.native, ec);
    } catch (...) {
    }
}

std::optional<FileIdentity> folderIdentity(std::string_view path) {
    try {
        const detail::Resolved r = resolve(path);
        // Without FILE_FLAG_OPEN_REPARSE_POINT the open goes through a junction, so a folder and a
        // link to it yield the same identity. Asking for attributes only needs no right to read
        // the contents.
        Handle folder(::CreateFileW(r.native.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!folder.ok() || !::GetFileInformationByHandle(folder.get(), &info) ||
            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        return FileIdentity{info.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

EntryKind entryKind(std::string_view path) {
    try {
        const detail::Resolved r = resolve(path);
        Handle file(openUnfollowed(r.native));
        if (!file.ok()) {
            const DWORD e = ::GetLastError();
            // Other errors, such as denied access, do not show that the name is free, so they
            // count as Special rather than Missing.
            return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Special;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file.get(), &info)) return EntryKind::Special;
        const EntryKind kind = kindOf(info.dwFileAttributes, info.nNumberOfLinks);
        if (kind == EntryKind::Plain && ::GetFileType(file.get()) != FILE_TYPE_DISK) return EntryKind::Special;
        return kind;
    } catch (const Failure&) {
        return EntryKind::Missing;
    }
}

}  // namespace nelvo::platform
