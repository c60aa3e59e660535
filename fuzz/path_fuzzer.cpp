// The path layer over any text: components never hold a separator, a plain name stays one
// component, upper-casing is stable, Windows text on drive C never leads out of the drive's
// folder, and a native path inside the prefix comes back from its Windows text.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "platform/failure.h"
#include "platform/paths.h"

namespace {

using namespace nelvo;
namespace fs = std::filesystem;

fs::path driveC;

bool hasDriveLetter(std::string_view t) {
    return t.size() >= 2 && t[1] == ':' && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
}

bool inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *r != *q) return false;
    return true;
}

void checkSplit(const std::string& text) {
    for (const std::string& part : platform::splitWindowsPath(text)) {
        fuzz::require(!part.empty(), "an empty component");
        fuzz::require(part.find_first_of("\\/") == std::string::npos, "a component holds a separator");
    }
    if (platform::isPlainComponent(text)) {
        const std::vector<std::string> parts = platform::splitWindowsPath("C:\\folder\\" + text);
        fuzz::require(parts.size() == 3 && parts[2] == text, "a plain name is not one component");
        fuzz::require(text != "." && text != "..", "a dot name is plain");
    }
}

void checkUpperCase(const std::string& text) {
    const std::string once = platform::upperCase(text);
    fuzz::require(platform::upperCase(once) == once, "upper-casing is not stable");
    fuzz::require(fuzz::validUtf8(text) == fuzz::validUtf8(once), "upper-casing changes whether text is UTF-8");
    for (size_t i = 0; i < text.size() && i < once.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) break;
        const char want = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        fuzz::require(once[i] == want, "an ASCII letter is not upper-cased");
    }
}

void checkToNative(const std::string& text) {
    // Drive Z is the whole file system; the lookup is not to wander through it.
    if (hasDriveLetter(text) && (text[0] != 'c' && text[0] != 'C')) return;
    fs::path native;
    try {
        native = platform::toNative(text);
    } catch (const Failure&) {
        return;
    }
    fuzz::require(inside(driveC, native), "Windows text on drive C leads out of its folder");
    for (const fs::path& part : native) fuzz::require(part != "." && part != "..", "a dot component is left in");
}

void checkToWindows(const std::string& text) {
    if (text.find('\0') != std::string::npos) return;
    const fs::path native = driveC / fs::path(text).relative_path();
    std::string windows;
    try {
        windows = platform::toWindows(native);
    } catch (const Failure&) {
        return;
    }
    fuzz::require(hasDriveLetter(windows) && windows.size() >= 3 && windows[2] == '\\', "no drive in Windows text");
    fuzz::require(windows.find('/') == std::string::npos, "a slash in Windows text");
    // Names that Windows text can carry come back to the same file.
    bool plain = true;
    for (const fs::path& part : fs::path(text).relative_path())
        plain = plain && platform::isPlainComponent(part.string());
    if (!plain) return;
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(native, ec);
    if (ec) return;  // a name too long for this file system
    const fs::path back = platform::toNative(windows);
    fuzz::require(platform::upperCase(back.string()) == platform::upperCase(canonical.string()),
                  "Windows text does not lead back to its native path");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    driveC = fs::canonical(fuzz::privatePrefix());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 400) return 0;  // longer text finds nothing new and only costs lookups
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkSplit(text);
    checkUpperCase(text);
    checkToNative(text);
    checkToWindows(text);
    return 0;
}
