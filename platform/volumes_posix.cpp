#include "platform/volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo::platform {

std::optional<VolumeRoom> volumeRoom(std::string_view folder) {
    std::filesystem::path native;
    try {
        native = toNative(folder);
    } catch (const Failure&) {
        return std::nullopt;
    }
    struct stat st;
    struct statvfs vfs;
    if (::stat(native.c_str(), &st) != 0 || ::statvfs(native.c_str(), &vfs) != 0) return std::nullopt;
    VolumeRoom room;
    room.key = std::to_string(static_cast<unsigned long long>(st.st_dev));
    room.drive = folder.size() >= 2 && folder[1] == ':' ? std::string(folder.substr(0, 2)) : std::string(folder);
    if (!room.drive.empty() && room.drive[0] >= 'a' && room.drive[0] <= 'z') room.drive[0] -= 'a' - 'A';
    // root may write into the blocks kept back for it, as a product run as root would.
    const std::uint64_t blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
    room.freeBytes = blocks * static_cast<std::uint64_t>(vfs.f_frsize);
    return room;
}

}  // namespace nelvo::platform
