// The code pages whose every byte Windows itself defines, read without the system's help; the
// others through the system's converter (detail::decodeWithSystem).
#include "platform/codepage.h"

#include "platform/detail.h"
#include "platform/failure.h"
#include "platform/utf8.h"

namespace nelvo::platform {

namespace {

// Windows-1255 from 0x80 up, as the code page's published definition gives it; 0 where the
// definition leaves the byte undefined. Windows reads each byte as one code point and composes
// nothing, so a letter and its points stay apart (glibc's converter composes them, and leaves
// 0xCA, U+05BA, out).
constexpr char16_t kWindows1255[128] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0,      0x2039, 0,      0,      0,      0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0,      0x203A, 0,      0,      0,      0,       // 98
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x20AA, 0x00A5, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x00D7, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,  // A8
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x00B9, 0x00F7, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,  // B8
    0x05B0, 0x05B1, 0x05B2, 0x05B3, 0x05B4, 0x05B5, 0x05B6, 0x05B7,  // C0
    0x05B8, 0x05B9, 0x05BA, 0x05BB, 0x05BC, 0x05BD, 0x05BE, 0x05BF,  // C8
    0x05C0, 0x05C1, 0x05C2, 0x05C3, 0x05F0, 0x05F1, 0x05F2, 0x05F3,  // D0
    0x05F4, 0,      0,      0,      0,      0,      0,      0,       // D8
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7,  // E0
    0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF,  // E8
    0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7,  // F0
    0x05E8, 0x05E9, 0x05EA, 0,      0,      0x200E, 0x200F, 0,       // F8
};

bool isWindows1255(std::string_view codePage) {
    std::string name;
    for (const char c : codePage)
        if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name == "WINDOWS1255" || name == "CP1255";
}

std::string decode1255(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const unsigned char c = static_cast<unsigned char>(b);
        const char32_t cp = c < 0x80 ? c : kWindows1255[c - 0x80];
        appendUtf8(out, cp != 0 || c == 0 ? cp : 0xFFFD);
    }
    return out;
}

std::string encode1255(std::string_view utf8) {
    const std::string text = detail::wellFormed(std::string(utf8));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += decodeUtf8(text, i, cp);  // well formed: never 0
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // A character the code page lacks becomes "?", as the ANSI functions of Windows do.
        char byte = '?';
        for (int k = 0; k < 128; ++k)
            if (kWindows1255[k] == cp) byte = static_cast<char>(0x80 + k);
        out += byte;
    }
    return out;
}

}  // namespace

namespace detail {

// `text` with every byte that starts no well-formed UTF-8 sequence replaced by U+FFFD. An
// iconv from "UTF-8" passes some ill-formed sequences through (code points above U+10FFFF).
std::string wellFormed(std::string text) {
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = decodeUtf8(text, i, cp);
        if (len == 0) {
            if (!changed) out.assign(text, 0, i);
            changed = true;
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (changed) out.append(text, i, len);
        i += len;
    }
    return changed ? out : text;
}

}  // namespace detail

std::string decodeCodePage(std::string_view bytes, std::string_view codePage) {
    if (isWindows1255(codePage)) return decode1255(bytes);
    return detail::wellFormed(detail::decodeWithSystem(bytes, codePage));
}

std::string encodeCodePage(std::string_view utf8, std::string_view codePage) {
    if (isWindows1255(codePage)) return encode1255(utf8);
    return detail::encodeWithSystem(utf8, codePage);
}

}  // namespace nelvo::platform
