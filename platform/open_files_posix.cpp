// The holders of a file, found through /proc as fuser does: every descriptor of every
// process (/proc/PID/fd) and every file mapped into one (/proc/PID/maps: a program's own file
// under Wine, a database SQLite maps). Processes this user may not look into are not seen.
#include "platform/open_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace {

bool sameFile(const struct stat& st, dev_t device, ino_t inode) { return st.st_dev == device && st.st_ino == inode; }

bool holdsThroughDescriptor(const std::string& procDir, dev_t device, ino_t inode) {
    const std::string fdDir = procDir + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (!dir) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        // stat follows the descriptor's link to the open file itself, renamed or not.
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && sameFile(st, device, inode)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool holdsThroughMapping(const std::string& procDir, dev_t device, ino_t inode) {
    std::ifstream maps(procDir + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset major:minor inode [path]
        std::istringstream in(line);
        std::string address, perms, offset, dev;
        unsigned long long node = 0;
        if (!(in >> address >> perms >> offset >> dev >> node) || node == 0) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(dev.c_str(), "%x:%x", &major, &minor) != 2) continue;
        if (makedev(major, minor) == device && node == inode) return true;
    }
    return false;
}

std::string programOf(const std::string& procDir) {
    std::ifstream comm(procDir + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("?") : name;
}

}  // namespace

std::vector<FileHolder> otherHolders(std::string_view path) {
    std::vector<FileHolder> holders;
    struct stat target;
    std::filesystem::path native;
    try {
        native = toNative(path);
    } catch (const Failure&) {
        return holders;
    }
    if (::stat(native.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return holders;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (struct dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string procDir = std::string("/proc/") + e->d_name;
        if (holdsThroughDescriptor(procDir, target.st_dev, target.st_ino) ||
            holdsThroughMapping(procDir, target.st_dev, target.st_ino))
            holders.push_back({pid, programOf(procDir)});
    }
    ::closedir(proc);
    return holders;
}

}  // namespace nelvo::platform
