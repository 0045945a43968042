/*
 * Checks two path helpers against tables of cases. withoutTrailingBlanksAndDots strips blanks and
 * dots from the end of each name between separators, with "/" and "\" both counting as separators,
 * and keeps inner and leading ones. holdsForbiddenNameCharacter reports whether any name in a path
 * holds a refused character, control bytes included.
 */
#include "platform/fsquirks/windowsnames.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsNames, DropsTrailingBlanksAndDotsOfEachName) {
    struct Case {
        const char* path;
        const char* expected;
    } const cases[] = {
        {"/Sk00042 ", "/Sk00042"},
        {"/Sk00042/a.txt.", "/Sk00042/a.txt"},
        {"/Sk00042 . /a.txt. .", "/Sk00042/a.txt"},
        {"\\Sk00042 \\a b.txt", "\\Sk00042\\a b.txt"},  // inner blanks stay
        {"/ .a. /", "/ .a/"},                           // leading ones too
        {"/a/../b/./c", "/a/../b/./c"},                 // dot entries stay
        {"/a/.../b", "/a//b"},                          // nothing left of the name
        {"/a/.. /b", "/a//b"},                          // so no climbing either
        {"", ""},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutTrailingBlanksAndDots(c.path), c.expected) << c.path;
}

TEST(WindowsNames, FindsCharactersNamesCannotHold) {
    for (const char* refused : {"/a<b", "/a>b", "/Sk00001/a:b", "/\"x\"", "/a|b", "/wer?", "/Sk*",
                                "/a\tb", "/a\x01", "/a\x1f/b"})
        EXPECT_TRUE(holdsForbiddenNameCharacter(refused)) << refused;
    // The backslash, DEL (0x7f), UTF-8 bytes of umlauts and the punctuation in the last case all
    // pass, while every refused case holds one of the listed signs or a byte from 0x01 to 0x1f.
    for (const char* allowed : {"/Sk00001/daten.dat", "/a b/c.d", "/\\x", "/M\xC3\xBCller #1 (2)",
                                "/a\x7f", "/%&'+,;=@[]^_`{}~"})
        EXPECT_FALSE(holdsForbiddenNameCharacter(allowed)) << allowed;
}

}  // namespace
