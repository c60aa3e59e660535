/*
 * Turns the content of a file, or a byte string, into a SHA-256 in hex. Both file functions open
 * the file in binary mode and hand the stream to one shared loop, which hashes and counts the same
 * bytes in a single pass, so size and digest describe one reading. The crypto library is checked
 * for readiness before hashing starts.
 */
#include "engine/file_digest.h"

#include <array>
#include <fstream>

#include "engine/crypto.h"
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
    if (!crypto::ready()) throw Failure(err::DeviceIo, "The cryptography library could not be started.");
}

FileDigest digestStream(std::istream& in, const std::string& shownPath) {
    ensureSodium();
    crypto::Sha256Stream state;
    std::array<char, 1 << 16> buffer;
    FileDigest digest;
    while (in) {
        in.read(buffer.data(), buffer.size());
        // A short last read sets the fail bit although it delivered bytes, so the count decides
        // whether there is something to hash. A file of exactly 65536 bytes takes a second read
        // that gets 0 and ends the loop.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        state.add(buffer.data(), static_cast<std::size_t>(got));
        digest.size += static_cast<std::uint64_t>(got);
    }
    // Reaching the end sets the eof and fail bits but not the bad bit. Without this test, a read
    // error midway would yield the digest of a truncated file.
    if (in.bad()) throw Failure(err::DeviceIo, "Could not read '" + shownPath + "' to the end.");
    const crypto::Sha256 out = state.finish();
    digest.sha256 = hex(out.data(), out.size());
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
    if (!in) throw Failure(err::FileNotFound, "Could not read '" + platform::utf8Of(path) + "'.");
    return digestStream(in, platform::utf8Of(path));
}

std::string sha256Hex(const std::string& bytes) {
    ensureSodium();
    const crypto::Sha256 out = crypto::sha256(bytes);
    return hex(out.data(), out.size());
}

}  // namespace nelvo
