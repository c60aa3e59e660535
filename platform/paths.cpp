// Windows path text itself, the same on every system.
#include "platform/paths.h"

#include <algorithm>

#include "platform/utf8.h"

namespace nelvo::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool hasDrive(std::string_view text) { return text.size() >= 2 && isDriveLetter(text[0]) && text[1] == ':'; }

// The UTF-16 code units of UTF-8 text; a byte that starts no well-formed sequence stands
// for itself as a lone low surrogate, as the Linux side of Wine shows such a name.
std::u16string utf16Units(std::string_view utf8) {
    // Reserving one unit per byte is enough: a stray byte gives one unit, and a four-byte sequence
    // gives two.
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const size_t len = decodeUtf8(utf8, i, cp);
        // A length of 0 means no sequence starts here, so the loop steps on by a single byte; byte
        // 0xFF becomes 0xDCFF.
        if (len == 0) {
            out += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(utf8[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Code points past 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
            // gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

}  // namespace

// Upper-casing decides where "_" (0x5F) falls: "aab" comes before "a_b", because "A" is 0x41,
// although "a" is 0x61. Equal names give false both ways, as a sort requires.
bool listedBefore(std::string_view a, std::string_view b) {
    const std::u16string ua = utf16Units(upperCase(a));
    const std::u16string ub = utf16Units(upperCase(b));
    if (ua != ub) return ua < ub;
    return a < b;
}

// "C:a" and "C:\a" both give {"C:", "a"}, so the result does not tell whether a separator followed
// the drive.
std::vector<std::string> splitWindowsPath(std::string_view text) {
    std::vector<std::string> parts;
    size_t i = 0;
    if (hasDrive(text)) {
        parts.push_back(std::string{text[0], ':'});
        i = 2;
    }
    std::string part;
    for (; i < text.size(); ++i) {
        if (isSeparator(text[i])) {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string has no promised content, so it is cleared before the next
            // component is gathered.
            part.clear();
        } else {
            part += text[i];
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// The drive or backslash test comes first, so such text returns unchanged, without a lookup; "a/b"
// goes through toWindows() and comes back absolute.
std::string windowsTextOf(std::string_view nativeOrWindows) {
    if (hasDrive(nativeOrWindows) || nativeOrWindows.find('\\') != std::string_view::npos)
        return std::string(nativeOrWindows);
    return toWindows(pathFromUtf8(nativeOrWindows));
}

bool isPlainComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/") == std::string_view::npos;
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& native) {
    const std::u8string text = native.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace nelvo::platform
