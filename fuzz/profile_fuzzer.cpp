// The private-profile reader over any bytes in "defs.ini": it never fails, and what it
// returns is text of one line, in UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <fstream>

#include "fuzz_support.h"
#include "platform/profile.h"

namespace {

using namespace nelvo;

std::filesystem::path settingsFile;
constexpr const char* kWindowsText = "C:\\windows\\defs.ini";

void requireOneLine(const std::string& text, const char* what) {
    fuzz::require(text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, what);
    fuzz::require(fuzz::validUtf8(text), what);
}

void query(const std::string& section, const std::string& key, const char* codePage) {
    const std::string value = platform::readProfileString(kWindowsText, section, key, "No", codePage);
    requireOneLine(value, "a value is one line of UTF-8");
    const std::vector<std::string> entries = platform::readProfileSection(kWindowsText, section, codePage);
    for (const std::string& entry : entries) requireOneLine(entry, "an entry is one line of UTF-8");
    // A value is found only in a section that has entries.
    if (value != "No") fuzz::require(!entries.empty(), "a value outside any entry of its section");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    settingsFile = fuzz::privatePrefix() / "windows" / "defs.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const char* const kCodePages[] = {"WINDOWS-1255", "UTF-8", "WINDOWS-1252"};
    const char* codePage = input.PickValueInArray(kCodePages);
    const std::string section = input.ConsumeRandomLengthString(32);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    {
        std::ofstream out(settingsFile, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    query(section, key, codePage);
    query("Common", "template", codePage);
    query("company paths", "1", codePage);
    fuzz::require(fuzz::validUtf8(platform::decodeCodePage(bytes, codePage)), "decoded text is UTF-8");
    return 0;
}
