// Which volume a folder lies on, and how much room is free there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nelvo::platform {

struct VolumeRoom {
    std::string key;              // the same for every folder of one volume, and only for those
    std::string drive;            // how a user names it: the drive letter of the path ("C:")
    std::uint64_t freeBytes = 0;  // what this process can still write there
};

// The volume of the folder `folder` (Windows text; links followed) and its free room; empty
// when the folder does not exist or the system does not say. Not an operation.
std::optional<VolumeRoom> volumeRoom(std::string_view folder);

}  // namespace nelvo::platform
