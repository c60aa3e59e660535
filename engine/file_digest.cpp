#include "engine/file_digest.h"

#include <sodium.h>

#include <array>
#include <fstream>

#include "platform/failure.h"
#include "platform/paths.h"

namespace nelvo {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

void ensureSodium() {
    if (sodium_init() < 0) throw Failure(err::DeviceIo, "The cryptography library could not be started.");
}

FileDigest digestStream(std::istream& in, const std::string& shownPath) {
    ensureSodium();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<char, 1 << 16> buffer;
    FileDigest digest;
    while (in) {
        in.read(buffer.data(), buffer.size());
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(got));
        digest.size += static_cast<std::uint64_t>(got);
    }
    if (in.bad()) throw Failure(err::DeviceIo, "Could not read '" + shownPath + "' to the end.");
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    digest.sha256 = hex(out, sizeof out);
    return digest;
}

}  // namespace

FileDigest digestFile(const std::string& path) {
    std::ifstream in(platform::toNative(path), std::ios::binary);
    if (!in) throw Failure(err::FileNotFound, "Could not read '" + path + "'.");
    return digestStream(in, path);
}

FileDigest digestNativeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(err::FileNotFound, "Could not read '" + path.string() + "'.");
    return digestStream(in, path.string());
}

std::string sha256Hex(const std::string& bytes) {
    ensureSodium();
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex(out, sizeof out);
}

}  // namespace nelvo
