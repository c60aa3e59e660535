/*
 * Turns a lock file into an exclusive claim between processes: the file is opened, an flock is
 * asked for without waiting, and the descriptor then passes to the returned object, whose
 * destructor closes it and so gives up the lock.
 */
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/detail.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace {

class FlockHold : public ExclusiveHold {
public:
    explicit FlockHold(int fd) : fd_(fd) {}
    ~FlockHold() override { ::close(fd_); }
    FlockHold(const FlockHold&) = delete;
    FlockHold& operator=(const FlockHold&) = delete;

private:
    int fd_;
};

}  // namespace

std::unique_ptr<ExclusiveHold> tryHoldExclusively(std::string_view path) {
    const detail::Resolved r = detail::resolve(path);
    // flock, not fcntl: a record lock would be dropped when any other descriptor of the same
    // file in this process is closed.
    int fd = -1;
    try {
        fd = detail::openOwnFile(r.native, O_RDWR | O_CREAT, path);
    } catch (const Failure& f) {
        // The number is kept, so callers can still tell failures apart; only the text gains the
        // path.
        throw Failure(f.number(), "Cannot open " + std::string(path) + ": " + f.description());
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may overwrite errno before it is tested and put into the
        // message.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return nullptr;
        throw Failure(err::PathFileAccess, "Cannot lock " + std::string(path) + ": " + std::strerror(error));
    }
    return std::make_unique<FlockHold>(fd);
}

}  // namespace nelvo::platform
