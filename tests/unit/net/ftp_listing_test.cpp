/*
 * Verifies how a list of FtpListItem entries becomes directory-listing text in three forms:
 * ls-style Unix lines, bare names, and machine-readable facts. renderListing sorts the entries,
 * formats each one as a CR LF line and hands the text to a callback in pieces no longer than a
 * byte limit. The local wrapper gathers those pieces under a 1 MiB limit so that a whole listing
 * compares as one string. The fixture pins the time zone so that dates are predictable.
 * findIgnoringCase is checked separately for case-insensitive lookup.
 */
#include "net/ftp/ftp_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace skr::ftp;

// The listing shows local time; pin the zone so the expected texts hold everywhere.
class FtpListing : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // Without tzset the C library may keep using the zone it read earlier, even after TZ
        // changes.
        tzset();
    }
};

constexpr std::time_t kNow = 1765550000;  // 2025-12-12 14:33:20 UTC
constexpr std::time_t kDay = 24 * 60 * 60;

// This wrapper shadows the library function, which is why the call inside it is qualified; 1 << 20
// bytes is far more than any test listing, so everything arrives in one piece.
std::string renderListing(skr::ftp::FtpListing items, ListingKind kind, std::time_t now) {
    std::string text;
    skr::ftp::renderListing(items, kind, now, 1 << 20,
                            [&](std::string_view piece) { text += piece; });
    return text;
}

TEST_F(FtpListing, UnixLinesShowTimeForRecentEntriesAndYearOtherwise) {
    struct Case {
        FtpListItem item;
        const char* expected;
    };
    // One day old and 100 days old show the time, 200 days old shows the year, and two days in the
    // future also shows the year, so only recent past dates get a time; a size beyond 32 bits
    // prints in full, and the size column stays right-aligned.
    const Case cases[] = {
        {{"Sk00007", 0, kNow - kDay, true},
         "drwxr-xr-x 1 owner group             0 Dec 11 14:33 Sk00007"},
        {{"big.iso", 5000000000, kNow - 100 * kDay, false},
         "-rw-r--r-- 1 owner group    5000000000 Sep  3 14:33 big.iso"},
        {{"old.zip", 12, kNow - 200 * kDay, false},
         "-rw-r--r-- 1 owner group            12 May 26  2025 old.zip"},
        {{"future.txt", 1, kNow + 2 * kDay, false},
         "-rw-r--r-- 1 owner group             1 Dec 14  2025 future.txt"},
        {{"a name", 3, kNow, false}, "-rw-r--r-- 1 owner group             3 Dec 12 14:33 a name"},
    };
    for (const auto& c : cases) EXPECT_EQ(unixListLine(c.item, kNow), c.expected);
}

TEST_F(FtpListing, MachineFactsNameTheEntryKind) {
    // The modify fact is the timestamp as YYYYMMDDHHMMSS, and "." and ".." get cdir and pdir
    // rather than dir.
    EXPECT_EQ(machineFacts({"f", 42, kNow, false}), "type=file;size=42;modify=20251212143320;");
    EXPECT_EQ(machineFacts({"d", 0, kNow, true}), "type=dir;size=0;modify=20251212143320;");
    EXPECT_EQ(machineFacts({".", 0, kNow, true}), "type=cdir;size=0;modify=20251212143320;");
    EXPECT_EQ(machineFacts({"..", 0, kNow, true}), "type=pdir;size=0;modify=20251212143320;");
}

TEST_F(FtpListing, RendersEachKindOfListing) {
    const skr::ftp::FtpListing items = {
        {".", 0, kNow, true}, {"..", 0, kNow, true}, {"x", 1, kNow, false}};
    EXPECT_EQ(renderListing(items, ListingKind::NamesOnly, kNow), ".\r\n..\r\nx\r\n");
    EXPECT_EQ(renderListing(items, ListingKind::Machine, kNow),
              "type=cdir;size=0;modify=20251212143320; .\r\n"
              "type=pdir;size=0;modify=20251212143320; ..\r\n"
              "type=file;size=1;modify=20251212143320; x\r\n");
    auto lines = renderListing(items, ListingKind::Unix, kNow);
    // Unix lines are only counted and spot-checked here, since their format is covered above; an
    // empty list gives no text at all, not even a line end.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_NE(lines.find(" ..\r\n"), std::string::npos);
    EXPECT_TRUE(renderListing({}, ListingKind::Unix, kNow).empty());
}

TEST_F(FtpListing, HandsTheTextOutInPiecesOfWholeLines) {
    skr::ftp::FtpListing items;
    for (int i = 0; i < 10; ++i) items.push_back({"name" + std::to_string(i), 1, kNow, false});
    std::vector<std::string> pieces;
    skr::ftp::renderListing(items, ListingKind::NamesOnly, kNow, 14,
                            [&](std::string_view piece) { pieces.emplace_back(piece); });
    // "nameN\r\n" is 7 bytes: two lines make a piece.
    ASSERT_EQ(pieces.size(), 5u);
    // Each piece is filled exactly to the limit because the 7-byte lines divide 14 evenly, and no
    // line is split across pieces.
    for (const auto& piece : pieces) EXPECT_EQ(piece.size(), 14u) << piece;
    EXPECT_EQ(pieces.front(), "name0\r\nname1\r\n");
}

TEST_F(FtpListing, ListsDotEntriesFirstThenNamesWithoutRegardToCase) {
    // Given in an order a Linux folder read may deliver.
    const skr::ftp::FtpListing items = {
        {"Sk00042", 0, kNow, true}, {".", 0, kNow, true},
        {"b.txt", 1, kNow, false},  {"\xC3\xA4nderung", 1, kNow, false},  // "änderung"
        {"..", 0, kNow, true},      {"A.txt", 1, kNow, false},
        {"sk00003", 0, kNow, true}, {"\xC3\x84pfel", 1, kNow, false},  // "Äpfel"
        {"a.txt", 1, kNow, false},  {"Sk99999", 0, kNow, true},
        {"_x", 1, kNow, false},
    };
    auto names = renderListing(items, ListingKind::Machine, kNow);
    std::string order;
    // Machine lines put the name after "; ", so each name is cut out between that separator and
    // the following CR.
    for (size_t at = 0; (at = names.find("; ", at)) != std::string::npos; at += 2)
        order += names.substr(at + 2, names.find('\r', at) - at - 2) + "|";
    // Dot entries lead wherever they were given; the rest compare case-insensitively with ties in
    // byte order (A.txt before a.txt, sk00003 before Sk00042), and "_" and non-ASCII names follow
    // letters, with case folded for non-ASCII too, which is why änderung comes before Äpfel.
    EXPECT_EQ(order,
              ".|..|A.txt|a.txt|b.txt|sk00003|Sk00042|Sk99999|_x|"
              "\xC3\xA4nderung|\xC3\x84pfel|");
}

TEST_F(FtpListing, FindsNamesWithoutRegardToCasePreferringTheExactOne) {
    const skr::ftp::FtpListing items = {
        {"b.TXT", 1, kNow, false}, {"B.txt", 2, kNow, false}, {"\xC3\x84pfel", 3, kNow, false}};
    struct Case {
        const char* name;
        int64_t size;  // of the entry found; 0: none
    };
    const Case cases[] = {
        {"b.TXT", 1},        {"B.txt", 2}, {"b.txt", 2} /* first in byte order */,
        {"\xC3\xA4PFEL", 3}, {"c.txt", 0}, {"b.tx", 0},
    };
    for (const auto& c : cases) {
        const FtpListItem* found = findIgnoringCase(items, c.name);
        EXPECT_EQ(found ? found->size : 0, c.size) << c.name;
    }
}

}  // namespace
