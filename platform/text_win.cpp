#include "platform/detail_win.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace nelvo::platform {

std::string upperCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decodeUtf8(utf8, i, cp);
        if (len == 0) {
            out += c;
            ++i;
            continue;
        }
        // The simple mapping of one UTF-16 unit, whatever the user's language (no Turkish i),
        // as the system compares file names. Letters beyond the first plane stay as they are.
        if (cp < 0x10000) {
            wchar_t unit = static_cast<wchar_t>(cp);
            wchar_t upper = unit;
            if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &unit, 1, &upper, 1, nullptr, nullptr, 0) ==
                    1 &&
                !(upper >= 0xD800 && upper <= 0xDFFF))
                cp = upper;
        }
        appendUtf8(out, cp);
        i += len;
    }
    return out;
}

}  // namespace nelvo::platform
