/*
 * Checks the reading of INI files by value and by section, and the code page conversion beneath
 * it. A test usually writes defs.ini into a temporary prefix, as encoded text or as raw bytes, and
 * then reads it back through its Windows path, so drive lookup is exercised as well. Results are
 * UTF-8 whatever the file was written in. A missing file, section or key is no error: the value
 * reader answers with the caller's fallback and the section reader with an empty list. An unknown
 * code page is a failure.
 */
#include "platform/profile.h"

#include <vector>

#include <gtest/gtest.h>

#include "temp_prefix.h"
#include "test_util.h"

namespace nelvo::platform {
namespace {

namespace fs = std::filesystem;
using test::failureOf;
using test::TempPrefix;

// The readers take this text as it is; for writing, the fixture maps it to the native file in the
// prefix.
const char* const kDefs = "C:\\windows\\defs.ini";

// Looks only at the form of the bytes: a lead byte announces the length, and the bytes after it
// must look like 10xxxxxx. Empty text passes.
bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The masks read the length from the top bits: 0xD7 & 0xE0 is 0xC0, so two bytes. A stray
        // continuation byte such as 0x90 fits no mask and gets 0, as do 0xF8 to 0xFF.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Length 0 must stop here, or the loop would never advance. The second test keeps the
        // inner loop inside the text: a lone 0xD7 needs two bytes and has one.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

class ProfileTest : public ::testing::Test {
protected:
    // Writes "defs.ini" from UTF-8 text in the given code page, as the product would.
    void writeDefs(std::string_view utf8, std::string_view codePage = kDefaultCodePage) {
        // Encoding puts "?" for a character the page lacks, so the text must fit the chosen page
        // or the test would read back question marks.
        prefix.write(prefix.native(kDefs), encodeCodePage(utf8, codePage));
    }
    // For content that must reach the disk unconverted, such as byte order marks, NULs and junk.
    void writeDefsBytes(std::string_view bytes) { prefix.write(prefix.native(kDefs), bytes); }

    // New for each test, so defs.ini does not exist until the test writes it.
    TempPrefix prefix;
};

struct ValueCase {
    const char* what;
    std::string file;  // UTF-8, written in Windows-1255
    const char* section;
    const char* key;
    // Only a pointer: the row with the long value points into a string that must outlive the
    // table.
    const char* expected;
};

// The fallback differs from every value in the files, so an entry that is present but empty ("")
// can be told from one that was not found. Only the first section of a name is searched: with a=1
// in [s] and b=2 in a later [S], asking for b gives the fallback. Just one pair of matching quotes
// is removed, so ""x"" becomes "x" with its inner quotes.
TEST_F(ProfileTest, ValueReaderFollowsThePlatformsRules) {
    const std::string longValue(100000, 'v');
    const ValueCase cases[] = {
        {"names ignore letter case", "[Common]\r\ntemplate=C:\\a.mdb\r\n", "common", "TEMPLATE", "C:\\a.mdb"},
        {"a value longer than any buffer is whole", "[Common]\r\ntemplate=" + longValue + "\r\n", "Common", "template",
         longValue.c_str()},
        {"Hebrew names and values", "[חברות]\r\nשם=אלפא בע\"מ\r\n", "חברות", "שם", "אלפא בע\"מ"},
        {"blanks around names and values", "  [  Common  ]  \r\n \t template \t=  C:\\x y.mdb \t\r\n", "Common",
         "template", "C:\\x y.mdb"},
        {"the caller's blanks are dropped", "[Common]\r\ntemplate=x\r\n", "  Common ", " template\t", "x"},
        {"blanks inside a value stay", "[s]\r\nk=a   b\r\n", "s", "k", "a   b"},
        {"double quotes are removed", "[s]\r\nk=\"C:\\a b\\x.mdb\"\r\n", "s", "k", "C:\\a b\\x.mdb"},
        {"single quotes are removed", "[s]\r\nk='x'\r\n", "s", "k", "x"},
        {"one pair only", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
        {"unmatched quotes stay", "[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
        {"a lone quote stays", "[s]\r\nk=\"\r\n", "s", "k", "\""},
        {"inner quotes stay", "[s]\r\nk=a\"b\"\r\n", "s", "k", "a\"b\""},
        {"an empty value is a value", "[s]\r\nk=\r\n", "s", "k", ""},
        {"the value runs from the first =", "[s]\r\nk = a=b\r\n", "s", "k", "a=b"},
        {"a line without = has no value", "[s]\r\nk\r\n", "s", "k", "fallback"},
        {"the first repeated key wins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
        {"a comment is no entry", "[s]\r\n;k=commented\r\nk=real\r\n", "s", "k", "real"},
        {"an indented comment is no entry", "[s]\r\n   ;k=commented\r\n", "s", "k", "fallback"},
        {"a hash is no comment", "[s]\r\n#k=x\r\n", "s", "#k", "x"},
        {"a repeated section is not read", "[s]\r\na=1\r\n[t]\r\n[S]\r\nb=2\r\n", "s", "b", "fallback"},
        {"the first section of a name is", "[s]\r\na=1\r\n[t]\r\n[S]\r\nb=2\r\n", "S", "a", "1"},
        {"blank lines are skipped", "\r\n\r\n[s]\r\n\r\n   \r\n\tk=v\r\n\r\n", "s", "k", "v"},
        {"LF alone ends a line", "[s]\nk=v\nz=w\n", "s", "z", "w"},
        {"CR alone ends a line", "[s]\rk=v\rz=w\r", "s", "z", "w"},
        {"mixed line ends", "[s]\r\n\r\rk=v\n\r\nz=w", "s", "z", "w"},
        {"the last line needs no end", "[s]\r\nk=v", "s", "k", "v"},
        {"^Z is a blank", "[s]\r\nk=v\x1a", "s", "k", "v"},
        {"text after the closing bracket", "[s] ; note\r\nk=v\r\n", "s", "k", "v"},
        {"the name runs to the last bracket", "[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
        {"a [ line without ] is an entry", "[s]\r\n[broken\r\nk=v\r\n", "s", "k", "v"},
        {"... and starts no section", "[broken\r\nk=v\r\n", "broken", "k", "fallback"},
        {"entries before any section", "k=top\r\n[s]\r\nk=v\r\n", "", "k", "top"},
        {"an empty key matches =value", "[s]\r\n=v\r\n", "s", "", "v"},
        {"a missing key", "[s]\r\nk=v\r\n", "s", "other", "fallback"},
        {"a missing section", "[s]\r\nk=v\r\n", "t", "k", "fallback"},
        {"an empty file", "", "s", "k", "fallback"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row replaces the whole file, so no row sees entries of the one before.
        writeDefs(c.file);
        EXPECT_EQ(readProfileString(kDefs, c.section, c.key, "fallback"), c.expected);
    }
}

// Nothing is written here, so defs.ini is missing throughout.
TEST_F(ProfileTest, FallbackForAMissingFileAndItsOwnForm) {
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "No"), "No");
    EXPECT_EQ(readProfileString("C:\\nothere\\defs.ini", "Common", "users", "no"), "no");
    // toNative fails for a drive that does not exist; the reader must answer with the fallback
    // instead of passing that failure on.
    EXPECT_EQ(readProfileString("Q:\\defs.ini", "Common", "users", "No"), "No");
    EXPECT_EQ(readProfileString("C:\\windows", "Common", "users", "No"), "No");  // a folder
    // The platform drops trailing spaces and one pair of quotes of the fallback too.
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "No   "), "No");
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "\"No\""), "No");
    // An empty fallback is a valid answer and is not replaced by some other default.
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", ""), "");
    EXPECT_TRUE(readProfileSection(kDefs, "company names").empty());
}

// The two texts have the same length and are written in quick succession, so a cache that trusted
// size or a coarse timestamp would return the old value.
TEST_F(ProfileTest, TheFileIsReadAgainOnEveryCall) {
    writeDefs("[Common]\r\nusers=C:\\one.mdb\r\n");
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "No"), "C:\\one.mdb");
    writeDefs("[Common]\r\nusers=C:\\two.mdb\r\n");
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "No"), "C:\\two.mdb");
    fs::remove(prefix.native(kDefs));
    // Once the file is gone the fallback returns; the last value read is not remembered.
    EXPECT_EQ(readProfileString(kDefs, "Common", "users", "No"), "No");
}

// Blanks around the name and the value are dropped, so " 5 =  x " comes back as "5=x", but quotes
// stay, unlike in the value reader. Comments and blank lines are left out, while lines without "="
// and repeated keys are kept in file order.
TEST_F(ProfileTest, SectionReaderReturnsEntriesAsWritten) {
    struct Case {
        const char* what;
        std::string file;
        const char* section;
        std::vector<std::string> entries;
    } cases[] = {
        {"plain entries in file order",
         "[company names]\r\n1=Alpha\r\n2=Beta\r\n",
         "Company Names",
         {"1=Alpha", "2=Beta"}},
        {"odd entries come as written",
         "[s]\r\n3=a=b\r\n4=\r\nnoequals\r\n=val\r\n;comment\r\n\r\n 5 =  x \r\n6=\"q\"\r\n[t]\r\n7=no\r\n",
         "s",
         {"3=a=b", "4=", "noequals", "=val", "5=x", "6=\"q\""}},
        {"repeated keys all come", "[s]\r\nk=1\r\nk=2\r\n", "s", {"k=1", "k=2"}},
        {"only the first section of a name", "[s]\r\na=1\r\n[s]\r\nb=2\r\n", "S", {"a=1"}},
        {"Hebrew", "[שמות חברות]\r\n1=חברה א\r\n2=חברה ב\r\n", "שמות חברות", {"1=חברה א", "2=חברה ב"}},
        {"an empty section", "[s]\r\n[t]\r\nk=v\r\n", "s", {}},
        {"a missing section", "[t]\r\nk=v\r\n", "s", {}},
        {"a [ line without ] stays in its section", "[s]\r\n[x\r\nk=v\r\n", "s", {"[x", "k=v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeDefs(c.file);
        EXPECT_EQ(readProfileSection(kDefs, c.section), c.entries);
    }
}

TEST_F(ProfileTest, ALargeSectionIsReadWhole) {
    std::string file = "[company paths]\r\n";
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        // In the default code page a Hebrew letter is one byte, so the 3000 lines come to about
        // 97,000 bytes, more than a 64 KB buffer could hold.
        std::string e = std::to_string(i) + "=C:\\חברות\\" + std::to_string(i) + "\\INVOICES.MDB";
        file += e + "\r\n";
        expected.push_back(e);
    }
    writeDefs(file);
    EXPECT_EQ(readProfileSection(kDefs, "company paths"), expected);
}

TEST_F(ProfileTest, CodePagesAndByteOrderMarks) {
    // Cyrillic, Hebrew and accented Latin together fit no single Windows code page, so the rows
    // that use this text can pass only if the byte order mark decides the encoding.
    const std::string text = "[Общие]\r\nключ=Значение\r\n[חברות]\r\nשם=אלפא\r\n[Común]\r\nclé=été\r\n";
    struct Case {
        const char* what;
        // Holds what goes to disk, mark included. The NUL row gives its length, 14, because a
        // plain literal would end at the NUL and lose "cd" and the line end.
        std::string bytes;
        const char* codePage;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Windows-1255", encodeCodePage("[חברות]\r\nשם=אלפא\r\n", "WINDOWS-1255"), "WINDOWS-1255", "חברות", "שם",
         "אלפא"},
        {"Windows-1251, names in any case", encodeCodePage("[Общие]\r\nключ=Значение\r\n", "WINDOWS-1251"),
         "WINDOWS-1251", "ОБЩИЕ", "КЛЮЧ", "Значение"},
        {"Windows-1252", encodeCodePage("[Común]\r\nclé=été\r\n", "WINDOWS-1252"), "CP1252", "COMÚN", "CLÉ", "été"},
        {"UTF-8 mark beats the code page", "\xEF\xBB\xBF" + text, "WINDOWS-1255", "חברות", "שם", "אלפא"},
        {"UTF-16LE mark", "\xFF\xFE" + encodeCodePage(text, "UTF-16LE"), "WINDOWS-1255", "общие", "Ключ", "Значение"},
        {"UTF-16BE mark", "\xFE\xFF" + encodeCodePage(text, "UTF-16BE"), "WINDOWS-1255", "común", "clé", "été"},
        {"NUL ends a value", std::string("[s]\r\nk=ab\0cd\r\n", 14), "WINDOWS-1255", "s", "k", "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeDefsBytes(c.bytes);
        // The names asked for differ in letter case from those in several files, so matching has
        // to work on decoded letters, beyond ASCII too.
        EXPECT_EQ(readProfileString(kDefs, c.section, c.key, "fallback", c.codePage), c.expected);
    }
}

TEST_F(ProfileTest, BinaryJunkGivesTextNotACrash) {
    // A fixed pseudo-random file full of brackets, equals signs, NULs and line ends.
    std::string junk;
    // A fixed seed gives the same junk on every run, so a failure can be repeated.
    unsigned x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        // Taken from the middle bits, because the lowest bits of such a generator repeat after a
        // short cycle.
        const unsigned char b = static_cast<unsigned char>(x >> 16);
        // The literal has eight characters, and index 8 is its terminating NUL, which is how NULs
        // get into the junk. For b = 14, 14 % 9 = 5 picks ";"; for b = 35, 35 % 9 = 8 picks the
        // NUL. Bytes not divisible by 7 go in unchanged.
        junk += (b % 7 == 0) ? "[=]\r\n;\"'"[b % 9] : static_cast<char>(b);
    }
    writeDefsBytes("[s]\r\nk=v\r\n" + junk + "\r\n[s2]\r\nk=w\r\n");
    // This entry stands before the junk and the first key of a name wins, so its value is certain
    // whatever follows.
    EXPECT_EQ(readProfileString(kDefs, "s", "k", "no"), "v");
    for (const char* cp : {"WINDOWS-1255", "UTF-8", "WINDOWS-1252"}) {
        SCOPED_TRACE(cp);
        // What the junk decodes to is not predicted, only that each entry is well-formed UTF-8
        // under each page.
        for (const std::string& e : readProfileSection(kDefs, "s", cp)) EXPECT_TRUE(isUtf8(e));
        EXPECT_TRUE(isUtf8(readProfileString(kDefs, "s2", "k", "no", cp)));
    }
    writeDefsBytes("\xFF\xFE\x00");  // a UTF-16 mark and an odd byte
    EXPECT_EQ(readProfileString(kDefs, "s", "k", "no"), "no");
}

TEST(CodePages, DecodeEncodeAndUnknownNames) {
    EXPECT_EQ(decodeCodePage("\xF9\xEC\xE5\xED", "WINDOWS-1255"), "שלום");
    EXPECT_EQ(encodeCodePage("שלום", "WINDOWS-1255"), "\xF9\xEC\xE5\xED");
    // An undefined byte becomes U+FFFD, three bytes in UTF-8. The literals are split before "b"
    // because it is a hex digit and would be read as part of the escape.
    EXPECT_EQ(decodeCodePage("a\xFF"
                             "b",
                             "WINDOWS-1255"),
              "a\xEF\xBF\xBD"
              "b");                                           // 0xFF is undefined there
    // One "?" per character, not per byte: Ж takes two bytes in UTF-8.
    EXPECT_EQ(encodeCodePage("aЖb", "WINDOWS-1255"), "a?b");  // no Cyrillic in 1255
    EXPECT_EQ(decodeCodePage("", "WINDOWS-1255"), "");

    // This test writes no defs.ini, so the two readers must refuse the page name rather than
    // answer with the fallback or an empty list.
    for (const auto& call : std::vector<std::function<void()>>{
             [] { decodeCodePage("x", "NO-SUCH-PAGE"); },
             [] { encodeCodePage("x", "NO-SUCH-PAGE"); },
             [] { readProfileString("C:\\windows\\defs.ini", "s", "k", "No", "NO-SUCH-PAGE"); },
             [] { readProfileSection("C:\\windows\\defs.ini", "s", "NO-SUCH-PAGE"); },
         }) {
        Failure f = failureOf(call);
        EXPECT_EQ(f.number(), err::InvalidArgument);
        EXPECT_NE(f.description().find("NO-SUCH-PAGE"), std::string::npos) << f.description();
    }
}

}  // namespace
}  // namespace nelvo::platform
