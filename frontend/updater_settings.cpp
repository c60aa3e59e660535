#include "frontend/updater_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/failure.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path homeFolder() {
    std::string home = envText("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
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

}  // namespace

fs::path UpdaterSettings::configPath() {
    std::string explicitPath = envText("NELVO_CONFIG");
    if (!explicitPath.empty()) return explicitPath;
    fs::path xdg = envText("XDG_CONFIG_HOME");
    // The XDG rules say a relative value is to be ignored.
    if (!xdg.empty() && xdg.is_absolute()) return xdg / "nelvo" / "nelvo.ini";
    return homeFolder() / ".config" / "nelvo" / "nelvo.ini";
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
            s.updatePublicKey = trimmed(platform::readProfileString(file, "Nelvo", "UpdatePublicKey", "", "UTF-8"));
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
        if (host.find_first_not_of('/', slash) == std::string::npos)
            return host.substr(0, slash) + "/download.html";
        return host;
    }
    while (!host.empty() && host.back() == '/') host.pop_back();
    return "https://" + host + "/download.html";
}

EngineSettings UpdaterSettings::engineSettings() const {
    EngineSettings e;
    e.invoicesPassword = invoicesPassword;
    e.codePage = codePage;
    e.updatePublicKey = updatePublicKey;
    return e;
}

}  // namespace nelvo
