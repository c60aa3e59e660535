#include "platform/console.h"

namespace nelvo::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) { return {argv, argv + argc}; }

void useBinaryStandardStreams() {}

}  // namespace nelvo::platform
