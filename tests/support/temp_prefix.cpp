#include "temp_prefix.h"
#include "temp_prefix_detail.h"

#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace nelvo::test {

namespace fs = std::filesystem;

TempPrefix::TempPrefix() {
    std::string pattern = (fs::temp_directory_path() / "nelvo-prefix-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "drive_c" / "windows");
    if (const char* p = getenv("WINEPREFIX")) {
        previous_ = p;
        hadPrevious_ = true;
    }
    setenv("WINEPREFIX", root_.c_str(), 1);
}

TempPrefix::~TempPrefix() {
    if (hadPrevious_)
        setenv("WINEPREFIX", previous_.c_str(), 1);
    else
        unsetenv("WINEPREFIX");
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

std::string textOf(const fs::path& path) { return path.string(); }

fs::path pathPart(const std::string& utf8) { return utf8; }

}  // namespace nelvo::test
