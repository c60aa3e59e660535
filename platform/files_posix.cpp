#include "platform/files.h"
#include "platform/file_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/detail.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace fs = std::filesystem;
using detail::failureFromErrno;
using detail::isReadOnlyMode;
using detail::resolve;

namespace {

// Windows' own order, whatever order the file system keeps its entries in.
void sortAsWindowsLists(std::vector<File>& files) {
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return listedBefore(a.Name(), b.Name()); });
}

// ---- helpers -------------------------------------------------------------------------

std::string text(std::string_view s) { return std::string(s); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes and reports the close's own error (a delayed write error shows up here).
    int close() {
        int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool statOf(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }
bool lstatOf(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

FileTime timeOf(const struct stat& st) {
    using namespace std::chrono;
    auto d = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
    return FileTime{system_clock::time_point(duration_cast<system_clock::duration>(d))};
}

// The folder of a file must exist and be writable (the Windows read-only attribute).
void requireWritableFolder(const fs::path& folder, std::string_view windowsText) {
    struct stat st;
    if (!statOf(folder, st) || !S_ISDIR(st.st_mode))
        throw Failure(err::PathNotFound, "Path not found: " + text(windowsText));
    if (isReadOnlyMode(st.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(windowsText));
}

// An existing ordinary file: throws FileNotFound / PathNotFound otherwise.
struct stat requireFile(const detail::Resolved& r, std::string_view windowsText) {
    struct stat st;
    if (!statOf(r.native, st)) throw failureFromErrno(errno, windowsText, r.native);
    if (S_ISDIR(st.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(windowsText));
    return st;
}

int syncFolder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// Removes the temporaries that copies to `name` left in `folder` when they were killed.
void removeStaleTemporaries(const fs::path& folder, const std::string& name) {
    const std::string stem = detail::temporaryStem(name);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (detail::isTemporaryName(n, stem)) stale.emplace_back(n);
    }
    ::closedir(dir);
    for (const std::string& n : stale) ::unlink((folder / n).c_str());
}

// Creates a fresh temporary file in `folder`; returns its descriptor and path.
int createTemporary(const fs::path& folder, const std::string& name, mode_t mode, fs::path& tmp) {
    removeStaleTemporaries(folder, name);
    const std::string stem = detail::temporaryStem(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = folder / (stem + detail::randomSuffix());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies all bytes; returns 0 or the errno of the failing read or write.
int copyBytes(int in, int out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// Writes a copy of `src` (open) to a fresh temporary beside `destination`, with the
// source's last-modified time, on the disk; returns the temporary's path.
fs::path writeCopyBeside(int src, const struct stat& srcSt, const fs::path& destination,
                         std::string_view destinationText) {
    // A copied file is writable, so that a later update can replace it.
    mode_t mode = (srcSt.st_mode & 0777) | S_IWUSR;
    fs::path tmp;
    Fd out(createTemporary(destination.parent_path(), destination.filename().string(), mode, tmp));
    if (out.get() < 0) throw failureFromErrno(errno, destinationText, destination);
    auto fail = [&](int e) {
        out.reset();
        ::unlink(tmp.c_str());
        return failureFromErrno(e, destinationText, destination);
    };
    if (int e = copyBytes(src, out.get())) throw fail(e);
    ::fchmod(out.get(), mode);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1] = srcSt.st_mtim;
    if (::futimens(out.get(), times) != 0) throw fail(errno);
    if (::fsync(out.get()) != 0) throw fail(errno);
    if (out.close() != 0) throw fail(errno);
    return tmp;
}

// rename() that fails with EEXIST when `to` exists.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a link fails on an existing name, then drop the old one.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    return errno;
}

}  // namespace

void detail::endProcessAtOnce() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

// ---- FileSystemObject ----------------------------------------------------------------

bool FileSystemObject::FolderExists(std::string_view path) const {
    checkpoint("exists");
    if (path.empty()) return false;
    try {
        struct stat st;
        return statOf(resolve(path).native, st) && S_ISDIR(st.st_mode);
    } catch (const Failure&) {
        return false;
    }
}

Folder FileSystemObject::GetFolder(std::string_view path) const {
    checkpoint("list");
    if (path.empty()) throw Failure(err::PathNotFound, "Path not found: " + text(path));
    const detail::Resolved r = resolve(path);
    DIR* dir = ::opendir(r.native.c_str());
    if (!dir) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw Failure(err::PathNotFound, "Path not found: " + text(path));
        throw failureFromErrno(e, path, r.native);
    }
    const std::string base = r.windows.back() == '\\' ? r.windows : r.windows + "\\";
    std::vector<File> files;
    int readError = 0;
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            readError = errno;
            break;
        }
        std::string_view name(e->d_name);
        // A name that holds a separator cannot be named by Windows text.
        if (!isPlainComponent(name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;  // e.g. a dangling link
        if (!S_ISREG(st.st_mode)) continue;
        files.emplace_back(std::string(name), base + std::string(name), timeOf(st));
    }
    ::closedir(dir);
    if (readError) throw failureFromErrno(readError, path, r.native);
    sortAsWindowsLists(files);
    return Folder(std::move(files));
}

File FileSystemObject::GetFile(std::string_view path) const {
    checkpoint("getfile");
    if (path.empty()) throw Failure(err::FileNotFound, "File not found: " + text(path));
    const detail::Resolved r = resolve(path);
    struct stat st;
    if (!statOf(r.native, st)) throw failureFromErrno(errno, path, r.native);
    if (!S_ISREG(st.st_mode)) throw Failure(err::FileNotFound, "File not found: " + text(path));
    const std::string name = r.native.filename().string();
    return File(name, r.windows, timeOf(st));
}

// ---- plain operations ----------------------------------------------------------------

bool fileExists(std::string_view path) {
    checkpoint("exists");
    if (path.empty()) return false;
    try {
        const detail::Resolved r = resolve(path);
        const std::string name = r.native.filename().string();
        if (name.empty() || name[0] == '.') return false;
        struct stat st;
        return statOf(r.native, st) && S_ISREG(st.st_mode);
    } catch (const Failure&) {
        return false;
    }
}

std::optional<FileAttributes> fileAttributes(std::string_view path) {
    if (path.empty()) return std::nullopt;
    try {
        struct stat st;
        if (!statOf(resolve(path).native, st) || !S_ISREG(st.st_mode)) return std::nullopt;
        return FileAttributes{isReadOnlyMode(st.st_mode), static_cast<std::uint64_t>(st.st_size), timeOf(st)};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

void copyFile(std::string_view from, std::string_view to) {
    checkpoint("copy");
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);

    Fd in(::open(src.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw failureFromErrno(errno, from, src.native);
    struct stat srcSt;
    if (::fstat(in.get(), &srcSt) != 0) throw failureFromErrno(errno, from, src.native);
    if (!S_ISREG(srcSt.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(from));

    requireWritableFolder(dst.native.parent_path(), to);
    struct stat dstSt;
    if (statOf(dst.native, dstSt)) {
        if (!S_ISREG(dstSt.st_mode) || isReadOnlyMode(dstSt.st_mode))
            throw Failure(err::PermissionDenied, "Permission denied: " + text(to));
    }

    const fs::path tmp = writeCopyBeside(in.get(), srcSt, dst.native, to);
    if (::rename(tmp.c_str(), dst.native.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        throw failureFromErrno(e, to, dst.native);
    }
    syncFolder(dst.native.parent_path());
}

void takeOwnerAndMode(std::string_view path, std::string_view like) {
    const detail::Resolved r = resolve(path);
    const detail::Resolved model = resolve(like);
    struct stat modelSt;
    if (!statOf(model.native, modelSt)) throw failureFromErrno(errno, like, model.native);
    Fd fd(::open(r.native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) throw failureFromErrno(errno, path, r.native);
    // The permissions first: until the owner is given away the file is ours alone.
    const mode_t mode = (modelSt.st_mode & 0777) | S_IWUSR | S_IRUSR;
    if (::fchmod(fd.get(), mode & 0700) != 0) throw failureFromErrno(errno, path, r.native);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw failureFromErrno(errno, path, r.native);
    if ((st.st_uid != modelSt.st_uid || st.st_gid != modelSt.st_gid) &&
        ::fchown(fd.get(), modelSt.st_uid, modelSt.st_gid) != 0 && errno != EPERM)
        throw failureFromErrno(errno, path, r.native);
    // The group alone, where the owner could not be given.
    if (::fstat(fd.get(), &st) == 0 && st.st_gid != modelSt.st_gid)
        ::fchown(fd.get(), static_cast<uid_t>(-1), modelSt.st_gid);
    if (::fstat(fd.get(), &st) != 0) throw failureFromErrno(errno, path, r.native);
    // Bits for a group the file did not get would open it to another group's members.
    const mode_t groupOk = st.st_gid == modelSt.st_gid ? mode : (mode & ~S_IRWXG);
    if (::fchmod(fd.get(), groupOk) != 0) throw failureFromErrno(errno, path, r.native);
}

void deleteFilesIn(std::string_view folder) {
    checkpoint("list");
    const detail::Resolved r = resolve(folder);
    // A trailing separator would let the system follow a link in the folder's own place.
    fs::path native = r.native;
    while (native.has_parent_path() && !native.has_filename()) native = native.parent_path();
    Fd dirFd(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.get() < 0) {
        const int e = errno;
        struct stat st;
        if (lstatOf(native, st) && S_ISLNK(st.st_mode))
            throw Failure(err::PermissionDenied,
                          "The folder " + text(folder) +
                              " is a link to another folder; nothing in it was deleted, "
                              "so that no file of that other folder is lost. Put a folder of its own in its place.");
        if (e == ENOENT || e == ENOTDIR) throw Failure(err::PathNotFound, "Path not found: " + text(folder));
        throw failureFromErrno(e, folder, native);
    }
    struct stat folderSt;
    if (::fstat(dirFd.get(), &folderSt) != 0) throw failureFromErrno(errno, folder, native);
    std::vector<std::string> names;
    {
        DIR* dir = ::fdopendir(::dup(dirFd.get()));
        if (!dir) throw failureFromErrno(errno, folder, native);
        errno = 0;
        while (struct dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name != "." && name != "..") names.emplace_back(name);
            errno = 0;
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError) throw failureFromErrno(readError, folder, native);
    }
    // In the system's order of names, as a listing shows them.
    std::sort(names.begin(), names.end());
    const std::string base = r.windows.back() == '\\' ? r.windows : r.windows + "\\";
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        checkpoint("delete");
        const std::string path = base + name;
        if (isReadOnlyMode(folderSt.st_mode) || isReadOnlyMode(st.st_mode))
            throw Failure(err::PermissionDenied, "Permission denied: " + path);
        if (::unlinkat(dirFd.get(), name.c_str(), 0) != 0) throw failureFromErrno(errno, path, native / name);
    }
    if (::fsync(dirFd.get()) != 0 && errno != EINVAL && errno != EROFS) throw failureFromErrno(errno, folder, native);
}

void deleteFile(std::string_view path) {
    checkpoint("delete");
    const detail::Resolved r = resolve(path);
    struct stat st;
    if (!lstatOf(r.native, st)) throw failureFromErrno(errno, path, r.native);
    if (S_ISDIR(st.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(path));
    requireWritableFolder(r.native.parent_path(), path);
    if (!S_ISLNK(st.st_mode) && isReadOnlyMode(st.st_mode))
        throw Failure(err::PermissionDenied, "Permission denied: " + text(path));
    if (::unlink(r.native.c_str()) != 0) throw failureFromErrno(errno, path, r.native);
    syncFolder(r.native.parent_path());
}

bool linkFile(std::string_view from, std::string_view to) {
    checkpoint("link");
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    if (::link(src.native.c_str(), dst.native.c_str()) != 0) {
        const int e = errno;
        if (e == EXDEV || e == EPERM || e == EMLINK || e == ENOTSUP || e == EOPNOTSUPP) return false;
        throw failureFromErrno(e, e == EEXIST ? to : from, e == EEXIST ? dst.native : src.native);
    }
    syncFolder(dst.native.parent_path());
    return true;
}

void renameFile(std::string_view from, std::string_view to) {
    checkpoint("rename");
    const detail::Resolved src = resolve(from);
    const detail::Resolved dst = resolve(to);
    struct stat srcSt;
    if (!lstatOf(src.native, srcSt)) throw failureFromErrno(errno, from, src.native);
    requireWritableFolder(src.native.parent_path(), from);
    requireWritableFolder(dst.native.parent_path(), to);

    fs::path target = dst.native;
    struct stat dstSt;
    if (lstatOf(dst.native, dstSt)) {
        // The same file under another letter case: Windows renames it to the new spelling.
        const bool sameFile = dstSt.st_dev == srcSt.st_dev && dstSt.st_ino == srcSt.st_ino;
        if (!sameFile) throw Failure(err::FileAlreadyExists, "File already exists: " + text(to));
        const std::vector<std::string> parts = splitWindowsPath(to);
        target = dst.native.parent_path() / parts.back();
        if (target == src.native) return;
        if (::rename(src.native.c_str(), target.c_str()) != 0) throw failureFromErrno(errno, to, target);
        syncFolder(target.parent_path());
        return;
    }
    if (int e = renameNoReplace(src.native, target)) {
        if (e == EXDEV)
            throw Failure(err::DeviceIo,
                          "Device I/O error: cannot rename " + text(from) + " to " + text(to) + " on another drive");
        throw failureFromErrno(e, e == EEXIST ? to : from, e == EEXIST ? target : src.native);
    }
    syncFolder(target.parent_path());
    if (target.parent_path() != src.native.parent_path()) syncFolder(src.native.parent_path());
}

void flushFile(std::string_view path) { startFlushFile(path).get(); }

std::future<void> startFlushFile(std::string_view path) {
    checkpoint("flush");
    const detail::Resolved r = resolve(path);
    auto fd = std::make_shared<Fd>(::open(r.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd->get() < 0) throw failureFromErrno(errno, path, r.native);
    return std::async(std::launch::async, [fd, shown = std::string(path), native = r.native] {
        if (::fsync(fd->get()) != 0 && errno != EINVAL) throw failureFromErrno(errno, shown, native);
    });
}

void replaceKeepingBackup(std::string_view replacement, std::string_view target, std::string_view backup) {
    checkpoint("replace");
    const detail::Resolved rep = resolve(replacement);
    const detail::Resolved tgt = resolve(target);
    const detail::Resolved bak = resolve(backup);

    Fd repFd(::open(rep.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (repFd.get() < 0) throw failureFromErrno(errno, replacement, rep.native);
    struct stat repSt;
    if (::fstat(repFd.get(), &repSt) != 0) throw failureFromErrno(errno, replacement, rep.native);
    if (!S_ISREG(repSt.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(replacement));
    const struct stat tgtSt = requireFile(tgt, target);
    struct stat st;
    if (lstatOf(bak.native, st)) throw Failure(err::FileAlreadyExists, "File already exists: " + text(backup));
    requireWritableFolder(rep.native.parent_path(), replacement);
    requireWritableFolder(tgt.native.parent_path(), target);
    requireWritableFolder(bak.native.parent_path(), backup);
    if (isReadOnlyMode(tgtSt.st_mode)) throw Failure(err::PermissionDenied, "Permission denied: " + text(target));

    if (::fsync(repFd.get()) != 0 && errno != EINVAL) throw failureFromErrno(errno, replacement, rep.native);
    repFd.reset();

    // The backup: a second name for the previous file, or a copy where links are not possible.
    if (::link(tgt.native.c_str(), bak.native.c_str()) != 0) {
        const int e = errno;
        if (e != EPERM && e != EOPNOTSUPP && e != EXDEV && e != EMLINK && e != ENOSYS)
            throw failureFromErrno(e, backup, bak.native);
        Fd in(::open(tgt.native.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) throw failureFromErrno(errno, target, tgt.native);
        const fs::path tmp = writeCopyBeside(in.get(), tgtSt, bak.native, backup);
        if (int r = renameNoReplace(tmp, bak.native)) {
            ::unlink(tmp.c_str());
            throw failureFromErrno(r, backup, bak.native);
        }
    }
    // The backup's name must be on the disk before the rename: a file system that reorders
    // folder changes could otherwise keep the rename and lose the only name of the old file.
    if (int e = syncFolder(bak.native.parent_path())) {
        ::unlink(bak.native.c_str());
        throw failureFromErrno(e, backup, bak.native);
    }
    if (::rename(rep.native.c_str(), tgt.native.c_str()) != 0) {
        const int e = errno;
        ::unlink(bak.native.c_str());
        throw failureFromErrno(e, target, tgt.native);
    }
    if (int e = syncFolder(tgt.native.parent_path())) {
        // Not known to be on the disk: put everything back as it was.
        if (::rename(tgt.native.c_str(), rep.native.c_str()) == 0) ::rename(bak.native.c_str(), tgt.native.c_str());
        throw failureFromErrno(e, target, tgt.native);
    }
    if (rep.native.parent_path() != tgt.native.parent_path()) syncFolder(rep.native.parent_path());
}

// ---- the update's own bookkeeping ---------------------------------------------------

std::optional<FileIdentity> fileIdentity(std::string_view path) {
    if (path.empty()) return std::nullopt;
    try {
        struct stat st;
        if (!statOf(resolve(path).native, st) || !S_ISREG(st.st_mode)) return std::nullopt;
        return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

std::string linkTarget(std::string_view path) {
    try {
        const detail::Resolved r = resolve(path);
        struct stat st;
        if (!lstatOf(r.native, st) || !S_ISLNK(st.st_mode)) return text(path);
        std::error_code ec;
        const fs::path real = fs::canonical(r.native, ec);
        if (ec) return text(path);
        return toWindows(real);
    } catch (const Failure&) {
        return text(path);
    }
}

bool sameContent(std::string_view a, std::string_view b) {
    const detail::Resolved ra = resolve(a);
    const detail::Resolved rb = resolve(b);
    Fd fa(::open(ra.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fa.get() < 0) throw failureFromErrno(errno, a, ra.native);
    Fd fb(::open(rb.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fb.get() < 0) throw failureFromErrno(errno, b, rb.native);
    struct stat sa, sb;
    if (::fstat(fa.get(), &sa) != 0) throw failureFromErrno(errno, a, ra.native);
    if (::fstat(fb.get(), &sb) != 0) throw failureFromErrno(errno, b, rb.native);
    if (sa.st_size != sb.st_size) return false;
    std::vector<char> bufA(1 << 16), bufB(1 << 16);
    // Reads exactly n bytes unless the file ends first; returns the count or -1.
    auto readFull = [](int fd, char* p, size_t n) -> ssize_t {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, p + got, n - got);
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return static_cast<ssize_t>(got);
    };
    for (;;) {
        const ssize_t na = readFull(fa.get(), bufA.data(), bufA.size());
        if (na < 0) throw failureFromErrno(errno, a, ra.native);
        const ssize_t nb = readFull(fb.get(), bufB.data(), bufB.size());
        if (nb < 0) throw failureFromErrno(errno, b, rb.native);
        if (na != nb || std::memcmp(bufA.data(), bufB.data(), static_cast<size_t>(na)) != 0) return false;
        if (na == 0) return true;
    }
}

namespace {
void requireOwnNative(const fs::path& native, std::string_view path) {
    struct stat st;
    if (!lstatOf(native, st)) {
        if (errno == ENOENT) return;
        throw failureFromErrno(errno, path, native);
    }
    if (S_ISLNK(st.st_mode)) throw detail::ownFileRefusal(path, detail::OwnFileFault::Link);
    if (!S_ISREG(st.st_mode)) throw detail::ownFileRefusal(path, detail::OwnFileFault::NotPlain);
    if (st.st_nlink > 1) throw detail::ownFileRefusal(path, detail::OwnFileFault::OtherNames);
}
}  // namespace

void requireOwnFile(std::string_view path) { requireOwnNative(resolve(path).native, path); }

int detail::openOwnFile(const fs::path& native, int flags, std::string_view windowsText) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the run; it is refused below.
    const int fd = ::open(native.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        struct stat st;
        if (e == ELOOP || (lstatOf(native, st) && S_ISLNK(st.st_mode)))
            throw ownFileRefusal(windowsText, OwnFileFault::Link);
        if (e == ENXIO || e == EISDIR) throw ownFileRefusal(windowsText, OwnFileFault::NotPlain);
        throw failureFromErrno(e, windowsText, native);
    }
    auto refuse = [&](const Failure& f) {
        ::close(fd);
        return f;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0) throw refuse(failureFromErrno(errno, windowsText, native));
    if (!S_ISREG(st.st_mode)) throw refuse(ownFileRefusal(windowsText, OwnFileFault::NotPlain));
    if (st.st_nlink > 1) throw refuse(ownFileRefusal(windowsText, OwnFileFault::OtherNames));
    // Files from before that were readable by everyone become the owner's only.
    if ((flags & O_ACCMODE) != O_RDONLY && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(fd, st.st_mode & 07700);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int replaceFileWhole(const fs::path& file, std::string_view bytes, unsigned mode) {
    fs::path tmp;
    Fd out(createTemporary(file.parent_path(), file.filename().string(), 0600, tmp));
    if (out.get() < 0) return errno;
    auto fail = [&](int e) {
        out.reset();
        ::unlink(tmp.c_str());
        return e;
    };
    // Exactly `mode`, whatever the umask says.
    if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0) return fail(errno);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(w);
    }
    if (::fsync(out.get()) != 0) return fail(errno);
    if (out.close() != 0) return fail(errno);
    if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(errno);
    return syncFolder(file.parent_path());
}

void writeFileDurably(std::string_view path, std::string_view bytes) {
    const detail::Resolved r = resolve(path);
    requireWritableFolder(r.native.parent_path(), path);
    requireOwnNative(r.native, path);
    // A fresh file for its owner only.
    if (const int e = replaceFileWhole(r.native, bytes, 0600)) throw failureFromErrno(e, path, r.native);
}

void appendDurably(std::string_view path, std::string_view bytes) {
    const detail::Resolved r = resolve(path);
    Fd out(detail::openOwnFile(r.native, O_WRONLY | O_APPEND, path));
    // One write: a killed process leaves the whole line or none of it.
    const ssize_t w = ::write(out.get(), bytes.data(), bytes.size());
    if (w < 0) throw failureFromErrno(errno, path, r.native);
    if (static_cast<size_t>(w) != bytes.size()) throw Failure(err::DiskFull, "Disk full: " + text(path));
    if (::fsync(out.get()) != 0) throw failureFromErrno(errno, path, r.native);
    if (out.close() != 0) throw failureFromErrno(errno, path, r.native);
}

std::optional<std::string> readSmallFile(std::string_view path, std::size_t limit) {
    const detail::Resolved r = resolve(path);
    Fd in(::open(r.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw failureFromErrno(errno, path, r.native);
    }
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        const std::size_t room = limit - out.size();
        const ssize_t n = ::read(in.get(), buf, room >= sizeof buf ? sizeof buf : room + 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw failureFromErrno(errno, path, r.native);
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void removeDurably(std::string_view path) {
    const detail::Resolved r = resolve(path);
    if (::unlink(r.native.c_str()) != 0) {
        if (errno == ENOENT) return;
        throw failureFromErrno(errno, path, r.native);
    }
    if (int e = syncFolder(r.native.parent_path())) throw failureFromErrno(e, path, r.native);
}

}  // namespace nelvo::platform
