// Finding the Wine prefixes of a home folder that hold the product.
#include "platform/wine_prefixes.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;

// One step that shapes a temporary folder ("home" is the home folder, "out" lies outside it):
//   P path        a prefix holding the product, spelled as Wine and the product spell it
//   p path        the same, spelled in other letter cases
//   D path        a prefix with "defs.ini" but no "inv.exe"
//   L path target a symbolic link (target relative to the temporary folder, or as given)
//   F path text   a file (a "|" in text is a line break)
// A "+" in a path stands for a space.
struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> expected;  // "path (kind)", paths relative to the temporary folder
};

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void apply(const fs::path& root, const std::string& step) {
    std::istringstream in(step);
    std::string op, path, rest;
    in >> op >> path;
    // Steps without a third part, such as "P home/.wine", leave rest empty.
    std::getline(in >> std::ws, rest);
    for (char& c : path)
        if (c == '+') c = ' ';
    const fs::path at = root / path;
    if (op == "P" || op == "p" || op == "D") {
        // "p" changes the letter case of names below drive_c, so on a case-sensitive file system a
        // lookup of the usual spelling alone would miss them.
        const bool odd = op == "p";
        write(at / "drive_c" / (odd ? "WINDOWS/DEFS.INI" : "windows/defs.ini"), "[Common]\n");
        if (op != "D")
            write(at / "drive_c" / (odd ? "program files/vortelan/INV.EXE" : "Program Files/VORTELAN/inv.exe"), "MZ");
    } else if (op == "L") {
        // A link may be the first thing made in its folder, and create_symlink does not make the
        // folders above it.
        fs::create_directories(at.parent_path());
        // A relative target is joined to root first, because the system would otherwise resolve it
        // from the link's own folder. The target need not exist, which is how the broken links are
        // made.
        fs::create_symlink(rest[0] == '/' ? fs::path(rest) : root / rest, at);
    } else if (op == "F") {
        // Line breaks go in before "@" is replaced, so this loop cannot alter the temporary
        // folder's own name.
        for (char& c : rest)
            if (c == '|') c = '\n';
        std::string text = rest;
        // "@" stands for the temporary folder inside a file's text.
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
            text.replace(at, 1, root.string());
        write(root / path, text);
    } else {
        FAIL() << "unknown step " << step;
    }
}

class WinePrefixesTest : public ::testing::TestWithParam<Case> {};

TEST_P(WinePrefixesTest, FindsEachPrefixOnce) {
    const Case& c = GetParam();
    // mkdtemp fills in the six X characters in place, so the string must be writable, and
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "nelvo-prefixes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "home");
    for (const std::string& step : c.steps) apply(root, step);

    std::vector<std::string> got;
    // The comparison below covers order and repeats as well as content, so a prefix reached by two
    // routes fails the case if it is listed twice. lexically_relative works on the text of the
    // path and follows no link: a linked bottle is expected under its link, not its target.
    for (const WinePrefix& p : findProductPrefixes(root / "home"))
        got.push_back(p.path.lexically_relative(root).string() + " (" + p.kind + ")");
    EXPECT_EQ(got, c.expected);
    // EXPECT_EQ does not leave the test, so the folder is removed after a mismatch too. remove_all
    // deletes a link itself, not what it points at.
    fs::remove_all(root);
}

const std::string kBottles = "home/.local/share/bottles/bottles/";
const std::string kFlatpak = "home/.var/app/com.usebottles.bottles/data/bottles/bottles/";
const std::string kPol = "home/.PlayOnLinux/wineprefix/";
const std::string kTricks = "home/.local/share/wineprefixes/";

// The expected lists fix the order: Wine, winetricks, Bottles, Bottles Flatpak, Lutris,
// PlayOnLinux, and by name within a kind, so "z" made before "y" is still listed after it. Where
// two routes lead to one prefix, it is listed once, as with .wine linked to a bottle.
INSTANTIATE_TEST_SUITE_P(
    HomeFolders, WinePrefixesTest,
    ::testing::Values(
        Case{"EmptyHome", {}, {}}, Case{"DotWine", {"P home/.wine"}, {"home/.wine (Wine)"}},
        Case{"DotWineWithoutTheProduct", {"D home/.wine", "D " + kBottles + "Other"}, {}},
        Case{"OneBottle", {"D home/.wine", "P " + kBottles + "Office"}, {kBottles + "Office (Bottles)"}},
        Case{"BottlesFlatpak", {"P " + kFlatpak + "Office"}, {kFlatpak + "Office (Bottles Flatpak)"}},
        Case{"PlayOnLinux", {"P " + kPol + "Invoices"}, {kPol + "Invoices (PlayOnLinux)"}},
        Case{"Winetricks", {"P " + kTricks + "inv"}, {kTricks + "inv (winetricks)"}},
        Case{"LutrisGamesFolder", {"P home/Games/invoices"}, {"home/Games/invoices (Lutris)"}},
        Case{"OtherLetterCases", {"p " + kBottles + "Office"}, {kBottles + "Office (Bottles)"}},
        Case{"SeveralOfEachKindInOrder",
             {"P " + kPol + "b", "P " + kPol + "a", "P home/Games/g", "P " + kFlatpak + "f", "P " + kBottles + "z",
              "P " + kBottles + "y", "D " + kBottles + "x", "P " + kTricks + "t", "P home/.wine"},
             {"home/.wine (Wine)", kTricks + "t (winetricks)", kBottles + "y (Bottles)", kBottles + "z (Bottles)",
              kFlatpak + "f (Bottles Flatpak)", "home/Games/g (Lutris)", kPol + "a (PlayOnLinux)",
              kPol + "b (PlayOnLinux)"}},
        Case{"LutrisGameFilePrefixOutside",
             {"P out/lutris/inv",
              "F home/.config/lutris/games/inv-1.yml game:|  exe: x.exe|  prefix: @/out/lutris/inv|"
              "system:|  prefix: /nowhere|"},
             {"out/lutris/inv (Lutris)"}},
        Case{"LutrisGameFileQuotedAndInHome",
             {"P home/wine/inv", "F home/.local/share/lutris/games/a.yml game:|  prefix: '~/wine/inv'|",
              "F home/.config/lutris/games/b.yml name: x|prefix: @/out/not-under-game|"},
             {"home/wine/inv (Lutris)"}},
        Case{"LutrisGameFileNamingGamesFolderListedOnce",
             {"P home/Games/inv", "F home/.config/lutris/games/inv.yml game:|  prefix: @/home/Games/inv|"},
             {"home/Games/inv (Lutris)"}},
        Case{"DotWineLinkedToABottleListedOnce",
             {"P " + kBottles + "Office", "L home/.wine " + kBottles + "Office"},
             {"home/.wine (Wine)"}},
        Case{"BottleLinkedFromOutside",
             {"P out/bottle", "L " + kBottles + "Office out/bottle"},
             {kBottles + "Office (Bottles)"}},
        Case{"BrokenLinks",
             {"L " + kBottles + "Gone out/missing", "D " + kPol + "a",
              "L " + kPol + "a/drive_c/Program+Files/VORTELAN/inv.exe out/missing", "P home/Games/b",
              "L home/Games/c out/missing"},
             {"home/Games/b (Lutris)"}},
        Case{"InvExeAFolder",
             {"D " + kBottles + "a", "F " + kBottles + "a/drive_c/Program+Files/VORTELAN/inv.exe/x y"},
             {}},
        Case{"DriveCThroughDosdevices",
             {"P out/c", "L " + kBottles + "a/dosdevices/c: out/c/drive_c"},
             {kBottles + "a (Bottles)"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(WinePrefixes, HoldsProductNeedsBothFiles) {
    std::string pattern = (fs::temp_directory_path() / "nelvo-prefixes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    EXPECT_FALSE(holdsProduct(root / "none"));
    write(root / "p/drive_c/Program Files/VORTELAN/inv.exe", "MZ");
    EXPECT_FALSE(holdsProduct(root / "p"));
    // An empty file in yet another letter case is enough: the name counts here, not the content.
    // The checks go from no folder to one file to both.
    write(root / "p/drive_c/Windows/Defs.ini", "");
    EXPECT_TRUE(holdsProduct(root / "p"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace nelvo::platform
