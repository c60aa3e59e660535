/*
 * Converts the record of an update between its text and an UpdateRecord, and compares it with the
 * files the update holds now. recordHeader writes the top of the record, ending in a check sum of
 * the file list; UpdateJournal appends a line per step after it, and parseRecord reads both parts
 * back. Words are separated by spaces and lines by LF, so names and paths stand last in their line
 * and pass through escapeRecordText. A complete line that does not fit makes parseRecord return
 * nothing, with the reason in `problem`.
 */
#include "engine/update_record.h"

#include <algorithm>
#include <cctype>

namespace nelvo {

namespace {

constexpr const char* kMagic = "nelvo-update-record 1";

bool isNumber(const std::string& s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits off the first `count` space-separated words; the rest of the line is `tail`.
bool words(const std::string& line, size_t count, std::vector<std::string>& out, std::string& tail) {
    // With a count of 3, "file 12 HASH my file.txt" gives three words and the tail "my file.txt".
    // A line that ends with the last word wanted succeeds with an empty tail, so callers that need
    // a tail test it themselves. Two spaces in a row make an empty word and fail.
    size_t at = 0;
    out.clear();
    for (size_t k = 0; k < count; ++k) {
        const size_t space = line.find(' ', at);
        if (space == std::string::npos) {
            if (k + 1 != count) return false;
            out.push_back(line.substr(at));
            tail.clear();
            return !out.back().empty();
        }
        out.push_back(line.substr(at, space - at));
        if (out.back().empty()) return false;
        at = space + 1;
    }
    tail = line.substr(at);
    return true;
}

bool identityFrom(const std::string& device, const std::string& file, platform::FileIdentity& id) {
    if (!isNumber(device) || !isNumber(file)) return false;
    id.device = std::stoull(device);
    id.file = std::stoull(file);
    return true;
}

// The line end belongs to the result because the check sum covers it; parseRecord adds it back to
// each line before hashing.
std::string fileLine(const UpdateFile& f) {
    return "file " + std::to_string(f.digest.size) + " " + f.digest.sha256 + " " + escapeRecordText(f.name) + "\n";
}

}  // namespace

// `ok` is set to false on a bad escape but never to true, so the caller must pass it in as true.
// The text returned after a failure stops at that escape.
std::string unescapeRecordText(const std::string& text, bool& ok) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: "%4" at the end is refused, "%0A" becomes a line end. Once
        // they are known to be hex digits, std::stoi cannot throw.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            ok = false;
            return out;
        }
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

bool isSha256Text(const std::string& s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string escapeRecordText(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Unsigned, so that the bytes of UTF-8 letters do not turn negative, pass for control
        // characters and index outside `hex`. "50%" becomes "50%25"; spaces stay as they are.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// The order is the one parseRecord expects. The check sum covers the file lines alone, not the
// program line or the steps appended later.
std::string recordHeader(const std::vector<UpdateFile>& files, bool installProgram) {
    std::string lines;
    for (const UpdateFile& f : files) lines += fileLine(f);
    return std::string(kMagic) + "\nprogram " + (installProgram ? "yes" : "no") + "\n" + lines + "files " +
           sha256Hex(lines) + "\n";
}

std::optional<UpdateRecord> parseRecord(const std::string& text, std::string& problem) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // What follows the last line end is a line whose write was cut short: that step is not done.

    UpdateRecord record;
    size_t k = 0;
    // Text without a single line end also gives no lines, and is then reported as a wrong
    // beginning rather than as empty.
    if (lines.empty() || lines[0] != kMagic) {
        problem = text.empty() ? "it is empty" : "it does not begin as a record of this updater does";
        return std::nullopt;
    }
    ++k;
    if (k >= lines.size() || (lines[k] != "program yes" && lines[k] != "program no")) {
        problem = "its second line does not say whether the program is installed";
        return std::nullopt;
    }
    record.installProgram = lines[k] == "program yes";
    ++k;
    std::string fileLines;
    std::vector<std::string> w;
    std::string tail;
    bool described = false;
    for (; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line.rfind("files ", 0) == 0) {
            if (line.substr(6) != sha256Hex(fileLines)) {
                problem = "its list of the update's files does not match its check sum";
                return std::nullopt;
            }
            described = true;
            // The break skips the loop's own increment, so this one moves on to the first step
            // line.
            ++k;
            break;
        }
        // The order matters: `w` is looked into only after words() has filled it with three
        // entries.
        bool ok = words(line, 3, w, tail) && w[0] == "file" && isNumber(w[1]) && isSha256Text(w[2]) && !tail.empty();
        UpdateFile f;
        if (ok) f.name = unescapeRecordText(tail, ok);
        if (!ok) {
            problem = "line " + std::to_string(k + 1) + " is not a file of the update";
            return std::nullopt;
        }
        f.digest.size = std::stoull(w[1]);
        f.digest.sha256 = w[2];
        record.files.push_back(f);
        fileLines += line + "\n";
    }
    if (!described) {
        problem = "it ends before the list of the update's files does (it was cut short)";
        return std::nullopt;
    }
    // Steps may come in any order, and "finished" need not be last: a later run over a finished
    // record appends its steps after it.
    for (; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        bool ok = true;
        if (line == "done program") {
            record.programCopied = true;
        } else if (line == "finished") {
            record.finished = true;
        } else if (line.rfind("done file ", 0) == 0 && line.size() > 10) {
            record.filesCopied.push_back(unescapeRecordText(line.substr(10), ok));
        } else if (line.rfind("begin ", 0) == 0) {
            UpdateRecord::Begun b;
            // "begin 5 9 C:\\my db" gives the identity 5, 9 and the path with its space.
            // UpdateJournal compares that identity with the file now at the path to tell whether
            // the swap was made.
            ok = words(line, 3, w, tail) && identityFrom(w[1], w[2], b.before) && !tail.empty();
            if (ok) b.path = unescapeRecordText(tail, ok);
            if (ok) record.begun.push_back(b);
        } else if (line.rfind("done database ", 0) == 0) {
            platform::FileIdentity id;
            // Cutting off "done " leaves "database" as the first of the three words, so the
            // numbers are w[1] and w[2]. The path behind them is not kept: upgraded databases are
            // known by identity alone.
            ok = words(line.substr(5), 3, w, tail) && identityFrom(w[1], w[2], id);
            if (ok) record.upgraded.push_back(id);
        } else {
            ok = false;
        }
        if (!ok) {
            problem = "line " + std::to_string(k + 1) + " is no step of an update";
            return std::nullopt;
        }
    }
    return record;
}

RecordMatch matchRecord(const UpdateRecord& record, const std::vector<UpdateFile>& now,
                        std::vector<std::string>& missing) {
    missing.clear();
    if (record.files == now) return RecordMatch::Same;
    // Every file there now must be one of the record's, with its content.
    std::vector<UpdateFile> left = record.files;
    for (const UpdateFile& f : now) {
        const auto it = std::find(left.begin(), left.end(), f);
        if (it == left.end()) return RecordMatch::Different;
        // Taking out each match lets one entry of the record answer for one file only. With A, B
        // and C recorded, A and C now give Incomplete with B missing; A and D give Different, and
        // `missing` stays empty.
        left.erase(it);
    }
    for (const UpdateFile& f : left) missing.push_back(f.name);
    return RecordMatch::Incomplete;
}

}  // namespace nelvo
