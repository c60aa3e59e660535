// Which Wine prefix holds the product this run updates.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/updater_settings.h"
#include "platform/wine_prefixes.h"

namespace nelvo {

struct ProductPrefix {
    enum class Source {
        Environment,  // $WINEPREFIX
        Settings,     // WinePrefix= of the updater's settings
        Found,        // the only prefix under the home folder that holds the product
        Chosen,       // the user's choice among several (then remembered in the settings)
        Several,      // several hold it and none is chosen yet: `path` is empty
        Default,      // none holds it: ~/.wine, where the product is then reported missing
        System,       // Windows: no prefix, the product is on the system's own drives
    };
    std::filesystem::path path;
    Source source = Source::Default;
    std::vector<platform::WinePrefix> found;  // what the search found, when it ran
    std::string rememberError;                // why a choice could not be remembered, if so

    // One line for the log and --help: the prefix and where it came from.
    std::string describe() const;
};

// Decides without asking (on Windows: Source::System, whatever the environment says): $WINEPREFIX when set; else WinePrefix= of `settings` while that
// prefix still holds the product; else the search of `home` (platform::findProductPrefixes):
// one prefix is used, several wait for a choice, none gives the setting's prefix when there
// is one, else ~/.wine.
ProductPrefix findProductPrefix(const UpdaterSettings& settings, const std::filesystem::path& home);

// The lines that --help adds: the prefix in use (as findProductPrefix() decides it, with the
// home folder) and the settings file.
std::string prefixHelpText(const UpdaterSettings& settings);

// Asks the user which of `found` to update: its index, or none when the user cancelled.
using PrefixQuestion = std::function<std::optional<size_t>(const std::vector<platform::WinePrefix>& found)>;

// Settles the prefix of this run (findProductPrefix(), with the home folder): with several and
// none chosen, asks `ask` and remembers the choice in the settings; without `ask` (silent mode)
// throws UsageError naming them. Makes the result the prefix in force (platform::usePrefix)
// unless $WINEPREFIX gives it. Returns none when the user cancelled the choice.
std::optional<ProductPrefix> settleProductPrefixWith(const UpdaterSettings& settings, const PrefixQuestion& ask);

// Where the product was looked for, for a user told that it was not found: the installation
// folder in the prefix in force and the prefixes searched, one per line.
std::string searchedPlacesText(const ProductPrefix& p);

// The usage error of silent mode when several prefixes hold the product: one line naming them
// and how to choose.
std::string severalPrefixesText(const ProductPrefix& p);

}  // namespace nelvo
