// The Wine prefixes of a home folder that hold the product. Wine front ends keep each program
// in a prefix of its own, so a program started from the desktop menu, without $WINEPREFIX,
// cannot assume ~/.wine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nelvo::platform {

struct WinePrefix {
    std::filesystem::path path;  // the prefix folder, as reached from the home folder
    std::string kind;  // who keeps it: "Wine", "winetricks", "Bottles", "Bottles Flatpak", "Lutris", "PlayOnLinux"
};

// True when drive C of `prefix` holds the product: "C:\windows\defs.ini" and
// "C:\Program Files\VORTELAN\inv.exe" as ordinary files (through links), letters in any case.
bool holdsProduct(const std::filesystem::path& prefix);

// The prefixes under `home` that hold the product, in this order: ~/.wine; winetricks'
// ~/.local/share/wineprefixes/*; Bottles' ~/.local/share/bottles/bottles/* and its Flatpak
// folder ~/.var/app/com.usebottles.bottles/data/bottles/bottles/*; Lutris' ~/Games/* and the
// "prefix" of each game in ~/.config/lutris/games/*.yml and ~/.local/share/lutris/games/*.yml;
// PlayOnLinux's ~/.PlayOnLinux/wineprefix/*. Names within a folder are in byte order. A prefix
// reached in two ways (a link, a Lutris game in ~/Games) is listed once, the first time.
std::vector<WinePrefix> findProductPrefixes(const std::filesystem::path& home);

}  // namespace nelvo::platform
