#include "frontend/updater_settings.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/user_files.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool startsWithNoCase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Section name of a "[name]" line, lower-cased; empty for any other line.
std::string sectionOf(const std::string& line) {
    const std::string t = trimmed(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {};
    return lowerAscii(trimmed(t.substr(1, t.size() - 2)));
}

bool isKeyLine(const std::string& line, std::string_view key) {
    const size_t eq = line.find('=');
    return eq != std::string::npos && lowerAscii(trimmed(line.substr(0, eq))) == key;
}

}  // namespace

fs::path homeFolder() { return platform::userHomeFolder(); }

fs::path UpdaterSettings::configPath() {
    std::string explicitPath = envText("NELVO_CONFIG");
    if (!explicitPath.empty()) return explicitPath;
    return platform::defaultSettingsFile();
}

UpdaterSettings UpdaterSettings::load() {
    UpdaterSettings s;
    const fs::path path = configPath();
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
        try {
            const std::string file = platform::toWindows(fs::absolute(path));
            s.invoicesPassword = platform::readProfileString(file, "Nelvo", "InvoicesPassword", "", "UTF-8");
            s.downloadHost = trimmed(platform::readProfileString(file, "Nelvo", "DownloadHost", "", "UTF-8"));
            std::string cp = trimmed(platform::readProfileString(file, "Nelvo", "CodePage", "", "UTF-8"));
            if (!cp.empty()) s.codePage = cp;
            s.winePrefix = trimmed(platform::readProfileString(file, "Nelvo", "WinePrefix", "", "UTF-8"));
            s.updatePublicKey = trimmed(platform::readProfileString(file, "Nelvo", "UpdatePublicKey", "", "UTF-8"));
            s.accessDriver = trimmed(platform::readProfileString(file, "Nelvo", "AccessDriver", "", "UTF-8"));
            // Anything but a plain number keeps the default: a typing slip must not remove backups.
            const std::string keep = trimmed(platform::readProfileString(file, "Nelvo", "KeepUpdates", "", "UTF-8"));
            if (!keep.empty() && keep.size() <= 2 && keep.find_first_not_of("0123456789") == std::string::npos)
                s.keepUpdates = std::stoi(keep);
        } catch (const Failure&) {
            // An unreadable settings file counts as a missing one: the defaults apply.
        }
    }
    std::string env = envText("NELVO_INVOICES_PASSWORD");
    if (!env.empty()) s.invoicesPassword = env;
    return s;
}

std::string UpdaterSettings::downloadUrl() const {
    std::string host = trimmed(downloadHost);
    if (host.empty()) return {};
    if (startsWithNoCase(host, "http://") || startsWithNoCase(host, "https://")) {
        const size_t hostStart = host.find("://") + 3;
        const size_t slash = host.find('/', hostStart);
        if (slash == std::string::npos) return host + "/download.html";
        // A bare "/" names no page either.
        if (host.find_first_not_of('/', slash) == std::string::npos) return host.substr(0, slash) + "/download.html";
        return host;
    }
    while (!host.empty() && host.back() == '/') host.pop_back();
    return "https://" + host + "/download.html";
}

bool UpdaterSettings::rememberWinePrefix(const fs::path& prefix, std::string& error) {
    return rememberSetting("WinePrefix", prefix.string(), false, error);
}

bool UpdaterSettings::rememberInvoicesPassword(const std::string& password, std::string& error) {
    // A value read back from an INI line ends at its line end and loses its outer blanks.
    if (password.find_first_of("\r\n") != std::string::npos || trimmed(password) != password) {
        error = "the password holds a line break or begins or ends with a blank, which the settings file cannot keep";
        return false;
    }
    return rememberSetting("InvoicesPassword", password, true, error);
}

bool UpdaterSettings::rememberSetting(const std::string& key, const std::string& value, bool secret,
                                      std::string& error) {
    fs::path path = configPath();
    std::error_code linkEc;
    // A settings file kept elsewhere through a link stays there.
    if (fs::is_symlink(path, linkEc)) path = fs::weakly_canonical(path, linkEc);
    std::vector<std::string> lines;
    {
        std::ifstream in(path, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    const std::string entry = key + "=" + value;
    const std::string lowerKey = lowerAscii(key);
    // The entry goes after the last non-empty line of [Nelvo], or replaces the one there.
    bool inNelvo = false, done = false;
    size_t insertAt = std::string::npos;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string section = sectionOf(lines[i]);
        if (!section.empty()) {
            inNelvo = section == "nelvo";
            if (inNelvo) insertAt = i + 1;
            continue;
        }
        if (!inNelvo) continue;
        if (isKeyLine(lines[i], lowerKey)) {
            lines[i] = entry;
            done = true;
        } else if (!trimmed(lines[i]).empty()) {
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (insertAt == std::string::npos) {
            if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
            lines.emplace_back("[Nelvo]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        }
    }

    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // The new file takes the old one's permissions: a secret may be read by its owner alone,
    // from the moment it is written.
    if (secret && fs::exists(path, ec))
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return platform::replaceWholeFile(path, text, error);
}

EngineSettings UpdaterSettings::engineSettings() const {
    EngineSettings e;
    e.invoicesPassword = invoicesPassword;
    e.codePage = codePage;
    e.updatePublicKey = updatePublicKey;
    e.accessDriver = accessDriver;
    e.settingsFile = configPath().string();
    e.keepUpdates = keepUpdates;
    return e;
}

}  // namespace nelvo
