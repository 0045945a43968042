/*
 * Tests the request-parameter chain: decodeparams turns the raw query into UTF-8, splitparams cuts
 * it into items, strtoint converts numbers, and readparams combines these into a TParams. Plain
 * raw bytes are read as Windows-1252, while the byte 0x7F followed by two hex digits stands for
 * the code point of that value.
 */
#include "service/requestparams.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The escape takes the next two hex digits. When they are missing or not hex, the escape and those
// characters are dropped: "a", esc, "zzb" gives "ab".
const std::string esc = "\x7f";

struct DecodeCase {
    std::string raw;
    std::string decoded;  // UTF-8
};

class Decodeparams : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decodeparams, UndoesEscapes) { EXPECT_EQ(decodeparams(GetParam().raw), GetParam().decoded); }

// An escaped 7F yields a literal 0x7F that is not read as a new escape, and an escaped 00 yields a
// real NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decodeparams,
    testing::Values(DecodeCase{"nr=3@newstatus=1", "nr=3@newstatus=1"},
                    DecodeCase{"bez=B" + esc + "FCro", "bez=B\u00fcro"},
                    DecodeCase{"bez=B" + esc + "fcro", "bez=B\u00fcro"},  // lower-case digits
                    DecodeCase{"bez=Haus" + esc + "40Ecke", "bez=Haus@Ecke"},
                    // Plain bytes are Windows-1252; escapes are code points U+0000 to U+00FF.
                    DecodeCase{"\x80\xfc\xff", "\u20ac\u00fc\u00ff"},
                    DecodeCase{esc + "80" + esc + "00", std::string("\u0080") + '\0'},
                    DecodeCase{"a" + esc, "a"}, DecodeCase{"a" + esc + "4", "a"},
                    DecodeCase{"a" + esc + "zzb", "ab"}, DecodeCase{"a" + esc + "4gb", "ab"},
                    DecodeCase{esc + "7F41",
                               "\x7f"
                               "41"},
                    DecodeCase{"", ""}));

struct SplitCase {
    std::string decoded;
    std::vector<std::string> items;
};

class Splitparams : public testing::TestWithParam<SplitCase> {};

TEST_P(Splitparams, SplitsAtSeparators) {
    EXPECT_EQ(splitparams(GetParam().decoded), GetParam().items);
}

// Both @ and U+00FF separate items. n separators give n+1 items with empty ones kept, while an
// empty string gives none.
INSTANTIATE_TEST_SUITE_P(
    Cases, Splitparams,
    testing::Values(SplitCase{"nr=3@newstatus=1", {"nr=3", "newstatus=1"}},
                    SplitCase{"user=PC1@@nr=2@", {"user=PC1", "", "nr=2", ""}},
                    SplitCase{"a\u00ffb\u00ff", {"a", "b", ""}}, SplitCase{"@", {"", ""}},
                    SplitCase{"", {}},
                    // Held in Windows-1252: what it lacks becomes "?", what it has stays.
                    SplitCase{"bez=\u0080\u20ac\u00fc\u4e2d", {"bez=?\u20ac\u00fc?"}}));

struct IntCase {
    std::string text;
    int32_t value;
};

class StrtointValid : public testing::TestWithParam<IntCase> {};

TEST_P(StrtointValid, Converts) { EXPECT_EQ(strtoint(GetParam().text), GetParam().value); }

// Accepted forms are leading spaces, a sign, and hex after $, x or 0x (lower-case x only). The
// whole int32 range converts, INT32_MIN included.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrtointValid,
    testing::Values(IntCase{"0", 0}, IntCase{"42", 42}, IntCase{"007", 7}, IntCase{"  5", 5},
                    IntCase{"+5", 5}, IntCase{"-5", -5}, IntCase{" -12", -12}, IntCase{"$1F", 31},
                    IntCase{"$ff", 255}, IntCase{"x10", 16}, IntCase{"0x10", 16},
                    IntCase{"-$10", -16}, IntCase{"-0x10", -16}, IntCase{"2147483647", INT32_MAX},
                    IntCase{"-2147483648", INT32_MIN}, IntCase{"$7FFFFFFF", INT32_MAX},
                    IntCase{"-$80000000", INT32_MIN}));

class StrtointInvalid : public testing::TestWithParam<std::string> {};

TEST_P(StrtointInvalid, ThrowsTheConversionMessage) {
    try {
        strtoint(GetParam());
        FAIL() << "no error for '" << GetParam() << "'";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), "'" + GetParam() + "' is not a valid integer value");
    }
}

// Trailing spaces, a sign alone or doubled, a hex prefix with no digits, upper-case X, exponents,
// values one past either int32 end and a non-ASCII digit all fail.
INSTANTIATE_TEST_SUITE_P(Cases, StrtointInvalid,
                         testing::Values("", " ", "abc", "1a", "5 ", "1.0", "+", "-", "--1", "+-1",
                                         "$", "0x", "x", "$G", "0X10", "X10", "1e3", "2147483648",
                                         "-2147483649", "$80000000", "99999999999999999999",
                                         "\u00b9"));

TEST(Readparams, MissingParametersKeepTheirDefaults) {
    EXPECT_EQ(readparams(""), TParams{});
    EXPECT_EQ(readparams("@"), TParams{});
}

TEST(Readparams, ReadsEveryPrefixAndTheLastOccurrenceWins) {
    // Each key is matched as a prefix at the start of an item. Here nr=1 then nr=4 gives 4, $A
    // gives 10, and the raw byte in bez is read as Windows-1252.
    const TParams expected{"PC1", "g\u00e9heim", "B\u00fcro;1", 2, 4, 10, -3, 1};
    EXPECT_EQ(readparams("user=PC1@pw=g" + esc +
                         "E9heim@bez=B\xfcro;1@status=2@nr=1@nr=4@"
                         "quelle=$A@ziel=-3@newstatus=1"),
              expected);
}

TEST(Readparams, IgnoresOtherItemsAndPrefixesNotAtTheStart) {
    // Keys match case-sensitively and only at the item start. The escaped @ still splits, so bez
    // ends at Haus and Ecke becomes an item of its own.
    const TParams p = readparams("Nr=5@ nr=6@nr@foo=1@xbez=a@bez=Haus" + esc + "40Ecke");
    EXPECT_EQ(p.nr, 0);
    EXPECT_EQ(p.bez, "Haus");
}

TEST(Readparams, BadIntegerStopsTheWholeRead) {
    // One bad number makes readparams throw instead of returning the other fields, and an empty
    // value counts as bad.
    EXPECT_THROW(readparams("bez=a@nr=abc"), std::invalid_argument);
    EXPECT_THROW(readparams("status="), std::invalid_argument);
    // An escaped separator splits a value like a plain one.
    EXPECT_THROW(readparams("nr=1" + esc + "41"), std::invalid_argument);
    // Escaped 40 is @, which leaves nr=1 and an empty item, whereas escaped 41 above turned the
    // value into 1A.
    EXPECT_EQ(readparams("nr=1" + esc + "40").nr, 1);
}

}  // namespace
