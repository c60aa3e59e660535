/*
 * Upper-cases UTF-8 text one character at a time, ASCII by arithmetic and the rest through a fixed
 * Unicode locale.
 */
#include <locale.h>
#include <wctype.h>

#include "platform/paths.h"
#include "platform/utf8.h"

namespace nelvo::platform {

namespace {

// The C.UTF-8 character classes hold the whole simple case mapping of Unicode, whatever
// locale the program itself runs in.
locale_t unicodeLocale() {
    // Created once and kept for the life of the process; null if the system lacks this locale, and
    // then letters beyond ASCII stay as they are.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string upperCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    locale_t loc = unicodeLocale();
    for (size_t i = 0; i < utf8.size();) {
        const char c = utf8[i];
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out += c;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = decodeUtf8(utf8, i, cp);
        // A byte that starts no valid sequence is copied unchanged, and stepping over it keeps the
        // loop moving.
        if (len == 0) {
            out += c;
            ++i;
            continue;
        }
        char32_t up = loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc)) : cp;
        appendUtf8(out, up);
        i += len;
    }
    return out;
}

}  // namespace nelvo::platform
