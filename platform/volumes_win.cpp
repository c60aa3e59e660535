#include "platform/volumes.h"

#include <windows.h>

#include "platform/detail.h"
#include "platform/detail_win.h"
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
    wchar_t volume[MAX_PATH + 1];
    ULARGE_INTEGER available;
    if (!::GetVolumePathNameW(native.c_str(), volume, MAX_PATH + 1) ||
        !::GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    VolumeRoom room;
    room.key = detail::narrow(volume);
    room.drive = folder.size() >= 2 && folder[1] == ':' ? std::string(folder.substr(0, 2)) : room.key;
    if (!room.drive.empty() && room.drive[0] >= 'a' && room.drive[0] <= 'z') room.drive[0] -= 'a' - 'A';
    room.freeBytes = available.QuadPart;
    return room;
}

}  // namespace nelvo::platform
