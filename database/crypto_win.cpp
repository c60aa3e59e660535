/*
 * Computes the functions of database/crypto.h with Windows CNG. Hashing and key derivation each
 * use a provider handle opened on first use and kept for later calls; random bytes need no handle
 * of their own.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "database/crypto.h"

namespace nelvo::db::crypto {

namespace {

// An NTSTATUS is signed: errors such as 0xC000000D are negative, while 0 and informational codes
// pass.
bool succeeded(NTSTATUS status) { return status >= 0; }

// CNG's SHA-256 provider, the HMAC form that PBKDF2 needs; opened once for the process.
BCRYPT_ALG_HANDLE hmacSha256() {
    // The static is initialised once even when threads race; a failed open is kept as null and not
    // tried again.
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!succeeded(
                ::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            h = nullptr;
        return h;
    }();
    return handle;
}

// Kept apart from hmacSha256 because the HMAC flag is fixed when a provider is opened.
BCRYPT_ALG_HANDLE plainSha256() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!succeeded(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    return handle;
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
    Sha256 d{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // With a null buffer of size 0 CNG allocates the hash object itself, and BCryptDestroyHash
    // frees it.
    if (plainSha256() && succeeded(::BCryptCreateHash(plainSha256(), &hash, nullptr, 0, nullptr, 0, 0))) {
        ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0);
        ::BCryptFinishHash(hash, d.data(), static_cast<ULONG>(d.size()), 0);
        ::BCryptDestroyHash(hash);
    }
    return d;
}

bool pbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations, unsigned char* out,
                  std::size_t length) {
    if (!hmacSha256() || password.size() > ULONG_MAX || salt.size() > ULONG_MAX || length > ULONG_MAX) return false;
    // CNG takes no empty key through a null pointer: give it a valid one of length 0.
    unsigned char none = 0;
    auto* key = password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    auto* saltBytes = salt.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data()));
    return succeeded(::BCryptDeriveKeyPBKDF2(hmacSha256(), key, static_cast<ULONG>(password.size()), saltBytes,
                                             static_cast<ULONG>(salt.size()), iterations, out,
                                             static_cast<ULONG>(length), 0));
}

bool randomBytes(unsigned char* out, std::size_t length) {
    // A null algorithm handle is accepted only together with the system-preferred flag.
    return length <= ULONG_MAX &&
           succeeded(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool sameBytes(const unsigned char* a, const unsigned char* b, std::size_t length) {
    // Differing bits gather here, so 0x41 against 0x43 leaves 0x02 set to the end; volatile keeps
    // the loop from being cut short.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < length; ++i) diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

void wipe(void* p, std::size_t length) { ::SecureZeroMemory(p, length); }

}  // namespace nelvo::db::crypto
