#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/detail.h"
#include "platform/failure.h"

namespace nelvo::platform {

namespace {

class Converter {
public:
    Converter(std::string_view to, std::string_view from) {
        cd_ = ::iconv_open(std::string(to).c_str(), std::string(from).c_str());
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            const std::string name(to == "UTF-8" ? from : to);
            throw Failure(err::InvalidArgument, "Unknown code page: \"" + name + "\"");
        }
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible; returns false at an unconvertible or incomplete sequence,
    // with `in` left on it.
    bool convert(const char*& in, size_t& inLeft, std::string& out) {
        char buf[4096];
        while (inLeft > 0) {
            char* o = buf;
            size_t oLeft = sizeof buf;
            size_t r = ::iconv(cd_, const_cast<char**>(&in), &inLeft, &o, &oLeft);
            out.append(buf, static_cast<size_t>(o - buf));
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                return false;
            }
        }
        // Flush any shift state.
        char* o = buf;
        size_t oLeft = sizeof buf;
        ::iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        return true;
    }

    void reset() { ::iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence at s[0], or 1 for a byte that starts none.
size_t utf8Length(std::string_view s) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len <= s.size() ? len : 1;
}

}  // namespace

std::string detail::decodeWithSystem(std::string_view bytes, std::string_view codePage) {
    Converter conv("UTF-8", codePage);
    std::string out;
    out.reserve(bytes.size() * 2);
    const char* in = bytes.data();
    size_t left = bytes.size();
    while (!conv.convert(in, left, out)) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        ++in;
        --left;
        conv.reset();
    }
    return out;
}

std::string detail::encodeWithSystem(std::string_view utf8, std::string_view codePage) {
    Converter conv(codePage, "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    const char* in = utf8.data();
    size_t left = utf8.size();
    while (!conv.convert(in, left, out)) {
        // A character the code page lacks becomes "?", as the ANSI functions of Windows do.
        const size_t skip = utf8Length(std::string_view(in, left));
        out += '?';
        in += skip;
        left -= skip;
        conv.reset();
    }
    return out;
}

}  // namespace nelvo::platform
