/*
 * Parses one flat JSON object in a single pass, without building a tree or going back.
 * parseFlatJsonObject drives a Reader, whose one position moves forward over the text as tokens
 * are taken. The first thing that does not fit ends the parse with an empty result, which does not
 * say where it failed. Nested values, true, false, null and fractions do not fit.
 */
#include "json_line.h"

#include "platform/utf8.h"

#include <cstdint>

namespace nelvo::test {

namespace {

// A failed string() or integer() may leave the position in the middle of a token, so the caller
// has to give up rather than try another kind of value.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool take(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool atEnd() {
        space();
        return i_ == s_.size();
    }
    char peek() {
        space();
        return i_ < s_.size() ? s_[i_] : '\0';
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            // Unsigned matters: as a signed char, a UTF-8 byte from 0x80 up would be negative and
            // be refused as a control character below.
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            switch (s_[i_++]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                std::optional<char32_t> cp = hex4();
                if (!cp) return std::nullopt;
                // Characters above U+FFFF come as two escapes: D83D and DE00 give 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600. A half without its partner is refused.
                if (*cp >= 0xD800 && *cp < 0xDC00) {
                    if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return std::nullopt;
                    i_ += 2;
                    const std::optional<char32_t> low = hex4();
                    if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*cp >= 0xDC00 && *cp < 0xE000) {
                    return std::nullopt;
                }
                nelvo::platform::appendUtf8(out, *cp);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<long long> integer() {
        space();
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        const size_t digits = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        // Refuses a lone minus sign and more than 18 digits. A long long holds any 18-digit value,
        // so stoll below cannot overflow; the price is that 19-digit numbers are refused even
        // where they would fit.
        if (i_ == digits || i_ - digits > 18) return std::nullopt;
        // JSON allows no leading zero; a fraction or exponent is no integer.
        if (s_[digits] == '0' && i_ - digits > 1) return std::nullopt;
        if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return std::nullopt;
        return std::stoll(std::string(s_.substr(start, i_ - start)));
    }

private:
    std::optional<char32_t> hex4() {
        // Checked once for all four digits, so the loop can index without a test of its own.
        if (i_ + 4 > s_.size()) return std::nullopt;
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<char32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // Only a view: the text has to outlive the Reader.
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

std::optional<std::map<std::string, JsonScalar>> parseFlatJsonObject(std::string_view line) {
    Reader r(line);
    std::map<std::string, JsonScalar> members;
    if (!r.take('{')) return std::nullopt;
    if (!r.take('}')) {
        // A comma must lead to another name, so {"a":1,} fails in string() at the closing brace.
        do {
            std::optional<std::string> name = r.string();
            if (!name || !r.take(':')) return std::nullopt;
            JsonScalar value;
            // peek() leaves the quote in place for string(). Anything else goes to integer(),
            // which refuses what does not start as a number, the end of the text included.
            if (r.peek() == '"') {
                std::optional<std::string> s = r.string();
                if (!s) return std::nullopt;
                value = std::move(*s);
            } else {
                std::optional<long long> n = r.integer();
                if (!n) return std::nullopt;
                value = *n;
            }
            // emplace does not replace a member that is already there but reports it, so
            // {"a":1,"a":2} gives no result.
            if (!members.emplace(std::move(*name), std::move(value)).second) return std::nullopt;
        } while (r.take(','));
        if (!r.take('}')) return std::nullopt;
    }
    if (!r.atEnd()) return std::nullopt;
    return members;
}

}  // namespace nelvo::test
