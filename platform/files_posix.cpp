#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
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

// ---- operation hook ------------------------------------------------------------------

std::mutex hookMutex;
OperationHook hook;
std::atomic<std::uint64_t> operationCounter{0};

#ifdef NELVO_TEST_HOOKS
std::uint64_t envNumber(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    return (end && *end == '\0') ? n : 0;
}

void trace(const char* file, std::uint64_t n, std::string_view op) {
    // Opened per line, so that the line is on disk even when the next step kills us.
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line = std::to_string(n) + " " + std::string(op) + "\n";
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}
#endif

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
    if (isReadOnlyMode(st.st_mode))
        throw Failure(err::PermissionDenied, "Permission denied: " + text(windowsText));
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

std::string randomSuffix() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(m);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i) s += digits[rng() % 36];
    return s;
}

// The start of the names of the temporaries written for `name`: "." + at most 200 bytes of
// it (cut at the start of a UTF-8 sequence, so that the whole fits where `name` fits) +
// ".nelvo-"; eight random letters and digits follow.
std::string temporaryStem(const std::string& name) {
    size_t keep = std::min<size_t>(name.size(), 200);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".nelvo-";
}

// Removes the temporaries that copies to `name` left in `folder` when they were killed.
void removeStaleTemporaries(const fs::path& folder, const std::string& name) {
    const std::string stem = temporaryStem(name);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (n.size() == stem.size() + 8 && n.substr(0, stem.size()) == stem &&
            n.substr(stem.size()).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos)
            stale.emplace_back(n);
    }
    ::closedir(dir);
    for (const std::string& n : stale) ::unlink((folder / n).c_str());
}

// Creates a fresh temporary file in `folder`; returns its descriptor and path.
int createTemporary(const fs::path& folder, const std::string& name, mode_t mode, fs::path& tmp) {
    removeStaleTemporaries(folder, name);
    const std::string stem = temporaryStem(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = folder / (stem + randomSuffix());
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

// ---- operation hook ------------------------------------------------------------------

void setOperationHook(OperationHook h) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = std::move(h);
}

std::uint64_t operationCount() { return operationCounter.load(); }

bool environmentSwitchesBuiltIn() {
#ifdef NELVO_TEST_HOOKS
    return true;
#else
    return false;
#endif
}

void checkpoint(std::string_view operation) {
#ifndef NELVO_TEST_HOOKS
    ++operationCounter;
#else
    const std::uint64_t n = ++operationCounter;
    // Only in builds made for testing: a shipped program must not let its environment kill it
    // in the middle of a swap or make it append to a file of the caller's choosing.
    if (const char* file = std::getenv("NELVO_TRACE_OPS"); file && *file) trace(file, n, operation);
    if (envNumber("NELVO_KILL_AT") == n) {
        ::kill(::getpid(), SIGKILL);
        ::pause();
    }
    if (envNumber("NELVO_FAULT_AT") == n)
        throw Failure(err::DeviceIo,
                      "Injected fault at operation " + std::to_string(n) + " (" + std::string(operation) + ")");
#endif
    OperationHook h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook;
    }
    if (h) h(operation);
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
            throw Failure(err::DeviceIo, "Device I/O error: cannot rename " + text(from) + " to " + text(to) +
                                             " on another drive");
        throw failureFromErrno(e, e == EEXIST ? to : from, e == EEXIST ? target : src.native);
    }
    syncFolder(target.parent_path());
    if (target.parent_path() != src.native.parent_path()) syncFolder(src.native.parent_path());
}

void flushFile(std::string_view path) {
    checkpoint("flush");
    const detail::Resolved r = resolve(path);
    Fd fd(::open(r.native.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw failureFromErrno(errno, path, r.native);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) throw failureFromErrno(errno, path, r.native);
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
    if (bak.native.parent_path() != tgt.native.parent_path()) syncFolder(bak.native.parent_path());
    if (rep.native.parent_path() != tgt.native.parent_path()) syncFolder(rep.native.parent_path());
}

}  // namespace nelvo::platform
