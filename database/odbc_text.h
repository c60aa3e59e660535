// Text between the project's UTF-8 and the ODBC W API's UTF-16 (SQLWCHAR: 16 bits in unixODBC
// and on Windows alike).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace nelvo::db::odbc {

using WideText = std::basic_string<SQLWCHAR>;

// The UTF-16 form of `utf8`; nullopt when it is no well-formed UTF-8.
inline std::optional<WideText> toWide(std::string_view utf8) {
    WideText out;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t len = platform::decodeUtf8(utf8, i, cp);
        if (len == 0) return std::nullopt;
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<SQLWCHAR>(0xD800 + (cp >> 10));
            out += static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<SQLWCHAR>(cp);
        }
    }
    return out;
}

// The UTF-8 form of `count` UTF-16 units (a lone surrogate becomes U+FFFD).
inline std::string fromWide(const SQLWCHAR* text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        platform::appendUtf8(out, cp);
    }
    return out;
}

}  // namespace nelvo::db::odbc
