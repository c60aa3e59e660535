#include "platform/open_files.h"

namespace nelvo::platform {

// A file that another program holds without sharing its deletion cannot be replaced on
// Windows: the swap itself fails as "file in use", and changes nothing.
std::vector<FileHolder> otherHolders(std::string_view) { return {}; }

}  // namespace nelvo::platform
