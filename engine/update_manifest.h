// The manifest of a signed update: which files the vendor delivers, with their size and
// SHA-256, and when the release was made. The vendor signs the manifest's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvo {

// The two files a signed update carries in its folder.
inline constexpr const char* kManifestName = "nelvo-update.manifest";
inline constexpr const char* kSignatureName = "nelvo-update.manifest.sig";

struct ManifestFile {
    std::string name;  // a plain file name, as the manifest spells it
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex, 64 characters
    bool operator==(const ManifestFile&) const = default;
};

struct UpdateManifest {
    std::string release;              // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::vector<ManifestFile> files;  // in the manifest's order; no name twice (letter case aside)
    bool operator==(const UpdateManifest&) const = default;

    // The entry whose name matches `name` without regard to letter case, or null.
    const ManifestFile* find(std::string_view name) const;
};

// Why a manifest's bytes are no manifest: the 1-based line (0: the whole text) and the reason.
class ManifestError : public std::runtime_error {
public:
    ManifestError(int line, const std::string& reason);
    int line() const { return line_; }

private:
    int line_;
};

// The largest manifest read: far beyond any real update, small enough to hold in memory.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// Reads the bytes of a manifest: "nelvo-update 1", "release TIME", then "file NAME SIZE SHA256"
// lines, separated by LF (a last LF is optional). Throws ManifestError for anything else,
// including CR, empty lines, a name that is not one plain file name and a name listed twice.
UpdateManifest parseManifest(std::string_view bytes);

// The bytes of `manifest` as parseManifest reads them back, LF-terminated.
std::string formatManifest(const UpdateManifest& manifest);

// True for a UTC time written exactly as "YYYY-MM-DDTHH:MM:SSZ" that names a real moment.
// Such texts order as their moments do.
bool validReleaseTime(std::string_view text);

// The manifest's bytes in `updateFolder` (Windows text), or nullopt when the folder holds
// none. Throws Failure when it is there but cannot be read, or is larger than kMaxManifestBytes.
std::optional<std::string> readManifestBytes(const std::string& updateFolder);

// The bytes of the update's own small file at `path` (Windows text), or nullopt when no
// ordinary file is there. Throws Failure when it cannot be read, or when it is larger than
// `limit`: then the description is the path followed by `tooLarge`.
std::optional<std::string> readUpdateFile(const std::string& path, std::size_t limit, std::string_view tooLarge);

// What identifies an update by its content: the SHA-256 of its manifest's bytes, lower-case hex.
std::string manifestId(std::string_view manifestBytes);

}  // namespace nelvo
