/*
 * Lists, copies, creates and removes folders and files by what a name itself is, which one
 * classifier works out from stat data. Listing and single-name queries feed it data taken without
 * following a link; the copy feeds it data from the already opened descriptor, so the file judged
 * is the file read. A copy is made only of a plain file, and an error while reading or writing
 * removes the partial destination. Folder identity alone follows links.
 */
#include "platform/staged_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/detail.h"
#include "platform/failure.h"

namespace nelvo::platform {

namespace fs = std::filesystem;
using detail::failureFromErrno;
using detail::resolve;

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes early so that the result can be checked, which the destructor cannot do. The reset to
    // -1 keeps the destructor, or a second call, from closing a number the system may have given
    // out again.
    int close() {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Folders are decided before the link count is looked at, because a folder commonly has a count
// above 1 through its subfolders. An ordinary file with count 1 is Plain, with count 2 HardLinked.
EntryKind kindOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (!S_ISREG(st.st_mode)) return EntryKind::Special;
    return st.st_nlink > 1 ? EntryKind::HardLinked : EntryKind::Plain;
}

}  // namespace

std::vector<FolderEntry> folderEntries(std::string_view folder) {
    const detail::Resolved r = resolve(folder);
    DIR* dir = ::opendir(r.native.c_str());
    if (!dir) throw failureFromErrno(errno, folder, r.native);
    std::vector<FolderEntry> entries;
    int readError = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            readError = errno;
            break;
        }
        const std::string name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st;
        // Looked up relative to the open folder, so the answer concerns this folder even if its
        // path is renamed meanwhile.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: it is no file of the folder now.
            if (errno == ENOENT) continue;
            readError = errno;
            break;
        }
        entries.push_back({name, kindOf(st)});
    }
    ::closedir(dir);
    if (readError) throw failureFromErrno(readError, folder, r.native);
    return entries;
}

UnfollowedCopy copyUnfollowed(std::string_view from, std::string_view to,
                              const std::function<void(const void*, std::size_t)>& onBytes) {
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Fd in(::open(src.native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0) {
        if (errno == ELOOP) return {EntryKind::Link, 0, {}};
        throw failureFromErrno(errno, from, src.native);
    }
    struct stat st;
    if (::fstat(in.get(), &st) != 0) throw failureFromErrno(errno, from, src.native);
    UnfollowedCopy copy{kindOf(st),
                        static_cast<std::uint64_t>(st.st_size),
                        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
    // Returns before the destination is created, so a refused source leaves nothing at `to`.
    if (copy.kind != EntryKind::Plain) return copy;
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // Keeps only the permission bits, dropping set-user-ID and the like, and adds owner read and
    // write: 0444 becomes 0644. The umask may narrow this at open, which the later fchmod undoes.
    const mode_t mode = (st.st_mode & 0777) | S_IRUSR | S_IWUSR;
    Fd out(::open(dst.native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // No unlink here: when O_EXCL refuses, the file at that name is not ours.
    if (out.get() < 0) throw failureFromErrno(errno, to, dst.native);
    // Takes the error by value, because close and unlink may change errno before the exception is
    // built.
    auto fail = [&](int e) {
        out.close();
        ::unlink(dst.native.c_str());
        return failureFromErrno(e, to, dst.native);
    };
    std::vector<char> buffer(1 << 16);
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            out.close();
            ::unlink(dst.native.c_str());
            throw failureFromErrno(e, from, src.native);
        }
        if (n == 0) break;
        onBytes(buffer.data(), static_cast<std::size_t>(n));
        // write may take less than asked: if 4096 of 65536 bytes go, the next round offers the
        // remaining 61440.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw fail(errno);
            }
            done += w;
        }
        copied += static_cast<std::uint64_t>(n);
    }
    // What was read is what counts: a file that grows or shrinks meanwhile shows in its hash.
    copy.size = copied;
    ::fchmod(out.get(), mode);
    // Set after the last write, which would otherwise move the modification time to now.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = st.st_mtim;
    if (::futimens(out.get(), times) != 0) throw fail(errno);
    if (::fsync(out.get()) != 0) throw fail(errno);
    // A delayed write error can surface at close. The descriptor is already reset then, so the
    // close inside `fail` does nothing.
    if (out.close() != 0) throw fail(errno);
    return copy;
}

void makeEmptyPrivateFolder(std::string_view folder) {
    const detail::Resolved r = resolve(folder);
    std::error_code ec;
    // remove_all removes a link itself, never what it leads to.
    fs::remove_all(r.native, ec);
    if (ec) throw failureFromErrno(ec.value(), folder, r.native);
    if (::mkdir(r.native.c_str(), 0700) != 0) throw failureFromErrno(errno, folder, r.native);
    // The name could have been replaced after mkdir, so it must still be a real folder owned by
    // the effective user.
    struct stat st;
    if (::lstat(r.native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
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
        struct stat st;
        if (::stat(resolve(path).native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

EntryKind entryKind(std::string_view path) {
    try {
        const detail::Resolved r = resolve(path);
        struct stat st;
        if (::lstat(r.native.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Special;
        return kindOf(st);
    } catch (const Failure&) {
        return EntryKind::Missing;
    }
}

}  // namespace nelvo::platform
