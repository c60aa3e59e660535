// The update manifest reader over any bytes: it accepts or refuses with a ManifestError, never
// anything else, and what it accepts reads back the same from its own formatting.
#include <string>

#include "engine/update_manifest.h"
#include "fuzz_support.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nelvo;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    UpdateManifest m;
    try {
        m = parseManifest(bytes);
    } catch (const ManifestError& e) {
        fuzz::require(e.line() >= 0, "a refusal names a line or the whole text");
        return 0;
    }
    fuzz::require(validReleaseTime(m.release), "an accepted release is a valid time");
    for (size_t i = 0; i < m.files.size(); ++i) {
        const ManifestFile& f = m.files[i];
        fuzz::require(platform::isPlainComponent(f.name), "an accepted name is one plain component");
        fuzz::require(fuzz::validUtf8(f.name), "an accepted name is UTF-8");
        fuzz::require(f.sha256.size() == 64, "an accepted SHA-256 has 64 digits");
        fuzz::require(m.find(f.name) == &f, "a name is found as itself, and listed once");
    }
    const std::string again = formatManifest(m);
    fuzz::require(again == bytes || again == bytes + "\n", "what is accepted is what the vendor's tool writes");
    fuzz::require(parseManifest(again) == m, "the formatted manifest reads back the same");
    return 0;
}
