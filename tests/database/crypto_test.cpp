// The system's PBKDF2 (OpenSSL on Linux, CNG on Windows) against vectors from an independent
// implementation, edge cases of its input included: empty password or salt, NUL bytes, UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/crypto.h"

namespace nelvo::test {
namespace {

// Writes two lower-case digits per byte, high half first: 0x1f gives '1' from the shift and 'f'
// from the mask. The vectors are lower case too, and the comparison is of text.
std::string hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(Pbkdf2Sha256, KnownVectors) {
    using namespace std::string_literals;
    const struct {
        // These are std::string rather than char pointers so that the size travels with the text:
        // "pass\0word"s is 9 bytes long, where a pointer's length would stop at 4.
        std::string password, salt;
        unsigned iterations;
        const char* derived;  // hex; its length is the length asked for
    } cases[] = {
        {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
        {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
        {"", "salt", 1, "f135c27993baf98773c5cdb40a5706ce6a345cde61b000a67858650cd6a324d7"},
        {"password", "", 1, "c1256baca7814f092120090c85fee71c8c5e4551a4dc2b2e670b8fa41364b5cb"},
        {"pass\0word"s, "sa\0lt"s, 4096, "89b69d0516f829893c696226650a8687"},
        {"\xD7\xA1\xD7\x95\xD7\x93", "x7/Q", 1000, "49b7a4e3ce06fa4661df602c75940fd818b247deb77ba980a828be14af985d06"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.password.size()) + "-byte password, " + std::to_string(c.iterations) + " rounds");
        // Two hex digits make one byte, so 64 digits ask for 32 bytes, a single SHA-256 block. The
        // 80-digit vector asks for 40, which takes a second block cut short, and the 32-digit one
        // for 16, less than a block.
        std::vector<unsigned char> out(std::string(c.derived).size() / 2);
        ASSERT_TRUE(db::crypto::pbkdf2Sha256(c.password, c.salt, c.iterations, out.data(), out.size()));
        EXPECT_EQ(c.derived, hex(out.data(), out.size()));
    }
}

TEST(Pbkdf2Sha256, Sha256AndRandomBytesComeFromTheSystem) {
    const db::crypto::Sha256 d = db::crypto::sha256("abc");
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex(d.data(), d.size()));
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(db::crypto::randomBytes(a, sizeof a));
    // Both buffers start as zeros, so a call that reported success without writing would leave
    // them equal and fail the next check. Two real draws of 32 bytes do not coincide in practice.
    ASSERT_TRUE(db::crypto::randomBytes(b, sizeof b));
    EXPECT_FALSE(db::crypto::sameBytes(a, b, sizeof a));
    EXPECT_TRUE(db::crypto::sameBytes(a, a, sizeof a));
}

}  // namespace
}  // namespace nelvo::test
