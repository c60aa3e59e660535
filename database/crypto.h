// The cryptography of database passwords, from the system: OpenSSL on Linux
// (crypto_openssl.cpp), CNG on Windows (crypto_win.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nelvo::db::crypto {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::string_view bytes);

// PBKDF2-HMAC-SHA256 of `password` and `salt` (their bytes as they are) into `out`; false when
// the system could not compute it.
bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, unsigned char* out,
                  std::size_t length);

// Bytes from the system's random source; false when there is none.
bool randomBytes(unsigned char* out, std::size_t length);

// Compares in a time that does not depend on where the bytes differ.
bool sameBytes(const unsigned char* a, const unsigned char* b, std::size_t length);

// Overwrites memory in a way the compiler does not drop.
void wipe(void* p, std::size_t length);

}  // namespace nelvo::db::crypto
