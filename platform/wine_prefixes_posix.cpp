#include "platform/wine_prefixes.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/detail.h"

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {

// `root` followed by `names`, each matched without regard to letter case; empty when one is missing.
fs::path lookUp(fs::path root, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string found;
        if (!detail::findEntry(root, name, found)) return {};
        root /= found;
    }
    return root;
}

bool isFile(const fs::path& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entries of `folder` in byte order; none when it cannot be listed.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string trimmed(std::string s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The "prefix" under the top-level "game" key of a Lutris game file. Lutris writes these files
// itself in a plain block layout, so a line-by-line reading is enough.
fs::path lutrisPrefix(const fs::path& file, const fs::path& home) {
    std::ifstream in(file);
    std::string line;
    bool inGame = false;
    while (std::getline(in, line)) {
        if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
        if (line[0] != ' ' && line[0] != '\t') {
            inGame = trimmed(line) == "game:";
            continue;
        }
        const std::string t = trimmed(line);
        if (!inGame || t.rfind("prefix:", 0) != 0) continue;
        std::string value = trimmed(t.substr(7));
        if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.empty()) return {};
        if (value == "~") return home;
        if (value.rfind("~/", 0) == 0) return home / value.substr(2);
        return value;
    }
    return {};
}

}  // namespace

bool holdsProduct(const fs::path& prefix) {
    const fs::path c = detail::driveRootIn(prefix, 'c');
    if (c.empty()) return false;
    return isFile(lookUp(c, {"windows", "defs.ini"})) && isFile(lookUp(c, {"Program Files", "VORTELAN", "inv.exe"}));
}

std::vector<WinePrefix> findProductPrefixes(const fs::path& home) {
    std::vector<WinePrefix> candidates;
    auto eachIn = [&](const fs::path& folder, const char* kind) {
        for (const fs::path& p : entries(folder)) candidates.push_back({p, kind});
    };
    candidates.push_back({home / ".wine", "Wine"});
    eachIn(home / ".local/share/wineprefixes", "winetricks");
    eachIn(home / ".local/share/bottles/bottles", "Bottles");
    eachIn(home / ".var/app/com.usebottles.bottles/data/bottles/bottles", "Bottles Flatpak");
    eachIn(home / "Games", "Lutris");
    for (const char* games : {".config/lutris/games", ".local/share/lutris/games"}) {
        for (const fs::path& file : entries(home / games)) {
            if (file.extension() != ".yml") continue;
            fs::path p = lutrisPrefix(file, home);
            if (!p.empty() && p.is_absolute()) candidates.push_back({p, "Lutris"});
        }
    }
    eachIn(home / ".PlayOnLinux/wineprefix", "PlayOnLinux");

    std::vector<WinePrefix> found;
    std::set<fs::path> seen;
    for (WinePrefix& c : candidates) {
        if (!holdsProduct(c.path)) continue;
        std::error_code ec;
        fs::path canonical = fs::canonical(c.path, ec);
        if (ec) continue;
        if (!seen.insert(canonical).second) continue;
        found.push_back(std::move(c));
    }
    return found;
}

}  // namespace nelvo::platform
