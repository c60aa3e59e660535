// Private-profile reading as the platform's own functions read a file (checked against
// the behaviour that Windows shows and Wine reproduces):
// - Lines end at CR, LF or any run of them, so CR LF, LF and a lone CR all work.
// - Blanks are tab, LF, VT, FF, CR, space and ^Z (0x1A, the DOS end-of-file mark); they are
//   dropped around a line, around the "=", and inside the brackets of a section line.
// - A section line starts with "["; its name runs to the last "]" on the line, and what
//   follows that "]" is ignored. A "[" line without "]" is an ordinary line.
// - key=value splits at the first "="; a line without "=" is an entry without a value: the
//   section reader returns it as it stands, the value reader treats the key as missing.
//   "key=" is an empty value, not a missing one. "=value" is an entry with an empty key.
// - A line that starts with ";" is a comment and never an entry. Blank lines are skipped.
// - Section and key names match without regard to letter case (Unicode upper-casing, after
//   decoding) and the caller's names are taken without surrounding blanks.
// - Repeated sections: only the first section of a name is read. Repeated keys: the value
//   reader takes the first; the section reader returns every entry in file order.
// - The value reader removes one pair of matching quotation marks (" or ') around a value,
//   and so it does around the fallback, whose trailing spaces it drops too. The section
//   reader returns entries as written.
// - Entries before the first section line belong to the section with the empty name.
// - A UTF-8 byte-order mark makes the file UTF-8, a UTF-16 mark UTF-16; otherwise the bytes
//   are in the ANSI code page given. Names and values end at a NUL byte, as the C strings of
//   the platform do. No line, value or section has a length limit.
#include "platform/profile.h"

#include <optional>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo::platform {

namespace {

struct Entry {
    std::string name;
    std::optional<std::string> value;  // none for a line without "="
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Text up to its first NUL, as the C strings of the platform end there.
std::string cString(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

std::optional<std::string> readBytes(std::string_view path) {
    try {
        return readSmallFile(path);
    } catch (const Failure&) {
        return std::nullopt;  // a folder, or a file that cannot be read: as if it were not there
    }
}

std::string decodeFile(std::string_view bytes, std::string_view codePage) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return decodeCodePage(bytes.substr(3), "UTF-8");
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decodeCodePage(bytes.substr(2), "UTF-16LE");
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decodeCodePage(bytes.substr(2), "UTF-16BE");
    return decodeCodePage(bytes, codePage);
}

std::vector<Section> parse(std::string_view text) {
    std::vector<Section> sections(1);  // the entries before the first section line
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end;
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.rfind(']');
            if (close != std::string_view::npos) {
                sections.push_back(Section{cString(trim(line.substr(1, close - 1))), {}});
                continue;
            }
        }
        Entry e;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            e.name = cString(line);
        } else {
            e.name = cString(trim(line.substr(0, eq)));
            e.value = cString(trim(line.substr(eq + 1)));
        }
        sections.back().entries.push_back(std::move(e));
    }
    return sections;
}

std::optional<std::vector<Section>> load(std::string_view path, std::string_view codePage) {
    checkpoint("profile");
    std::optional<std::string> bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return parse(decodeFile(*bytes, codePage));
}

const Section* findSection(const std::vector<Section>& sections, std::string_view name) {
    const std::string wanted = upperCase(trim(name));
    for (size_t i = 0; i < sections.size(); ++i)
        if (upperCase(sections[i].name) == wanted) return &sections[i];
    return nullptr;
}

std::string stripQuotes(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::string readProfileString(std::string_view path, std::string_view section, std::string_view key,
                              std::string_view fallback, std::string_view codePage) {
    decodeCodePage("", codePage);  // an unknown code page fails even without a file
    std::string def(fallback);
    while (def.size() > 1 && def.back() == ' ') def.pop_back();
    def = stripQuotes(def);
    auto sections = load(path, codePage);
    if (!sections) return def;
    const Section* s = findSection(*sections, section);
    if (!s) return def;
    const std::string wanted = upperCase(trim(key));
    for (const Entry& e : s->entries) {
        if (upperCase(e.name) == wanted) return e.value ? stripQuotes(*e.value) : def;
    }
    return def;
}

std::vector<std::string> readProfileSection(std::string_view path, std::string_view section,
                                            std::string_view codePage) {
    decodeCodePage("", codePage);
    std::vector<std::string> out;
    auto sections = load(path, codePage);
    if (!sections) return out;
    const Section* s = findSection(*sections, section);
    if (!s) return out;
    for (const Entry& e : s->entries) {
        out.push_back(e.value ? e.name + "=" + *e.value : e.name);
    }
    return out;
}

}  // namespace nelvo::platform
