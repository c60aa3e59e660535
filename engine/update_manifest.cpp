/*
 * Turns the bytes of an update manifest into an UpdateManifest and back, and fetches those bytes
 * from an update folder. readManifestBytes gets them through readUpdateFile; parseManifest then
 * checks the text as a whole, takes the two header lines and hands the rest to parseFileLine,
 * giving up at the first fault rather than skipping a line. Trouble with the file itself surfaces
 * as Failure, trouble in its text as ManifestError, so a caller has both to handle. Nothing is
 * kept between calls.
 */
#include "engine/update_manifest.h"

#include <chrono>
#include <system_error>

#include "engine/file_digest.h"
#include "engine/names.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks nothing itself: allDigits must have accepted the text first. The callers pass at most
// four digits, so the int cannot overflow.
int number(std::string_view digits) {
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    return n;
}

bool lowerHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Well-formed UTF-8 without overlong forms, surrogates or code points above U+10FFFF.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        unsigned cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the
        // refusal, as a stray continuation byte does. That is why the test after the loop has no
        // case for two bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else
            return false;
        // Must come before the continuation bytes are read: a sequence cut off by the end of the
        // text is refused, not read past its end.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // E0 9F BF decodes to 0x7FF, which two bytes can hold, so it is refused; F4 90 80 80
        // decodes to 0x110000, past the last code point.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::uint64_t parseSize(std::string_view digits, int line) {
    // 20 digits reach past 2^64; a size is never written with leading zeros.
    if (!allDigits(digits) || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0'))
        throw ManifestError(line, "the size is not a decimal number");
    std::uint64_t n = 0;
    for (char c : digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently.
        // 18446744073709551615 just passes: before its last digit n equals (UINT64_MAX - 5) / 10.
        // With a last digit of 6 the bound is one lower and the size is refused.
        if (n > (UINT64_MAX - d) / 10) throw ManifestError(line, "the size is too large");
        n = n * 10 + d;
    }
    return n;
}

ManifestFile parseFileLine(std::string_view rest, int line) {
    // NAME may hold spaces: SIZE and SHA256 are the last two fields.
    const size_t hashCut = rest.rfind(' ');
    if (hashCut == std::string_view::npos) throw ManifestError(line, "a file line needs a name, a size and a SHA-256");
    // For "a b.txt 12 HASH" hashCut is 10 and sizeCut 7, which leaves the name "a b.txt" and the
    // size "12". Starting at hashCut - 1 keeps the search left of the space already found; at 0
    // the subtraction would wrap, so that case is kept apart and refused below.
    const size_t sizeCut = rest.rfind(' ', hashCut == 0 ? 0 : hashCut - 1);
    if (sizeCut == std::string_view::npos || hashCut == 0)
        throw ManifestError(line, "a file line needs a name, a size and a SHA-256");
    ManifestFile f;
    f.name = std::string(rest.substr(0, sizeCut));
    const std::string_view size = rest.substr(sizeCut + 1, hashCut - sizeCut - 1);
    const std::string_view hash = rest.substr(hashCut + 1);
    if (f.name.empty()) throw ManifestError(line, "the file name is empty");
    // A doubled space before the size ends up at the end of the name and is refused here; one
    // before the hash leaves an empty size, which parseSize refuses.
    if (!platform::isPlainComponent(f.name) || f.name.front() == ' ' || f.name.back() == ' ')
        throw ManifestError(line, "the file name is not one plain file name");
    for (char c : f.name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw ManifestError(line, "the file name holds a control character");
    f.size = parseSize(size, line);
    // With a single letter case allowed, equal digests are equal texts and can be compared as
    // strings.
    if (hash.size() != 64 || !lowerHex(hash)) throw ManifestError(line, "the SHA-256 is not 64 lower-case hex digits");
    f.sha256 = std::string(hash);
    return f;
}

}  // namespace

ManifestError::ManifestError(int line, const std::string& reason)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason), line_(line) {}

// The result points into `files`, so it is good only until that vector changes or the manifest
// goes away.
const ManifestFile* UpdateManifest::find(std::string_view name) const {
    const std::string wanted = names::upper(name);
    for (const ManifestFile& f : files)
        if (names::upper(f.name) == wanted) return &f;
    return nullptr;
}

bool validReleaseTime(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return false;
    // The fixed positions exist because the length was checked first, and all parts must be digits
    // before number() sees them.
    const std::string_view parts[] = {t.substr(0, 4),  t.substr(5, 2),  t.substr(8, 2),
                                      t.substr(11, 2), t.substr(14, 2), t.substr(17, 2)};
    for (std::string_view p : parts)
        if (!allDigits(p)) return false;
    using namespace std::chrono;
    // ok() knows the month lengths and leap years: 2024-02-29 is accepted, 2023-02-29 is not. A
    // leap second, written as 60, is refused below.
    const year_month_day day{year{number(parts[0])}, month{static_cast<unsigned>(number(parts[1]))},
                             std::chrono::day{static_cast<unsigned>(number(parts[2]))}};
    return day.ok() && number(parts[3]) < 24 && number(parts[4]) < 60 && number(parts[5]) < 60;
}

UpdateManifest parseManifest(std::string_view bytes) {
    if (bytes.size() > kMaxManifestBytes) throw ManifestError(0, "the manifest is too large");
    if (bytes.empty()) throw ManifestError(0, "the manifest is empty");
    if (!validUtf8(bytes)) throw ManifestError(0, "the manifest is not UTF-8 text");
    // A last LF ends the last line; it starts no empty one.
    if (bytes.back() == '\n') bytes.remove_suffix(1);

    UpdateManifest m;
    int line = 0;
    size_t at = 0;
    bool more = true;
    while (more) {
        const size_t end = bytes.find('\n', at);
        // "a\nb" gives "a" with `more` true, then "b" with `more` false, which ends the loop. A
        // second LF at the end of the text leaves an empty line, refused like any other line that
        // is not a file line.
        more = end != std::string_view::npos;
        const std::string_view text = bytes.substr(at, more ? end - at : std::string_view::npos);
        at = more ? end + 1 : bytes.size();
        ++line;
        if (text.find('\r') != std::string_view::npos) throw ManifestError(line, "lines end with LF alone, not CR LF");
        if (text.find('\0') != std::string_view::npos) throw ManifestError(line, "the line holds a NUL byte");
        if (line == 1) {
            if (text != "nelvo-update 1") throw ManifestError(line, "the first line is not \"nelvo-update 1\"");
            continue;
        }
        if (line == 2) {
            if (text.substr(0, 8) != "release ") throw ManifestError(line, "the second line is not \"release TIME\"");
            if (!validReleaseTime(text.substr(8)))
                throw ManifestError(line, "the release time is not a UTC time as YYYY-MM-DDTHH:MM:SSZ");
            m.release = std::string(text.substr(8));
            continue;
        }
        if (text.substr(0, 5) != "file ") throw ManifestError(line, "the line is not \"file NAME SIZE SHA256\"");
        ManifestFile f = parseFileLine(text.substr(5), line);
        // Looked up before the entry is added, and without regard to letter case, so "A.txt" after
        // "a.txt" counts as a repeat.
        if (m.find(f.name)) throw ManifestError(line, "the file " + f.name + " is listed twice");
        m.files.push_back(std::move(f));
    }
    // Reached with 1 when the text is the first line alone. Two header lines without any file line
    // are accepted, so `files` may be empty.
    if (line < 2) throw ManifestError(line, "the release line is missing");
    return m;
}

// Fields are written unchecked: the text reads back as the same manifest only when they already
// meet parseManifest's rules.
std::string formatManifest(const UpdateManifest& manifest) {
    std::string out = "nelvo-update 1\nrelease " + manifest.release + "\n";
    for (const ManifestFile& f : manifest.files)
        out += "file " + f.name + " " + std::to_string(f.size) + " " + f.sha256 + "\n";
    return out;
}

std::optional<std::string> readUpdateFile(const std::string& path, std::size_t limit, std::string_view tooLarge) {
    // A folder or a pipe of that name is no file of the update (and a pipe would never end).
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::toNative(path), ec)) return std::nullopt;
    std::optional<std::string> bytes = platform::readSmallFile(path, limit);
    if (bytes && bytes->size() > limit) throw Failure(err::InvalidArgument, "'" + path + "' " + std::string(tooLarge));
    return bytes;
}

std::optional<std::string> readManifestBytes(const std::string& updateFolder) {
    return readUpdateFile(updateFolder + "\\" + kManifestName, kMaxManifestBytes,
                          "is larger than any update manifest.");
}

// The bytes are hashed as delivered, not as parsed: the same manifest with and without its last LF
// has two different ids.
std::string manifestId(std::string_view manifestBytes) { return sha256Hex(std::string(manifestBytes)); }

}  // namespace nelvo
