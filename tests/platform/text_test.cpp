/*
 * Checks conversion between Windows-1252, UTF-16 and UTF-8, and the question mark that replaces
 * what cannot be kept.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

TEST(Cp1252, EveryByteRoundTripsThroughUtf16AndUtf8) {
    // Includes the bytes Windows-1252 leaves undefined, such as 0x81.
    for (int b = 0; b < 256; ++b) {
        const char16_t w = plat::Cp1252ToUtf16(static_cast<unsigned char>(b));
        unsigned char back = 0;
        ASSERT_TRUE(plat::Utf16ToCp1252(w, &back)) << b;
        EXPECT_EQ(back, b);
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(plat::Utf8ToCp1252(plat::Cp1252ToUtf8(one)), one) << b;
    }
}

TEST(Cp1252, KnownMappingsAndUnmappable) {
    EXPECT_EQ(plat::Cp1252ToUtf16(0x80), u'\u20AC');
    EXPECT_EQ(plat::Cp1252ToUtf16(0xE9), u'\u00E9');
    unsigned char c = 0;
    EXPECT_FALSE(plat::Utf16ToCp1252(u'\u4E2D', &c));
    EXPECT_EQ(c, '?');
    EXPECT_EQ(plat::Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
    // One question mark per character, whether three or four bytes long, and one for the invalid
    // 0xFF.
    EXPECT_EQ(plat::Utf8ToCp1252("a\xE4\xB8\xAD" "b\xF0\x9F\x98\x80" "c\xFF"), "a?b?c?");
}

TEST(Cp1252, ControlCharactersAreReplaced) {
    EXPECT_EQ(plat::ReplaceControlChars(std::string("a\nb\x1b[2Jc\x7f", 9)), "a?b?[2Jc?");
}
