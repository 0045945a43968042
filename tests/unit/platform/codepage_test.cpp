/*
 * Exercises the code-page conversions: Windows-1252 to and from UTF-8 and single code points,
 * UTF-8 to and from UTF-16 in both byte orders, and case-insensitive comparison of UTF-8 text by
 * its code-page letters. Input that is invalid or cannot be mapped must degrade to '?' in
 * Windows-1252 output and to U+FFFD in UTF-8 output, never to an error.
 */
#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>

TEST(Codepage, EveryByteSurvivesRoundTripThroughUtf8) {
    std::string all;
    // All 256 byte values, so the round trip also covers 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which
    // the next test expects to map to the C1 code points of the same number.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
}

TEST(Codepage, MapsTheCodePageSpecificCharacters) {
    struct Case {
        unsigned char byte;
        char32_t code;
    };
    // Each pair is checked in both directions. 0x80, 0x96 and 0x9F move outside Latin-1, the
    // undefined bytes keep their own value, and 0xE4 and 0x41 are plain identities.
    for (const Case& c :
         {Case{0x80, 0x20AC}, Case{0x81, 0x0081}, Case{0x8D, 0x008D}, Case{0x8F, 0x008F},
          Case{0x90, 0x0090}, Case{0x9D, 0x009D}, Case{0x9F, 0x0178}, Case{0x96, 0x2013},
          Case{0xE4, 0x00E4}, Case{0x41, 0x0041}}) {
        EXPECT_EQ(cp1252ToUnicode(c.byte), c.code) << int(c.byte);
        EXPECT_EQ(unicodeToCp1252(c.code), c.byte) << int(c.byte);
    }
    // Latin-1 controls that Windows-1252 assigns to other characters are missing.
    EXPECT_EQ(unicodeToCp1252(0x0080), -1);
    EXPECT_EQ(unicodeToCp1252(0x009F), -1);
    // A code point beyond Latin-1 that has no code-page slot also gives -1.
    EXPECT_EQ(unicodeToCp1252(0x0100), -1);
}

TEST(Codepage, Utf8ToCp1252ReplacesWhatTheCodePageLacks) {
    struct Case {
        std::string utf8;
        std::string expected;
    };
    // Every byte rejected on its own gives its own '?': one for a truncated lead byte, two for the
    // overlong pair, three for the encoded surrogate. A valid four-byte character outside the code
    // page collapses to a single '?'.
    for (const Case& c : {
             Case{"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC",
                  "Gr\xFC\xDF"
                  "e \x80"},
             Case{"\xE2\x98\x83 snow", "? snow"},  // U+2603 snowman
             Case{"\xF0\x9F\x98\x80!", "?!"},      // outside the BMP: one "?"
             Case{"a\xFFz", "a?z"},                // invalid byte
             Case{"\xC3", "?"},                    // truncated sequence
             Case{"\xC0\xAF", "??"},               // overlong "/"
             Case{"\xED\xA0\x80", "???"},          // encoded surrogate
         }) {
        EXPECT_EQ(utf8ToCp1252(c.utf8), c.expected) << c.utf8;
    }
}

TEST(Codepage, Utf16BothByteOrders) {
    const std::string text = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";  // a ä € 😀
    // U+1F600 needs the surrogate pair D83D DE00, so a, ä, € and the emoji take 2 + 2 + 2 + 4 = 10
    // bytes. The explicit length keeps the embedded NULs in the string.
    const std::string le("a\0\xE4\0\xAC\x20\x3D\xD8\x00\xDE", 10);
    const std::string be("\0a\0\xE4\x20\xAC\xD8\x3D\xDE\x00", 10);
    EXPECT_EQ(utf8ToUtf16le(text), le);
    EXPECT_EQ(utf8ToUtf16be(text), be);
    EXPECT_EQ(utf16leToUtf8(le), text);
    EXPECT_EQ(utf16beToUtf8(be), text);
}

TEST(Codepage, BrokenUtf16BecomesReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A high surrogate followed by a non-surrogate becomes one U+FFFD, and the following unit is
    // still decoded normally.
    EXPECT_EQ(utf16leToUtf8(std::string("\x3D\xD8"
                                        "a\0",
                                        4)),
              fffd + "a");                                         // lone high
    EXPECT_EQ(utf16leToUtf8(std::string("\x00\xDC", 2)), fffd);    // lone low
    // A trailing odd byte cannot form a code unit, so it becomes U+FFFD as well.
    EXPECT_EQ(utf16leToUtf8(std::string("a\0b", 3)), "a" + fffd);  // odd length
}

TEST(Codepage, EqualsIgnoreCaseFoldsCodePageLetters) {
    EXPECT_TRUE(equalsIgnoreCase("Ports", "PORTS"));
    EXPECT_TRUE(equalsIgnoreCase("Datens\xC3\xA4tze", "DATENS\xC3\x84TZE"));
    EXPECT_TRUE(equalsIgnoreCase("\xC5\xA0", "\xC5\xA1"));  // Š š
    EXPECT_FALSE(equalsIgnoreCase("Port", "Ports"));
    // × and ÷ differ only in bit 0x20, like upper and lower case letters do, so folding that
    // flipped that bit without checking for a letter would wrongly equate them.
    EXPECT_FALSE(equalsIgnoreCase("a\xC3\x97", "a\xC3\xB7"));  // × is no letter
}
