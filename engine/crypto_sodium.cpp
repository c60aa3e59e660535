/*
 * Implements base64 decoding and signature checking on libsodium.
 */
#include <sodium.h>

#include "engine/crypto.h"

namespace nelvo::crypto {

// The callers' buffers are sized by our constants, so a mismatch with the library must stop the
// build.
static_assert(kPublicKeyBytes == crypto_sign_PUBLICKEYBYTES && kSignatureBytes == crypto_sign_BYTES);

// sodium_init returns 1 when already started, so repeated calls also succeed.
bool ready() { return sodium_init() >= 0; }

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t want) {
    if (text.empty() || !ready()) return std::nullopt;
    std::vector<unsigned char> out(want + 3);
    size_t got = 0;
    const char* end = nullptr;
    // Decoding can stop early without an error, so the end pointer must have reached the end of
    // the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || got != want)
        return std::nullopt;
    out.resize(want);
    return out;
}

bool verifyEd25519(const unsigned char* signature, std::string_view message, const unsigned char* publicKey) {
    return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), publicKey) == 0;
}

}  // namespace nelvo::crypto
