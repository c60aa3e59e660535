/*
 * Starts a program with posix_spawn, polls it until it ends or has to be killed, then reports how
 * it ended and what it wrote. cleanEnvironment prepares folders and variables that a test can
 * extend and hand to runChild. Output goes to files rather than pipes, so a child that writes a
 * lot cannot block on a reader. A run truncates the files of the one before, so runs that overlap
 * need scratch folders of their own.
 */
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "temp_prefix.h"

namespace nelvo::test {

void PrintTo(const ChildRun& r, std::ostream* os) {
    *os << "exit " << r.exitCode;
    if (r.signal) *os << ", signal " << r.signal;
    if (r.timedOut) *os << " (killed after the time limit)";
    *os << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

std::map<std::string, std::string> cleanEnvironment(const std::filesystem::path& scratch) {
    namespace fs = std::filesystem;
    fs::create_directories(scratch / "home");
    fs::create_directories(scratch / "runtime");
    // Sets exactly 0700, whatever the umask or an earlier run left: the XDG rules want a runtime
    // folder that its owner alone can reach.
    fs::permissions(scratch / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    return {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", (scratch / "home").string()},
        {"XDG_CONFIG_HOME", (scratch / "home" / ".config").string()},
        {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
        {"LANG", "C.UTF-8"},
        {"TZ", "UTC"},
    };
}

ChildRun runChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& scratch, int timeoutSeconds,
                  std::optional<std::chrono::microseconds> killAfter) {
    std::filesystem::create_directories(scratch);
    // posix_spawn wants char pointers closed by a null. They lead into envText and argText, so
    // each vector is complete before its first pointer is taken; a later push_back could move the
    // strings.
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    std::vector<char*> args;
    for (std::string& a : argText) args.push_back(a.data());
    args.push_back(nullptr);

    const std::filesystem::path outFile = scratch / "child.out";
    const std::filesystem::path errFile = scratch / "child.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own pid, so kill(-pid) below reaches its
    // descendants and spares the test process.
    posix_spawnattr_setpgroup(&attr, 0);
    // The child would otherwise inherit the signals blocked in the calling thread.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // argv[0] must be a path to the program: posix_spawn does no PATH search.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point limit = start + std::chrono::seconds(timeoutSeconds);
    ChildRun run;
    int status = 0;
    bool ended = false;
    bool killed = false;
    while (!ended) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (killAfter && !killed && now - start >= *killAfter) {
            ::kill(-pid, SIGKILL);
            killed = true;
        } else if (now >= limit) {
            ::kill(-pid, SIGKILL);
            run.timedOut = true;
            killed = true;
        }
        if (killed) break;
        // Poll often enough to place a kill within a fraction of a millisecond.
        std::chrono::nanoseconds pause = std::chrono::microseconds(killAfter ? 50 : 1000);
        // killAfter is still ahead here, or the loop would have ended above. With 120 µs asked for
        // and 100 µs gone, the pause is 20 µs instead of 50.
        if (killAfter) pause = std::min<std::chrono::nanoseconds>(pause, start + *killAfter - now);
        struct timespec ts = {0, static_cast<long>(std::max<std::int64_t>(pause.count(), 1000))};
        ::nanosleep(&ts, nullptr);
    }
    if (!ended) {
        // SIGKILL cannot be refused: this wait ends.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Whatever the child left in its group goes too.
    ::kill(-pid, SIGKILL);
    // The child may end by itself between the last poll and the kill, so the wait status decides;
    // timedOut can stand next to a real exit code.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

}  // namespace nelvo::test
