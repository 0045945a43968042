/*
 * Checks how names are mapped for disc images. decodeUtf8 puts U+FFFD in place of bytes that don't
 * form valid UTF-8. ISO 9660 identifiers use upper-case letters, digits and underscores, and file
 * identifiers end in ";1". Joliet names stay UTF-16 up to 64 characters. UDF names are prefixed by
 * a compression byte. The variant argument of each mapper writes its number into the end of a name
 * so that clashing names come out distinct.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/mastering/names.h"

using namespace mastering;

namespace {

std::u32string u32(const char* utf8) { return decodeUtf8(utf8); }

}  // namespace

TEST(MasteringNames, DecodesUtf8AndReplacesBrokenBytes) {
    EXPECT_EQ(decodeUtf8("Grüße"), U"Grüße");
    EXPECT_EQ(decodeUtf8("a\xff"
                         "b"),
              U"a\uFFFD"
              U"b");
    EXPECT_EQ(decodeUtf8("\xc3"), U"\uFFFD");            // cut sequence
    EXPECT_EQ(decodeUtf8("\xc0\xaf"), U"\uFFFD\uFFFD");  // overlong "/"
    EXPECT_EQ(decodeUtf8("\xf0\x9f\x98\x80"), U"\U0001F600");
}

TEST(MasteringNames, IsoIdentifiersUseLevelTwoDCharacters) {
    struct Case {
        const char* name;
        bool directory;
        unsigned variant;
        const char* expected;
    };
    // The variant overwrites the end of the name: 12 turns the final "00" of the time into "12",
    // and 3 on the 31-character directory name, the longest kept, puts "_3" in its last two
    // places. The long file name loses "_backup" so name and extension fit, and an extension is
    // cut to 16 characters.
    const Case cases[] = {
        {"readme.txt", false, 0, "README.TXT;1"},
        {"Makefile", false, 0, "MAKEFILE.;1"},
        {"backup.2026.zip", false, 0, "BACKUP_2026.ZIP;1"},
        {".profile", false, 0, "_PROFILE.;1"},
        {"Grüße Übersicht.txt", false, 0, "GR__E__BERSICHT.TXT;1"},
        {"my.folder", true, 0, "MY_FOLDER"},
        {"Sk00001_2026-01-01_12-00-00_backup.zip", false, 0, "SK00001_2026_01_01_12_00_00.ZIP;1"},
        {"Sk00001_2026-01-01_12-00-00_backup.zip", false, 12, "SK00001_2026_01_01_12_00_12.ZIP;1"},
        {"a-very-long-directory-name-beyond-31", true, 0, "A_VERY_LONG_DIRECTORY_NAME_BEYO"},
        {"a-very-long-directory-name-beyond-31", true, 3, "A_VERY_LONG_DIRECTORY_NAME_BE_3"},
        {"x.averyveryverylongextensionthatgoeson", false, 0, "X.AVERYVERYVERYL;1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoIdentifier(u32(c.name), c.directory, c.variant), c.expected) << c.name;
    }
    EXPECT_EQ(isoVolumeIdentifier(U"Skribolantium Backup"), "SKRIBOLANTIUM_BACKUP");
    // A volume identifier is cut to 32 characters.
    EXPECT_EQ(isoVolumeIdentifier(U"0123456789012345678901234567890123456789").size(), 32u);
}

TEST(MasteringNames, JolietKeepsUnicodeUpToSixtyFourCharacters) {
    EXPECT_EQ(jolietIdentifier(U"Überweisungsübersicht für Grüße.txt", 0),
              u"Überweisungsübersicht für Grüße.txt");
    // Each of ? * : ; and backslash becomes one underscore, while spaces and umlauts are kept.
    EXPECT_EQ(jolietIdentifier(U"what?*:;\\.txt", 0), u"what_____.txt");
    // A character beyond U+FFFF, which would take two UTF-16 units, becomes a single underscore.
    EXPECT_EQ(jolietIdentifier(U"smile\U0001F600", 0), u"smile_");

    std::u32string longName(80, U'ä');
    // 80 'ä' plus ".zip" is 84 characters, so the stem is cut to 60 and the extension still fits
    // in 64.
    std::u16string mapped = jolietIdentifier(longName + U".zip", 0);
    EXPECT_EQ(mapped.size(), 64u);
    EXPECT_EQ(mapped.substr(60), u".zip");
    // Variant 2 puts "~2" before the extension and takes its two places from the stem, leaving 58
    // 'ä'.
    std::u16string second = jolietIdentifier(longName + U".zip", 2);
    EXPECT_EQ(second.size(), 64u);
    EXPECT_EQ(second.substr(58), u"~2.zip");
    // jolietKey lets names that differ only in case be found as the same name.
    EXPECT_EQ(jolietKey(u"ReadMe.TXT"), jolietKey(u"readme.txt"));
}

TEST(MasteringNames, UdfNamesKeepLengthAndChooseTheCompression) {
    // 'ü' fits one byte, so all 254 characters are kept, and a longer name is cut to 254.
    EXPECT_EQ(udfIdentifier(std::u32string(254, U'ü'), 0).size(), 254u);
    EXPECT_EQ(udfIdentifier(std::u32string(300, U'a'), 0).size(), 254u);
    // '€' needs two bytes each, so only 127 of them fit in the same 254 bytes.
    EXPECT_EQ(udfIdentifier(std::u32string(200, U'€'), 0).size(), 127u);

    // The first byte gives the compression: 8 means one byte per character, here the Latin-1
    // bytes, and 16 means UTF-16 big-endian, so "5€" gives 00 35 20 AC.
    EXPECT_EQ(udfCompressed(u"Grüße"), std::string("\x08Gr\xfc\xdf"
                                                   "e"));
    EXPECT_EQ(udfCompressed(u"5€"), std::string("\x10\x00\x35\x20\xac", 5));
}
