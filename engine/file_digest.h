// The content of a file as an update identifies it: its size and SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace nelvo {

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex, 64 characters
    bool operator==(const FileDigest&) const = default;
};

// Reads the file at `path` (Windows text) in a stream and returns its size and SHA-256.
// Throws Failure naming the file when it cannot be read. Memory does not grow with the file.
FileDigest digestFile(const std::string& path);

// The same for a native path (tools that work outside a prefix).
FileDigest digestNativeFile(const std::filesystem::path& path);

// SHA-256 of `bytes`, lower-case hex.
std::string sha256Hex(const std::string& bytes);

}  // namespace nelvo
