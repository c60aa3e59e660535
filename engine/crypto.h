// What checking a signed update needs of cryptography: SHA-256, Ed25519 signatures and their
// base64 text. libsodium on Linux (crypto_sodium.cpp) with OpenSSL's SHA-256 (sha256_openssl.cpp);
// libgcrypt in the Windows build (crypto_gcrypt.cpp), for Windows' own cryptography has no Ed25519.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace nelvo::crypto {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using Sha256 = std::array<unsigned char, 32>;

// False when the library could not be started.
bool ready();

// SHA-256 over bytes given in parts.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void add(const void* bytes, std::size_t length);
    Sha256 finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256 sha256(std::string_view bytes);

// Standard base64 with its padding of exactly `want` bytes, strictly (no other characters, no
// stray bits); empty otherwise.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t want);

// True when `signature` (kSignatureBytes) is the Ed25519 signature of `message` by
// `publicKey` (kPublicKeyBytes).
bool verifyEd25519(const unsigned char* signature, std::string_view message, const unsigned char* publicKey);

}  // namespace nelvo::crypto
