// Other programs that hold a file open, as fuser and lsof find them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nelvo::platform {

// A process that holds a file open: its id and its name as the system shows it.
struct FileHolder {
    long pid = 0;
    std::string program;
};

// The other processes (never this one) that hold the ordinary file at `path` (Windows text)
// open or mapped; empty when there are none or the file does not exist. On Linux a program
// run under Wine is one of them. On Windows the system itself refuses to replace a file that
// another program holds, so this is always empty there. Not an operation.
std::vector<FileHolder> otherHolders(std::string_view path);

// "inv.exe (process 4242)", the holders joined by ", ".
std::string holdersText(const std::vector<FileHolder>& holders);

}  // namespace nelvo::platform
