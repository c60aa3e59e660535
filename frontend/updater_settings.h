// The updater's own settings: section [Nelvo] of nelvo.ini, and the environment.
#pragma once

#include <filesystem>
#include <string>

#include "engine/engine.h"

namespace nelvo {

// The user's home folder (platform::userHomeFolder).
std::filesystem::path homeFolder();

struct UpdaterSettings {
    std::string invoicesPassword;             // InvoicesPassword; never shown, logged or printed
    std::string downloadHost;                 // DownloadHost; host[:port], or a full http(s) address
    std::string codePage = kDefaultCodePage;  // CodePage: the ANSI code page of defs.ini (an iconv name)
    std::string winePrefix;                   // WinePrefix: the prefix that holds the product; $WINEPREFIX wins
    std::string updatePublicKey;              // UpdatePublicKey: Ed25519 keys, base64, comma-separated
    std::string accessDriver;  // AccessDriver: the ODBC driver for Access files; empty: the first installed
    int keepUpdates = 2;       // KeepUpdates: how many updates' kept files stay (0-99); else 2

    // Reads configPath() (a missing file gives the defaults). NELVO_INVOICES_PASSWORD, when set
    // and not empty, overrides InvoicesPassword. The file itself is read as UTF-8.
    static UpdaterSettings load();

    // $NELVO_CONFIG when set and not empty; otherwise platform::defaultSettingsFile():
    // $XDG_CONFIG_HOME/nelvo/nelvo.ini when XDG_CONFIG_HOME is an absolute path, otherwise
    // $HOME/.config/nelvo/nelvo.ini (Windows: %APPDATA%\Nelvo\nelvo.ini).
    static std::filesystem::path configPath();

    // The download page: "https://" + host + "/download.html". A host that starts with
    // "http://" or "https://" (any case) is taken with its scheme, and "/download.html" is
    // added only when it names no path. An empty host gives "" (no page is opened).
    std::string downloadUrl() const;

    // Sets WinePrefix=`prefix` in section [Nelvo] of configPath(), keeping every other line of
    // the file and its permissions; makes the file and its folder when missing. The file is
    // replaced whole (written beside it, then renamed), so a failure leaves it as it was.
    // Returns false, with the reason in `error`, when it cannot be written.
    static bool rememberWinePrefix(const std::filesystem::path& prefix, std::string& error);

    // Sets InvoicesPassword=`password` in section [Nelvo] of configPath() in the same way; the
    // file is left readable by its owner only. Returns false, with the reason in `error`, when
    // it cannot be written or the password cannot be kept on one INI line.
    static bool rememberInvoicesPassword(const std::string& password, std::string& error);

    // What the engine needs of these settings.
    EngineSettings engineSettings() const;

private:
    static bool rememberSetting(const std::string& key, const std::string& value, bool secret, std::string& error);
};

}  // namespace nelvo
