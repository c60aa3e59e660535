// TempPrefix on Windows: the drives of a test in a fresh temporary folder, named in
// NELVO_TEST_DRIVES, which the platform of a build made for testing obeys ("C:\a" is
// <folder>\drive_c\a), as WINEPREFIX serves the tests on Linux.
#include <windows.h>

#include <cctype>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "temp_prefix.h"
#include "temp_prefix_detail.h"

namespace nelvo::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDrives = "NELVO_TEST_DRIVES";

std::string utf8(const fs::path& p) { return platform::utf8Of(p); }

}  // namespace

TempPrefix::TempPrefix() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        root_ = fs::temp_directory_path() / ("nelvo-prefix-" + std::to_string(random()));
        if (fs::create_directory(root_, ec)) break;
        if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    }
    fs::create_directories(root_ / "drive_c" / "windows");
    if (const char* p = getenv(kDrives)) {
        previous_ = p;
        hadPrevious_ = true;
    }
    _putenv_s(kDrives, utf8(root_).c_str());
}

TempPrefix::~TempPrefix() {
    _putenv_s(kDrives, hadPrevious_ ? previous_.c_str() : "");
    std::error_code ec;
    // Tests may leave read-only files behind; take the attribute away so that they can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_, ec);
}

std::string textOf(const fs::path& path) { return utf8(path); }

fs::path pathPart(const std::string& utf8) { return platform::pathFromUtf8(utf8); }

}  // namespace nelvo::test
