#include "engine/file_digest.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "temp_prefix.h"

namespace nelvo {
namespace {

TEST(FileDigest, KnownVectorsForTextAndFiles) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    test::TempPrefix prefix;
    // Larger than one read buffer, so the stream is hashed in several pieces.
    const std::string content(200000, 'a');
    prefix.write(prefix.native("C:\\data.bin"), content);
    const FileDigest d = digestFile("C:\\data.bin");
    EXPECT_EQ(d.size, content.size());
    EXPECT_EQ(d.sha256, sha256Hex(content));
}

TEST(FileDigest, AMissingFileIsAFailureNamingIt) {
    test::TempPrefix prefix;
    try {
        digestFile("C:\\nothing.bin");
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_NE(f.description().find("nothing.bin"), std::string::npos);
    }
}

}  // namespace
}  // namespace nelvo
