// Windows-1255 read and written as Windows does it (MultiByteToWideChar / WideCharToMultiByte
// with code page 1255): one code point per byte, nothing composed.
#include <string>

#include <gtest/gtest.h>

#include "platform/profile.h"

namespace nelvo::platform {
namespace {

std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

constexpr char32_t kUndefined = 0xFFFD;

struct ByteCase {
    unsigned char byte;
    char32_t codePoint;
};

// Points of the published table where readers of it most often go wrong, and the holes.
const ByteCase kCases[] = {
    {0x00, 0x0000},     {0x41, 0x0041},     {0x7F, 0x007F},     {0x80, 0x20AC},     {0x81, kUndefined},
    {0x82, 0x201A},     {0x83, 0x0192},     {0x85, 0x2026},     {0x88, 0x02C6},     {0x89, 0x2030},
    {0x8A, kUndefined}, {0x8B, 0x2039},     {0x8C, kUndefined}, {0x8F, kUndefined}, {0x90, kUndefined},
    {0x91, 0x2018},     {0x94, 0x201D},     {0x96, 0x2013},     {0x97, 0x2014},     {0x98, 0x02DC},
    {0x99, 0x2122},     {0x9A, kUndefined}, {0x9B, 0x203A},     {0x9C, kUndefined}, {0x9F, kUndefined},
    {0xA0, 0x00A0},     {0xA4, 0x20AA},     {0xA5, 0x00A5},     {0xAA, 0x00D7},     {0xAF, 0x00AF},
    {0xB9, 0x00B9},     {0xBA, 0x00F7},     {0xBF, 0x00BF},     {0xC0, 0x05B0},     {0xC8, 0x05B8},
    {0xC9, 0x05B9},     {0xCA, 0x05BA},     {0xCB, 0x05BB},     {0xCC, 0x05BC},     {0xCE, 0x05BE},
    {0xD0, 0x05C0},     {0xD1, 0x05C1},     {0xD2, 0x05C2},     {0xD3, 0x05C3},     {0xD4, 0x05F0},
    {0xD8, 0x05F4},     {0xD9, kUndefined}, {0xDF, kUndefined}, {0xE0, 0x05D0},     {0xE9, 0x05D9},
    {0xF9, 0x05E9},     {0xFA, 0x05EA},     {0xFB, kUndefined}, {0xFC, kUndefined}, {0xFD, 0x200E},
    {0xFE, 0x200F},     {0xFF, kUndefined},
};

TEST(CodePage1255, EachByteIsOneCodePoint) {
    for (const ByteCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
        EXPECT_EQ(decodeCodePage(std::string(1, static_cast<char>(c.byte)), "WINDOWS-1255"), utf8(c.codePoint));
    }
}

// A pointed word stays letter, point, letter, point: "שָׁלוֹם" with its shin dot and qamats,
// and bet with dagesh, never the precomposed presentation forms.
TEST(CodePage1255, PointsStaySeparate) {
    EXPECT_EQ(decodeCodePage("\xF9\xD1\xC8\xEC\xE5\xC9\xED", "WINDOWS-1255"),
              utf8(0x05E9) + utf8(0x05C1) + utf8(0x05B8) + utf8(0x05DC) + utf8(0x05D5) + utf8(0x05B9) + utf8(0x05DD));
    EXPECT_EQ(decodeCodePage("\xE1\xCC", "WINDOWS-1255"), utf8(0x05D1) + utf8(0x05BC));
    EXPECT_EQ(encodeCodePage(utf8(0x05D1) + utf8(0x05BC), "WINDOWS-1255"), "\xE1\xCC");
}

// Every byte read and written back: the same byte, or "?" for a byte the table leaves out
// (it was read as U+FFFD, which the code page cannot hold).
TEST(CodePage1255, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string decoded = decodeCodePage(all, "WINDOWS-1255");
    const std::string back = encodeCodePage(decoded, "WINDOWS-1255");
    ASSERT_EQ(back.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        const bool undefined = decodeCodePage(std::string(1, static_cast<char>(b)), "WINDOWS-1255") == utf8(kUndefined);
        EXPECT_EQ(static_cast<unsigned char>(back[b]), undefined ? '?' : b) << "byte " << b;
    }
}

TEST(CodePage1255, OtherSpellingsOfTheName) {
    for (const char* name : {"WINDOWS-1255", "windows-1255", "CP1255", "cp1255"})
        EXPECT_EQ(decodeCodePage("\xE0\xCA", name), utf8(0x05D0) + utf8(0x05BA)) << name;
}

}  // namespace
}  // namespace nelvo::platform
