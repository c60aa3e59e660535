#include "platform/run_lock.h"

#include <string>

#include "platform/detail.h"
#include "platform/detail_win.h"
#include "platform/failure.h"

namespace nelvo::platform {

namespace {

class LockedFile : public ExclusiveHold {
public:
    explicit LockedFile(HANDLE h) : h_(h) {}
    // Closing the handle ends the lock; so does the end of the process, however it ends.
    ~LockedFile() override { ::CloseHandle(h_); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    HANDLE h_;
};

}  // namespace

std::unique_ptr<ExclusiveHold> tryHoldExclusively(std::string_view path) {
    const detail::Resolved r = detail::resolve(path);
    // Others may open the file (to find it held): the lock, not the sharing, keeps them out.
    HANDLE h = INVALID_HANDLE_VALUE;
    try {
        h = detail::openOwnFile(r.native, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, path);
    } catch (const Failure& f) {
        throw Failure(f.number(), "Cannot open " + std::string(path) + ": " + f.description());
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD e = ::GetLastError();
        ::CloseHandle(h);
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return nullptr;
        throw Failure(err::PathFileAccess,
                      "Cannot lock " + std::string(path) + " (Windows error " + std::to_string(e) + ")");
    }
    return std::make_unique<LockedFile>(h);
}

}  // namespace nelvo::platform
