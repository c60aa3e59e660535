// A second name for a file (a hard link), for keeping a file without copying it.
#pragma once

#include <string_view>

namespace nelvo::platform {

// Gives the file at `from` a second name `to` (a hard link; `to` must not exist), so that its
// bytes stay at `to` when `from` is renamed, replaced or deleted, without a copy. Returns false,
// making nothing, where the volume cannot do it (another volume, a file system without such
// names, too many names already); throws Failure for any other failure. One "link" operation.
bool linkFile(std::string_view from, std::string_view to);

}  // namespace nelvo::platform
