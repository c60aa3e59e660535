#include "engine/names.h"

#include "platform/paths.h"

namespace nelvo::names {

std::string upper(std::string_view text) { return platform::upperCase(text); }

bool endsWithUpper(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return upper(text.substr(text.size() - suffix.size())) == upper(suffix);
}

std::string folderPart(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string lastComponent(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace nelvo::names
