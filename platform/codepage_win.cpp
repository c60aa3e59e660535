#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/detail.h"
#include "platform/detail_win.h"
#include "platform/failure.h"
#include "platform/utf8.h"

namespace nelvo::platform {

namespace {

constexpr UINT kUtf16Le = 1200;
constexpr UINT kUtf16Be = 1201;

// The Windows number of a code page named as iconv names it: "WINDOWS-1255", "CP862",
// "ISO-8859-8", "UTF-8", "UTF-16LE"…; 0 when the name is not one.
UINT codePageNumber(std::string_view name) {
    std::string n;
    for (const char c : name)
        if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    auto number = [&](size_t from) -> UINT {
        if (from >= n.size() || n.find_first_not_of("0123456789", from) != std::string::npos) return 0;
        return static_cast<UINT>(std::strtoul(n.c_str() + from, nullptr, 10));
    };
    if (n == "UTF8") return CP_UTF8;
    if (n == "UTF16LE" || n == "UTF16") return kUtf16Le;
    if (n == "UTF16BE") return kUtf16Be;
    if (n == "ASCII" || n == "USASCII") return 20127;
    if (n.rfind("WINDOWS", 0) == 0) return number(7);
    if (n.rfind("CP", 0) == 0) return number(2);
    if (n.rfind("IBM", 0) == 0) return number(3);
    if (n.rfind("ISO8859", 0) == 0) {
        const UINT part = number(7);
        return part ? 28590 + part : 0;
    }
    return 0;
}

UINT knownCodePage(std::string_view name) {
    const UINT cp = codePageNumber(name);
    CPINFO info;
    if (cp == 0 || (cp != kUtf16Le && cp != kUtf16Be && !::GetCPInfo(cp, &info)))
        throw Failure(err::InvalidArgument, "Unknown code page: \"" + std::string(name) + "\"");
    return cp;
}

}  // namespace

std::string detail::decodeWithSystem(std::string_view bytes, std::string_view codePage) {
    const UINT cp = knownCodePage(codePage);
    std::wstring wide;
    if (cp == kUtf16Le || cp == kUtf16Be) {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto lo = static_cast<unsigned char>(bytes[cp == kUtf16Le ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(bytes[cp == kUtf16Le ? i + 1 : i]);
            wide += static_cast<wchar_t>(lo | (hi << 8));
        }
        if (bytes.size() % 2) wide += L'\xFFFD';
    } else if (!bytes.empty()) {
        const int n = ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        wide.resize(static_cast<size_t>(n));
        ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    }
    // A lone surrogate has no UTF-8 form.
    std::string out;
    out.reserve(wide.size() * 2);
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::string detail::encodeWithSystem(std::string_view utf8, std::string_view codePage) {
    const UINT cp = knownCodePage(codePage);
    const std::wstring wide = widen(wellFormed(std::string(utf8)));
    if (cp == kUtf16Le || cp == kUtf16Be) {
        std::string out;
        for (const wchar_t w : wide) {
            const char lo = static_cast<char>(w & 0xFF), hi = static_cast<char>((w >> 8) & 0xFF);
            out += cp == kUtf16Le ? lo : hi;
            out += cp == kUtf16Le ? hi : lo;
        }
        return out;
    }
    if (wide.empty()) return {};
    // A character the code page lacks becomes "?", as the ANSI functions of Windows do.
    const bool utf8Out = cp == CP_UTF8;
    const char* fallback = utf8Out ? nullptr : "?";
    const int n =
        ::WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, fallback, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, fallback, nullptr);
    return out;
}

}  // namespace nelvo::platform
