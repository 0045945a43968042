/*
 * Tests the path and text helpers from fileutil/paths.h against tables of input and expected
 * output. Tests forcedirs in a temporary folder, with a fixture that puts back the working folder
 * forcedirs changes.
 */
#include "fileutil/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

// Exactly one trailing slash or backslash goes, and a lone root stays but turns into "/", so
// "/x//" keeps one slash.
TEST(Paths, Stripbackslash) {
    struct Case {
        std::string in, out;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"/", "/"}, Case{"\\", "/"}, Case{"/x/", "/x"}, Case{"/x\\", "/x"},
          Case{"/x//", "/x/"}, Case{"/x", "/x"}, Case{"rel/", "rel"}}) {
        EXPECT_EQ(stripbackslash(c.in), c.out) << c.in;
    }
}

TEST(Paths, Fixslashes) {
    struct Case {
        std::string in, out;
    };
    // Backslashes count as slashes and each pair of slashes becomes one, so two slashes give one
    // and three or four give two.
    for (const Case& c :
         {Case{"/data\\/Sk00001/a.txt", "/data/Sk00001/a.txt"},
          Case{"/data//Sk00007/a.txt", "/data/Sk00007/a.txt"}, Case{"a////b", "a//b"},
          Case{"a///b", "a//b"}, Case{"\\Sk00001\\x", "/Sk00001/x"}, Case{"", ""}}) {
        EXPECT_EQ(fixslashes(c.in), c.out) << c.in;
    }
}

TEST(Paths, CleannameBlanksForbiddenCharactersKeepingLength) {
    EXPECT_EQ(cleanname("a:b*c"), "a b c");
    EXPECT_EQ(cleanname("x?/\\|<>\"y"), "x       y");
    EXPECT_EQ(cleanname("M\xC3\xBCller"), "M\xC3\xBCller");
}

TEST(Paths, Zeropad) {
    struct Case {
        int64_t value;
        int width;
        std::string out;
    };
    // Zeros fill on the left up to width and a longer number is never cut. A minus sign counts as
    // one character, so -7 gives 000-7.
    for (const Case& c : {Case{7, 5, "00007"}, Case{123456, 5, "123456"}, Case{99999, 5, "99999"},
                          Case{0, 5, "00000"}, Case{-7, 5, "000-7"}, Case{5, 0, "5"}}) {
        EXPECT_EQ(zeropad(c.value, c.width), c.out) << c.value;
    }
}

TEST(Paths, CalendarPartsInLocalTime) {
    std::tm parts{};
    // tm_mon 5 is June, which comes back as month 6; tm_isdst -1 lets mktime work out summer time.
    parts.tm_year = 2015 - 1900, parts.tm_mon = 5, parts.tm_mday = 1, parts.tm_hour = 9;
    parts.tm_isdst = -1;
    const std::time_t t = std::mktime(&parts);
    EXPECT_EQ(yearof(t), 2015);
    EXPECT_EQ(monthof(t), 6);
    EXPECT_EQ(dayof(t), 1);
    const auto tp = std::chrono::system_clock::from_time_t(t);
    EXPECT_EQ(yearof(tp), 2015);
    EXPECT_EQ(monthof(tp), 6);
    EXPECT_EQ(dayof(tp), 1);
}

TEST(Paths, Hexbyte) {
    struct Case {
        std::string in;
        int out;
    };
    // The first two characters must both be hex digits in either case. Anything after them is
    // ignored, and anything else gives -1.
    for (const Case& c :
         {Case{"4F", 79}, Case{"FF", 255}, Case{"ff", 255}, Case{"00x", 0}, Case{"aB", 171},
          Case{"G0", -1}, Case{"0 ", -1}, Case{"F", -1}, Case{"", -1}}) {
        EXPECT_EQ(hexbyte(c.in), c.out) << c.in;
    }
}

TEST(Paths, Rootlength) {
    struct Case {
        std::string in;
        std::size_t out;
    };
    // A leading slash or backslash counts as one character, also in front of a //server name.
    for (const Case& c :
         {Case{"/a", 1}, Case{"//srv/share", 1}, Case{"\\a", 1}, Case{"a/b", 0}, Case{"", 0}}) {
        EXPECT_EQ(rootlength(c.in), c.out) << c.in;
    }
}

class Forcedirs : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        base = dir;
        // forcedirs changes the working folder, so the fixture puts the old one back in TearDown.
        saved = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(saved);
        TempDirTest::TearDown();
    }
    fs::path base, saved;
};

TEST_F(Forcedirs, CreatesAncestorsAndEntersTheFolder) {
    const std::string target = base.string() + "/x\\y/z/";
    ASSERT_TRUE(forcedirs(target));
    EXPECT_TRUE(fs::is_directory(base / "x" / "y" / "z"));
    EXPECT_EQ(fs::current_path(), base / "x" / "y" / "z");
}

TEST_F(Forcedirs, ExistingFolderIsFine) {
    ASSERT_TRUE(forcedirs(base.string()));
    EXPECT_EQ(fs::current_path(), base);
    EXPECT_TRUE(forcedirs("/"));
}

// Only absolute paths are made; relative ones return false and create nothing under the working
// folder.
TEST_F(Forcedirs, RelativeOrEmptyPathCreatesNothing) {
    fs::current_path(base);
    EXPECT_FALSE(forcedirs(""));
    EXPECT_FALSE(forcedirs("ab"));
    EXPECT_FALSE(forcedirs("ab/cd"));
    EXPECT_TRUE(fs::is_empty(base));
}

TEST_F(Forcedirs, FileInTheWayGivesFalse) {
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(forcedirs((base / "file" / "sub").string()));
    EXPECT_FALSE(forcedirs((base / "file").string()));
}
