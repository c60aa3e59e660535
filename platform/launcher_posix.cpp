/*
 * Starts a program or opens a document with posix_spawn and follows it through its process group.
 * startFile checks the file and picks a direct start, wine or xdg-open; spawn builds the
 * environment and returns a PosixProcess that holds the child's pid. That object collects the exit
 * status once, in running or wait, and from then on asks only whether the group still has members.
 * The time limit for the group counts from that moment, so finish has to come before groupWaited.
 */
#include "platform/launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/detail.h"
#include "platform/failure.h"
#include "platform/paths.h"

extern char** environ;

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {

class PosixProcess : public StartedProcess {
public:
    explicit PosixProcess(pid_t pid) : pid_(pid) {}
    ~PosixProcess() override {
        // Nobody waits for it: reap it when it ends so that it leaves no zombie.
        if (!done_) {
            // The thread gets its own copy of the pid, since this object is gone by the time the
            // program ends.
            pid_t pid = pid_;
            std::thread([pid] {
                int st;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }

    bool running() override {
        if (done_) return groupWaited();
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            finish(st);
            return groupWaited();
        }
        // ECHILD means that the child was already collected, so its status is lost. It still has
        // to be marked as ended, or running would keep returning true.
        if (r < 0 && errno == ECHILD) {
            finish(-1);
            return groupWaited();
        }
        return true;
    }

    int wait() override {
        // waitpid gives the status only once, so a later call skips it and returns the stored one.
        if (!done_) {
            int st = 0;
            pid_t r;
            while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
            }
            finish(r == pid_ ? st : -1);
        }
        while (groupWaited()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return status_;
    }

    // Ignores the time limit that wait keeps, so it can still be true after wait has given up on
    // the group.
    bool outlived() override { return groupAlive(); }

private:
    void finish(int st) {
        done_ = true;
        ended_ = std::chrono::steady_clock::now();
        // On Linux exit(3) arrives as 768 and gives 3; an end by signal 9 arrives as 9, is not
        // WIFEXITED and gives -1, as does a failed wait.
        status_ = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // The programs it started stay in its process group unless they leave it on purpose.
    bool groupAlive() const { return ::kill(-pid_, 0) == 0 || errno == EPERM; }

    // True while the group is still waited for.
    bool groupWaited() const {
        // For a program that ended at second 100, this holds until the group is empty or second
        // 160 comes. steady_clock keeps changes of the system time out of the count.
        return groupAlive() &&
               std::chrono::steady_clock::now() - ended_ < std::chrono::seconds(kLeftRunningWaitSeconds);
    }

    std::chrono::steady_clock::time_point ended_;

    // Also the id of the process group, because spawn makes the child the leader of its own.
    pid_t pid_;
    bool done_ = false;
    int status_ = -1;
};

// The program `name` on $PATH, or an empty path.
fs::path findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string all(path);
    size_t start = 0;
    // The <= lets an empty last entry count: "/usr/bin:" gives "/usr/bin" and then "", which
    // stands for the current folder.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty()) dir = ".";
        fs::path candidate = fs::path(dir) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// The updater's own secrets, which a user may hand it in its environment: no program it starts
// (a package above all) needs them.
bool holdsSecret(std::string_view entry) {
    // The = must follow the name directly: NELVO_INVOICES_PASSWORD=x is held back,
    // NELVO_INVOICES_PASSWORD_FILE=x is passed on.
    for (std::string_view name : kSecretVariables)
        if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
            return true;
    return false;
}

bool endsWithExe(const std::string& name) {
    return name.size() >= 4 && upperCase(name.substr(name.size() - 4)) == ".EXE";
}

std::unique_ptr<StartedProcess> spawn(const std::vector<std::string>& args, const fs::path& folder,
                                      std::string_view windowsText) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Its own process group, so that a signal to ours does not reach it; default signals.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv and envp only point into args, environ and winePrefix, so these must stay unchanged
    // until posix_spawn returns.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The started program (wine above all) works in the prefix that this update applies to,
    // which may have been found or chosen rather than given in $WINEPREFIX.
    const std::string winePrefix = "WINEPREFIX=" + prefixRoot().string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 11) != "WINEPREFIX=" && !holdsSecret(*e)) envp.push_back(*e);
    envp.push_back(const_cast<char*>(winePrefix.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        const Failure f = detail::failureFromErrno(rc, windowsText, fs::path(args[0]));
        // posix_spawn can also report "not found" for something other than the file, such as a
        // script's missing interpreter. DeviceIo keeps FileNotFound for the checks in startFile.
        throw Failure(f.number() == err::FileNotFound ? err::DeviceIo : f.number(),
                      "Cannot start " + std::string(windowsText) + ": " + std::strerror(rc));
    }
    return std::make_unique<PosixProcess>(pid);
}

}  // namespace

void dropSecretsFromEnvironment() {
    for (std::string_view name : kSecretVariables) ::unsetenv(std::string(name).c_str());
}

std::unique_ptr<StartedProcess> startFile(std::string_view path) {
    detail::Resolved r;
    try {
        r = detail::resolve(path);
    } catch (const Failure&) {
        throw Failure(err::FileNotFound, "File not found: " + std::string(path));
    }
    struct stat st;
    if (path.empty() || ::stat(r.native.c_str(), &st) != 0)
        throw Failure(err::FileNotFound, "File not found: " + std::string(path));
    const fs::path folder = S_ISDIR(st.st_mode) ? r.native : r.native.parent_path();

    // Mode 0755 has bits in 0111 and is run directly, 0644 has none. Folders usually carry these
    // bits too, hence the test for a regular file.
    if (S_ISREG(st.st_mode) && (st.st_mode & 0111)) return spawn({r.native.string()}, folder, path);

    if (S_ISREG(st.st_mode) && endsWithExe(r.native.filename().string())) {
        const fs::path wine = findOnPath("wine");
        if (!wine.empty()) return spawn({wine.string(), r.native.string()}, folder, path);
    }
    // Folders, documents and, when wine is not found, a ".exe" without an execute bit end up here.
    const fs::path opener = findOnPath("xdg-open");
    if (opener.empty())
        throw Failure(err::DeviceIo,
                      "Cannot open " + std::string(path) + ": no program to open it is installed (xdg-open)");
    return spawn({opener.string(), r.native.string()}, folder, path);
}

}  // namespace nelvo::platform
