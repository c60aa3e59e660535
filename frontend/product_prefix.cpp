#include "frontend/product_prefix.h"

#include <cstdlib>

#include "engine/product.h"
#include "frontend/command_line.h"
#include "platform/paths.h"

namespace nelvo {

namespace fs = std::filesystem;

std::string ProductPrefix::describe() const {
    switch (source) {
    case Source::Environment:
        return path.string() + " (from WINEPREFIX)";
    case Source::Settings:
        return path.string() + " (WinePrefix in " + UpdaterSettings::configPath().string() + ")";
    case Source::Found:
        return path.string() + " (" + found.front().kind + ", the only prefix that holds the product)";
    case Source::Chosen:
        return path.string() + " (chosen by the user among " + std::to_string(found.size()) + ")";
    case Source::Several: {
        std::string t = "not chosen yet; the product is in";
        for (const platform::WinePrefix& p : found) t += " " + p.path.string() + " (" + p.kind + ")";
        return t;
    }
    case Source::Default:
        break;
    case Source::System:
        return "none (Windows: the product is on the system's own drives)";
    }
    return path.string() + " (no prefix holds the product)";
}

ProductPrefix findProductPrefix(const UpdaterSettings& settings, const fs::path& home) {
    ProductPrefix p;
#ifdef _WIN32
    // Under Wine the environment still names the prefix; a Windows program has no use for it.
    (void)settings;
    (void)home;
    p.source = ProductPrefix::Source::System;
#else
    if (const char* env = std::getenv("WINEPREFIX"); env && *env) {
        std::error_code ec;
        p.path = fs::absolute(env, ec);
        p.source = ProductPrefix::Source::Environment;
        return p;
    }
    // A remembered prefix that no longer holds the product (a bottle deleted, the product moved)
    // must not hide the one that does.
    fs::path remembered = settings.winePrefix;
    if (!remembered.empty() && remembered.is_relative()) remembered = home / remembered;
    if (!remembered.empty() && platform::holdsProduct(remembered)) {
        p.path = remembered;
        p.source = ProductPrefix::Source::Settings;
        return p;
    }
    p.found = platform::findProductPrefixes(home);
    if (p.found.size() == 1) {
        p.path = p.found.front().path;
        p.source = ProductPrefix::Source::Found;
    } else if (p.found.size() > 1) {
        p.source = ProductPrefix::Source::Several;
    } else if (!remembered.empty()) {
        p.path = remembered;
        p.source = ProductPrefix::Source::Settings;
    } else {
        p.path = home / ".wine";
    }
#endif
    return p;
}

std::string prefixHelpText(const UpdaterSettings& settings) {
    return "\nWine prefix: " + findProductPrefix(settings, homeFolder()).describe() +
           "\nSettings file: " + UpdaterSettings::configPath().string() + "\n";
}

std::string searchedPlacesText(const ProductPrefix& p) {
    std::string text;
    try {
        text = platform::toNative(kInstallFolder).string();
    } catch (const std::exception&) {
        text = kInstallFolder;
    }
    text += "\n" + p.describe();
    if (p.source == ProductPrefix::Source::Default)
        text += "\n" + homeFolder().string() + " (every Wine prefix and bottle under it)";
    return text;
}

std::string severalPrefixesText(const ProductPrefix& p) {
    std::string t = "the product is installed in " + std::to_string(p.found.size()) + " Wine prefixes:";
    for (const platform::WinePrefix& w : p.found) t += " '" + w.path.string() + "' (" + w.kind + ")";
    t += "; name one in WINEPREFIX, or as WinePrefix= in section [Nelvo] of " + UpdaterSettings::configPath().string();
    return t;
}

std::optional<ProductPrefix> settleProductPrefixWith(const UpdaterSettings& settings, const PrefixQuestion& ask) {
    ProductPrefix p = findProductPrefix(settings, homeFolder());
    if (p.source == ProductPrefix::Source::Several) {
        if (!ask) throw UsageError(severalPrefixesText(p));
        const std::optional<size_t> chosen = ask(p.found);
        if (!chosen) return std::nullopt;
        p.path = p.found[*chosen].path;
        p.source = ProductPrefix::Source::Chosen;
        UpdaterSettings::rememberWinePrefix(p.path, p.rememberError);
    }
    if (p.source != ProductPrefix::Source::Environment && p.source != ProductPrefix::Source::System)
        platform::usePrefix(p.path);
    return p;
}

}  // namespace nelvo
