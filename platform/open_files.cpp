/*
 * Joins the holders of a file into one line of text; an empty list gives an empty string.
 */
#include "platform/open_files.h"

namespace nelvo::platform {

std::string holdersText(const std::vector<FileHolder>& holders) {
    std::string text;
    for (const FileHolder& h : holders) {
        if (!text.empty()) text += ", ";
        text += h.program + " (process " + std::to_string(h.pid) + ")";
    }
    return text;
}

}  // namespace nelvo::platform
