// The manifest reader: what it accepts, and the line and reason of what it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/update_manifest.h"
#include "engine/update_verification.h"
#include "failure_of.h"
#include "temp_prefix.h"

namespace nelvo {
namespace {

// The parentheses matter: braces would pick the initializer-list constructor and give the two
// characters "@a" instead of 64 digits.
const std::string kHash(64, 'a');
const std::string kHead = "nelvo-update 1\nrelease 2026-12-15T10:00:00Z\n";

TEST(UpdateManifest, ReadsWhatTheVendorWrites) {
    const std::string h2 = std::string(63, '0') + "f";
    // The last line has no newline and is still read. Its size is 2^64 - 1, the largest that fits
    // the field; the refused cases below include the number one above it.
    const UpdateManifest m = parseManifest(kHead + "file INV.EXE 1234567 " + kHash + "\nfile read me.txt 0 " + h2 +
                                           "\n" + "file חדש.txt 18446744073709551615 " + kHash);
    EXPECT_EQ("2026-12-15T10:00:00Z", m.release);
    ASSERT_EQ(3u, m.files.size());
    EXPECT_EQ((ManifestFile{"INV.EXE", 1234567, kHash}), m.files[0]);
    EXPECT_EQ((ManifestFile{"read me.txt", 0, h2}), m.files[1]);  // a name may hold a space
    EXPECT_EQ(18446744073709551615ull, m.files[2].size);
    // The lookup ignores case but needs the whole name, and it returns a pointer into m.files,
    // valid only as long as that vector is unchanged.
    EXPECT_EQ(&m.files[0], m.find("inv.exe"));
    EXPECT_EQ(nullptr, m.find("INV.EX"));
    EXPECT_EQ(m, parseManifest(formatManifest(m)));
    EXPECT_TRUE(parseManifest(kHead).files.empty());
}

// Lines count from 1; 0 stands for a fault of the bytes as a whole, such as empty input or text
// that is not UTF-8.
TEST(UpdateManifest, RefusesAnythingElseNamingTheLine) {
    struct Case {
        std::string bytes;
        int line;
    };
    // Most cases change one thing in an otherwise valid manifest. One newline after the last line
    // is accepted, as kHead alone shows, but a second makes an empty line, which is refused under
    // its own number. A repeated name is reported at its second line, even in other letter case.
    // The case with a zero byte gives its length, 11, because the string would otherwise end at
    // that byte.
    const Case cases[] = {
        {"", 0},
        {"nelvo-update 1", 1},  // no release line
        {"nelvo-update 2\nrelease 2026-12-15T10:00:00Z\n", 1},
        {"nelvo-update 1\r\nrelease 2026-12-15T10:00:00Z\n", 1},
        {"\xff\xfe"
         "nelvo-update 1\n",
         0},  // not UTF-8
        {"nelvo-update 1\nrelease 2026-12-15 10:00:00\n", 2},
        {"nelvo-update 1\nrelease 2026-02-30T10:00:00Z\n", 2},
        {"nelvo-update 1\nrelease 2026-12-15T24:00:00Z\n", 2},
        {"nelvo-update 1\nfile INV.EXE 1 " + kHash + "\n", 2},
        {kHead + "\n", 3},  // an empty line
        {kHead + "file INV.EXE 1 " + kHash + "\n\n", 4},
        {kHead + "files INV.EXE 1 " + kHash, 3},
        {kHead + "file INV.EXE " + kHash, 3},  // no size
        {kHead + "file INV.EXE -1 " + kHash, 3},
        {kHead + "file INV.EXE 01 " + kHash, 3},
        {kHead + "file INV.EXE 18446744073709551616 " + kHash, 3},
        {kHead + "file INV.EXE 1 " + std::string(64, 'A'), 3},
        {kHead + "file INV.EXE 1 " + std::string(63, 'a'), 3},
        {kHead + "file INV.EXE 1 " + kHash + " ", 3},
        {kHead + "file  1 " + kHash, 3},
        {kHead + "file ..\\INV.EXE 1 " + kHash, 3},
        {kHead + "file sub/INV.EXE 1 " + kHash, 3},
        {kHead + "file .. 1 " + kHash, 3},
        {kHead + "file a\tb 1 " + kHash, 3},
        {kHead + "file INV.EXE 1 " + kHash + "\nfile inv.exe 1 " + kHash, 4},  // twice
        {kHead + std::string("file a\0b 1 ", 11) + kHash, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            parseManifest(c.bytes);
            // Reached only when the parser returned normally. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            // Only the line number is compared; the reason is printed when it differs.
            EXPECT_EQ(c.line, e.line()) << e.what();
        }
    }
}

// The update's own small files are read only as ordinary files, and never past their size limit.
TEST(UpdateManifest, TheUpdatesOwnFilesAreReadWithinTheirLimit) {
    test::TempPrefix prefix;
    const std::string folder = "C:\\upd";
    const std::string path = folder + "\\" + kManifestName;
    std::filesystem::create_directories(prefix.native(folder));
    // The folder exists but holds no manifest: that is an empty result, not a Failure.
    EXPECT_EQ(std::nullopt, readManifestBytes(folder));
    std::filesystem::create_directories(prefix.native(path));  // a folder of that name is no manifest
    EXPECT_EQ(std::nullopt, readManifestBytes(folder));
    // The folder has to go before a file can be written under the same name.
    std::filesystem::remove(prefix.native(path));

    // The limit is inclusive: exactly kMaxManifestBytes are read whole, and one byte more is
    // refused with a Failure instead of being cut short.
    prefix.write(prefix.native(path), std::string(kMaxManifestBytes, 'x'));
    EXPECT_EQ(kMaxManifestBytes, readManifestBytes(folder)->size());
    prefix.write(prefix.native(path), std::string(kMaxManifestBytes + 1, 'x'));
    const Failure tooLarge = test::failureOf([&] { readManifestBytes(folder); });
    EXPECT_EQ(err::InvalidArgument, tooLarge.number());
    EXPECT_EQ("'" + path + "' is larger than any update manifest.", tooLarge.description());
    // The oversized file from the step above is still there, so a limit of 10 refuses it as well.
    // The caller supplies the end of the sentence, and the quoted path is put before it.
    EXPECT_EQ("'" + path + "' is too large.",
              test::failureOf([&] { readUpdateFile(path, 10, "is too large."); }).description());
}

// Release times are compared as plain strings, which works only with a fixed width and a single
// zone. With fractions allowed, "10:00:00.5Z" would sort before "10:00:00Z", since '.' comes
// before 'Z', although it is the later moment.
TEST(UpdateManifest, ReleaseTimesOrderAsTheirMoments) {
    EXPECT_TRUE(validReleaseTime("2024-02-29T23:59:59Z"));
    EXPECT_FALSE(validReleaseTime("2023-02-29T00:00:00Z"));
    EXPECT_FALSE(validReleaseTime("2026-12-15T10:00:00+00:00"));
    EXPECT_FALSE(validReleaseTime("2026-12-15T10:00:00.5Z"));
    EXPECT_LT(std::string("2026-12-15T09:59:59Z"), std::string("2026-12-15T10:00:00Z"));
}

TEST(UpdatePublicKey, CommaSeparatedBase64KeysOfThirtyTwoBytes) {
    const std::string a = "nc3Z+W245OTHfdDh49bepCBSXw6x2VLL0qanVtwnUHQ=";
    const std::string b = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // No keys at all is a valid, empty list, and blank entries between commas are skipped. A
    // malformed entry instead yields no list, which the checks for false below rely on.
    EXPECT_EQ(0u, parsePublicKeys("")->size());
    EXPECT_EQ(0u, parsePublicKeys(" , ")->size());
    EXPECT_EQ(1u, parsePublicKeys(a)->size());
    // Spaces and tabs around a key are dropped. Each key is 44 characters, 43 and one '=', which
    // decode to 32 bytes.
    EXPECT_EQ(2u, parsePublicKeys(" " + a + " ,\t" + b + " ")->size());
    EXPECT_FALSE(parsePublicKeys(a.substr(0, 43)));                                 // no padding
    EXPECT_FALSE(parsePublicKeys("nc3Z-W245OTHfdDh49bepCBSXw6x2VLL0qanVtwnUHQ="));  // URL-safe alphabet
    EXPECT_FALSE(parsePublicKeys(a + "AAAA"));                                      // 35 bytes
    // A semicolon does not separate keys, so this is read as one malformed entry.
    EXPECT_FALSE(parsePublicKeys(a + ";" + b));
}

// Names compare without regard to case. INV.EXE and the three delivered databases are applied,
// while other programs, archives and databases are not, nor are the manifest and its signature.
TEST(AppliedByPass, TheFilesThePassApplies) {
    // The one- and two-letter names are shorter than any ending that is looked for and must still
    // be accepted.
    for (const char* name : {"INV.EXE", "inv.exe", "INVOICES.MDB", "users.mdb", "SELECT_VALUES.MDB", "readme.txt",
                             "x.dll", "LICENSE", "ab", "a"})
        EXPECT_TRUE(appliedByPass(name)) << name;
    // "backupmdb" has no dot and is refused all the same: the last letters decide, not a true
    // extension.
    for (const char* name : {"Files.exe", "setup.EXE", "data.Zip", "other.mdb", "backupmdb", "nelvo-update.manifest",
                             "NELVO-UPDATE.MANIFEST.SIG"})
        EXPECT_FALSE(appliedByPass(name)) << name;
}

}  // namespace
}  // namespace nelvo
