/*
 * Implements hashing, strict base64 decoding and signature checking on libgcrypt. Hashing and
 * verification go through ready(), which starts the library on first use; the decoder is
 * self-contained and needs no library.
 */
#include <gcrypt.h>

#include <string>

#include "engine/crypto.h"

namespace nelvo::crypto {

bool ready() {
    // A static initialiser runs once even when threads race for it. libgcrypt wants the version
    // check first and the secure memory setting before initialization is declared finished.
    static const bool started = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return started;
}

// A handle that stays null turns add() into a no-op and makes finish() return 32 zero bytes, so
// callers learn of a failed start from ready().
struct Sha256Stream::State {
    gcry_md_hd_t md = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    if (ready()) gcry_md_open(&state_->md, GCRY_MD_SHA256, 0);
}

Sha256Stream::~Sha256Stream() {
    if (state_->md) gcry_md_close(state_->md);
}

void Sha256Stream::add(const void* bytes, std::size_t length) {
    if (state_->md) gcry_md_write(state_->md, bytes, length);
}

Sha256 Sha256Stream::finish() {
    Sha256 out{};
    if (state_->md) {
        // Reading finalizes the hash, so no more bytes may be added. The digest belongs to the
        // handle and is copied out.
        const unsigned char* d = gcry_md_read(state_->md, GCRY_MD_SHA256);
        if (d) std::copy(d, d + out.size(), out.begin());
    }
    return out;
}

Sha256 sha256(std::string_view bytes) {
    Sha256 out{};
    if (ready()) gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), bytes.data(), bytes.size());
    return out;
}

// Each character adds six bits, and a byte leaves as soon as eight are there. "TWE=" gives 18
// bits: the two bytes of "Ma" and two left over, which matches one padding sign.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text, std::size_t want) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    unsigned v = 0;
    int bits = 0;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            // Padding only at the end, at most two.
            if (text.size() - i > 2 || text.substr(i).find_first_not_of('=') != std::string_view::npos)
                return std::nullopt;
            padding = text.size() - i;
            break;
        }
        const size_t k = kAlphabet.find(text[i]);
        if (k == std::string_view::npos) return std::nullopt;
        v = (v << 6 | static_cast<unsigned>(k)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(v >> bits & 0xFF));
        }
    }
    // What the padding stands for is exactly the bits left over, and they are zero.
    if ((padding == 1 && bits != 2) || (padding == 2 && bits != 4) || (padding == 0 && bits != 0)) return std::nullopt;
    // "TWF=" is refused here: its leftover bits are 01, and accepting them would give "Ma" a
    // second spelling.
    if (bits && (v & ((1u << bits) - 1)) != 0) return std::nullopt;
    if (out.size() != want) return std::nullopt;
    return out;
}

bool verifyEd25519(const unsigned char* signature, std::string_view message, const unsigned char* publicKey) {
    if (!ready()) return false;
    gcry_sexp_t key = nullptr, sig = nullptr, data = nullptr;
    bool valid = false;
    // Each build returns zero on success, so the chain stops at the first error and `valid` stays
    // false. The signature is its 32-byte halves r and s; releasing an expression still null does
    // nothing.
    if (!gcry_sexp_build(&key, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                         static_cast<int>(kPublicKeyBytes), publicKey) &&
        !gcry_sexp_build(&sig, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32, signature + 32) &&
        !gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                         static_cast<int>(message.size()), message.data()))
        valid = gcry_pk_verify(sig, data, key) == 0;
    gcry_sexp_release(key);
    gcry_sexp_release(sig);
    gcry_sexp_release(data);
    return valid;
}

}  // namespace nelvo::crypto
