/*
 * Hands each function of database/crypto.h to OpenSSL's libcrypto, with no state shared between
 * them. Where OpenSSL takes an int, sizes are compared with INT_MAX before the cast, so a larger
 * one gives false instead of a cut length.
 */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "database/crypto.h"

namespace nelvo::db::crypto {

Sha256 sha256(std::string_view bytes) {
    Sha256 d{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), d.data(), &size, EVP_sha256(), nullptr);
    return d;
}

bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, unsigned char* out,
                  std::size_t length) {
    if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations > INT_MAX || length > INT_MAX) return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length), out) == 1;
}

bool randomBytes(unsigned char* out, std::size_t length) {
    // RAND_bytes can return -1 as well as 0 on failure, and -1 would pass as true, hence the
    // comparison with 1.
    return length <= INT_MAX && RAND_bytes(out, static_cast<int>(length)) == 1;
}

bool sameBytes(const unsigned char* a, const unsigned char* b, std::size_t length) {
    return CRYPTO_memcmp(a, b, length) == 0;
}

void wipe(void* p, std::size_t length) { OPENSSL_cleanse(p, length); }

}  // namespace nelvo::db::crypto
