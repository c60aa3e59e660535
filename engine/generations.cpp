/*
 * Converts a Generation to and from its line-based text record and manages the folders that hold
 * such records. Listing parses the record in each folder and sorts the results by sequence, and
 * pruning deletes from the front of that sorted list. The writer and the parser must change
 * together, because one line the parser does not know makes it reject the whole record.
 */
#include "engine/generations.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "engine/names.h"
#include "engine/update_record.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/staged_copy.h"

namespace nelvo {

namespace {

constexpr const char* kMagic = "nelvo-generation 1";

// Nineteen digits at most: 9999999999999999999 still fits in 64 unsigned bits, so std::stoull
// cannot throw on text accepted here.
bool isNumber(const std::string& s) {
    return !s.empty() && s.size() <= 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first `count` space-separated words of `line`, and the rest (which may hold spaces).
bool split(const std::string& line, size_t count, std::vector<std::string>& out, std::string& rest) {
    out.clear();
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
        const size_t space = line.find(' ', at);
        // An empty word, from a leading space or two spaces in a row, fails the split just as a
        // missing word does.
        if (space == std::string::npos || space == at) return false;
        out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    rest = line.substr(at);
    return !rest.empty();
}

std::string digestWords(const FileDigest& d) { return std::to_string(d.size) + " " + d.sha256; }

}  // namespace

// The pointer leads into `files`, so adding to or erasing from that vector can leave it dangling.
const KeptFile* Generation::keptFor(const std::string& path) const {
    const std::string u = names::upper(path);
    for (const KeptFile& f : files)
        if (names::upper(f.path) == u) return &f;
    return nullptr;
}

std::string generationText(const Generation& g) {
    // The parser finds these four header lines by position, so their order is fixed. The lines
    // after them are told apart by their first word.
    std::string text = std::string(kMagic) + "\nsequence " + std::to_string(g.sequence) + "\nupdate " + g.update +
                       "\nrelease " + escapeRecordText(g.name) + "\n";
    for (const KeptFile& f : g.files)
        text += std::string("keep ") + (f.kind == KeptFile::Kind::Program ? "program" : "database") + " " +
                digestWords(f.previous) + " " + digestWords(f.left) + " " + escapeRecordText(f.backup) + " " +
                (f.oldName.empty() ? std::string("-") : escapeRecordText(f.oldName)) + " " + escapeRecordText(f.path) +
                "\n";
    for (const std::string& m : g.missed) text += "missed " + escapeRecordText(m) + "\n";
    if (g.finished) text += "finished\n";
    if (g.restored) text += "restored\n";
    return text;
}

std::optional<Generation> parseGeneration(const std::string& text, std::string& problem) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    // Each line must end in LF, so text left after the last one means the record was cut off. An
    // empty text passes this test and fails on the line count below.
    if (at != text.size()) {
        problem = "its last line was cut short";
        return std::nullopt;
    }
    Generation g;
    if (lines.size() < 4 || lines[0] != kMagic || lines[1].rfind("sequence ", 0) != 0 ||
        !isNumber(lines[1].substr(9)) || lines[2].rfind("update ", 0) != 0 || lines[3].rfind("release ", 0) != 0) {
        problem = "it does not begin as a record of kept files does";
        return std::nullopt;
    }
    g.sequence = std::stoull(lines[1].substr(9));
    g.update = lines[2].substr(7);
    bool ok = true;
    g.name = unescapeRecordText(lines[3].substr(8), ok);
    for (size_t k = 4; ok && k < lines.size(); ++k) {
        const std::string& line = lines[k];
        std::vector<std::string> w;
        std::string rest;
        if (line == "finished") {
            g.finished = true;
        } else if (line == "restored") {
            g.restored = true;
        } else if (line.rfind("missed ", 0) == 0 && line.size() > 7) {
            g.missed.push_back(unescapeRecordText(line.substr(7), ok));
        } else if (split(line, 8, w, rest) && w[0] == "keep" && (w[1] == "program" || w[1] == "database") &&
                   isNumber(w[2]) && isSha256Text(w[3]) && isNumber(w[4]) && isSha256Text(w[5])) {
            // The eight words are "keep", the kind, size and digest of the previous file, size and
            // digest of the file as left, the backup name and the old name. The path comes last,
            // as the unsplit rest of the line.
            KeptFile f;
            f.kind = w[1] == "program" ? KeptFile::Kind::Program : KeptFile::Kind::Database;
            f.previous = {std::stoull(w[2]), w[3]};
            f.left = {std::stoull(w[4]), w[5]};
            f.backup = unescapeRecordText(w[6], ok);
            if (w[7] != "-") f.oldName = unescapeRecordText(w[7], ok);
            f.path = unescapeRecordText(rest, ok);
            // Both are names of one folder, never paths that lead elsewhere.
            ok = ok && platform::isPlainComponent(f.backup) &&
                 (f.oldName.empty() || platform::isPlainComponent(f.oldName));
            g.files.push_back(f);
        } else {
            ok = false;
        }
        if (!ok) problem = "line " + std::to_string(k + 1) + " is not a kept file";
    }
    if (!ok) {
        if (problem.empty()) problem = "its release name cannot be read";
        return std::nullopt;
    }
    return g;
}

std::string releasesFolder(const std::string& installFolder) {
    // "C:\App" and "C:\App\" both give "C:\App\Nelvo.releases".
    const bool ends = !installFolder.empty() && (installFolder.back() == '\\' || installFolder.back() == '/');
    return installFolder + (ends ? "" : "\\") + kReleasesFolderName;
}

std::vector<Generation> listGenerations(const std::string& installFolder, std::vector<std::string>* unreadable) {
    std::vector<Generation> found;
    const std::string releases = releasesFolder(installFolder);
    if (!platform::folderIdentity(releases)) return found;
    for (const platform::FolderEntry& e : platform::folderEntries(releases)) {
        // Stray files and names that are not plain components are passed over without being
        // reported in `unreadable`.
        if (e.kind != platform::EntryKind::Folder || !platform::isPlainComponent(e.name)) continue;
        const std::string folder = releases + "\\" + e.name;
        std::string problem = "it has no record of its files";
        std::optional<Generation> g;
        // A Failure while reading one record costs only that folder its place in the list; the
        // loop goes on with the others.
        try {
            if (const std::optional<std::string> text = platform::readSmallFile(folder + "\\" + kGenerationRecordName))
                g = parseGeneration(*text, problem);
        } catch (const Failure& f) {
            problem = f.description();
        }
        if (!g) {
            if (unreadable) unreadable->push_back(e.name + " (" + problem + ")");
            continue;
        }
        // The name on disk wins over the one in the record, so a folder renamed by hand is still
        // addressed correctly.
        g->name = e.name;
        g->folder = folder;
        found.push_back(std::move(*g));
    }
    std::sort(found.begin(), found.end(),
              [](const Generation& a, const Generation& b) { return a.sequence < b.sequence; });
    return found;
}

// The whole text is written anew on each call, so a caller changes the Generation in memory first.
// `folder` must be set, as it is not part of the record.
void writeGeneration(const Generation& g) {
    platform::writeFileDurably(g.folder + "\\" + kGenerationRecordName, generationText(g));
}

std::string generationName(const std::string& wanted, const std::vector<std::string>& taken) {
    std::string base;
    for (char c : wanted) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Works byte by byte: a letter of two UTF-8 bytes becomes "--". The 0x80 test keeps a
        // locale from letting such bytes through as letters.
        base += (std::isalnum(u) && u < 0x80) || c == '-' || c == '_' || c == '.' ? c : '-';
    }
    // "." and ".." name no folder of their own; a leading dot hides it on Linux.
    while (!base.empty() && base.front() == '.') base.erase(base.begin());
    if (base.empty()) base = "release";
    // Only ASCII is left here, so the cut cannot split a character. The suffix is added afterwards
    // and may take the name past 80.
    if (base.size() > 80) base.resize(80);
    auto isTaken = [&](const std::string& name) {
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return names::upper(t) == names::upper(name); });
    };
    std::string name = base;
    // With "2.1" and "2.1-2" taken, the result is "2.1-3". Each try starts from `base`, so
    // suffixes do not pile up.
    for (int k = 2; isTaken(name); ++k) name = base + "-" + std::to_string(k);
    return name;
}

std::vector<std::string> pruneGenerations(const std::string& installFolder, int keep) {
    std::vector<std::string> removed;
    std::vector<Generation> all = listGenerations(installFolder);
    // A negative `keep` counts as 0, which removes every generation listed.
    const size_t keepCount = keep < 0 ? 0 : static_cast<size_t>(keep);
    if (all.size() <= keepCount) return removed;
    // With five generations and `keep` 2, k runs from 0 to 2 and the two newest stay. Folders
    // without a readable record are not in the list, so they are neither counted nor removed.
    for (size_t k = 0; k + keepCount < all.size(); ++k) {
        platform::removeFolderTree(all[k].folder);
        removed.push_back(all[k].name);
    }
    return removed;
}

}  // namespace nelvo
