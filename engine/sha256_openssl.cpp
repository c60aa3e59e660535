#include <openssl/evp.h>

#include <stdexcept>

#include "engine/crypto.h"

namespace nelvo::crypto {

// OpenSSL rather than libsodium: it uses the processor's SHA instructions, several times faster
// on the databases whose digests every update records.
struct Sha256Stream::State {
    EVP_MD_CTX* md = nullptr;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    state_->md = EVP_MD_CTX_new();
    if (state_->md && EVP_DigestInit_ex(state_->md, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->md);
        state_->md = nullptr;
    }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(state_->md); }

void Sha256Stream::add(const void* bytes, std::size_t length) {
    if (state_->md && EVP_DigestUpdate(state_->md, bytes, length) != 1) {
        EVP_MD_CTX_free(state_->md);
        state_->md = nullptr;
    }
}

Sha256 Sha256Stream::finish() {
    Sha256 out{};
    unsigned int length = 0;
    if (!state_->md || EVP_DigestFinal_ex(state_->md, out.data(), &length) != 1 || length != out.size())
        throw std::runtime_error("SHA-256 could not be computed");
    return out;
}

Sha256 sha256(std::string_view bytes) {
    Sha256Stream stream;
    stream.add(bytes.data(), bytes.size());
    return stream.finish();
}

}  // namespace nelvo::crypto
