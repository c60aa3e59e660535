/*
 * Upper-case copies made by the platform layer are compared, paths are cut at the last separator
 * of either kind, and long texts, dates and sizes are put into a form that a message can show. The
 * functions keep no state and return new strings.
 */
#include "engine/names.h"

#include <cstdio>
#include <ctime>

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

namespace {

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shortenForMessage(std::string_view description) {
    // 400 + 150 bytes and the 3 bytes of "…" make 553, so a text over 600 bytes comes out shorter.
    constexpr size_t kLimit = 600, kHead = 400, kTail = 150;
    if (description.size() <= kLimit) return std::string(description);
    // The head cut moves back and the tail cut forward to a character's first byte, so a split
    // character is dropped whole.
    size_t head = kHead;
    while (head > 0 && continuationByte(description[head])) --head;
    size_t tail = description.size() - kTail;
    while (tail < description.size() && continuationByte(description[tail])) ++tail;
    return std::string(description.substr(0, head)) + "…" + std::string(description.substr(tail));
}

std::string utcText(const platform::FileTime& t, const char* format) {
    const std::time_t when = std::chrono::system_clock::to_time_t(*t.when);
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    // The written date must fit in 63 characters; strftime leaves the buffer undefined otherwise.
    char text[64];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::string sizeText(std::uint64_t bytes, std::string_view bytesWord) {
    const char* units[] = {"", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 bytes divide once and give "1.5 KB"; the bound of 4 keeps larger sizes in TB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu ", static_cast<unsigned long long>(bytes));
        return text + std::string(bytesWord);
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace nelvo::names
