// What a console program gets from the system: its arguments and its standard streams.
#pragma once

#include <string>
#include <vector>

namespace nelvo::platform {

// The program's arguments, the program's name first, as UTF-8 (Windows: from the wide
// command line, so that Hebrew names survive whatever the ANSI code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Standard output and error take bytes as they are written: no "\r" is added before "\n"
// (Windows' text mode), so a transcript is the same on every system.
void useBinaryStandardStreams();

}  // namespace nelvo::platform
