/*
 * Tests ServiceLog, which appends entries to skribolantium_srvc.log in the given program folder,
 * each line ending in CR LF. A plain entry is one line, "<stamp> <text>". An error entry has four
 * lines: a banner, a stamp, the text and an empty line. Entry text is converted to Windows-1252,
 * and characters that break lines or steer a terminal become "?". Above one million bytes the file
 * is rotated. The helpers here split the file into lines and read back each line's stamp and text.
 */
#include "service/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fsquirks/exclusivefile.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const std::string kBanner = "******************* Fehler *********************";

class ServiceLogTest : public TempDirTest {
  protected:
    static void fill(const std::string& file, std::size_t size) {
        writeBytes(file, std::string(size, 'x'));
    }
};

// True when text matches the shape, where "#" stands for one digit.
bool shaped(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

bool isStamp(std::string_view text) {
    return shaped(text, "##.##.####") || shaped(text, "##.##.#### ##:##:##");
}

// A log line "<stamp> <text>": the text, or nothing when the line has another shape.
std::optional<std::string> lineText(const std::string& line) {
    // The 19-character stamp is tried first. Otherwise a full stamp would also match as a
    // 10-character date, and the text would start with "09:05:07".
    for (std::size_t stampSize : {19u, 10u}) {
        if (line.size() > stampSize && line[stampSize] == ' ' &&
            isStamp(std::string_view(line).substr(0, stampSize))) {
            return line.substr(stampSize + 1);
        }
    }
    return std::nullopt;
}

// Splits only at CR LF, so a lone CR or LF stays inside a line. An empty text gives no lines.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

}  // namespace

TEST(LogTimestamp, DateAndTimeButNoTimeAtMidnight) {
    struct Case {
        int hour, min, sec;
        std::string expected;
    };
    for (const Case& c :
         {Case{9, 5, 7, "01.06.2015 09:05:07"}, Case{0, 0, 0, "01.06.2015"},
          Case{0, 0, 1, "01.06.2015 00:00:01"}, Case{23, 59, 59, "01.06.2015 23:59:59"}}) {
        std::tm t{};
        // tm_year 115 is 2015 and tm_mon 5 is June.
        t.tm_year = 115, t.tm_mon = 5, t.tm_mday = 1;
        t.tm_hour = c.hour, t.tm_min = c.min, t.tm_sec = c.sec;
        EXPECT_EQ(logtimestamp(t), c.expected);
    }
}

TEST_F(ServiceLogTest, FirstEntryCreatesLogInProgramFolder) {
    // A folder given with a trailing slash still yields a single slash before the file name.
    ServiceLog log(dir.string() + "/");
    EXPECT_EQ(log.path(), dir.string() + "/skribolantium_srvc.log");
    log.writelogfile("Dienst gestartet");
    log.writeerrorlog("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x98\x83");
    log.writeerrorlog("");
    const auto lines = crlfLines(readBytes(log.path()));
    // One plain line plus two error entries of four lines each makes nine lines.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lineText(lines[0]), "Dienst gestartet") << lines[0];
    EXPECT_EQ(lines[1], kBanner);
    EXPECT_TRUE(isStamp(lines[2])) << lines[2];
    EXPECT_EQ(lines[3],
              "Gr\xFC\xDF"
              "e ?");  // Windows-1252, snowman replaced
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], kBanner);
    EXPECT_TRUE(isStamp(lines[6])) << lines[6];
    // lines[7] is the empty text of the second error entry, and lines[8] is its closing empty
    // line.
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "");
}

// Client text inside an entry must neither end its line nor steer a terminal; other text,
// other control characters included, stays as given.
TEST_F(ServiceLogTest, LineBreakingAndSteeringCharactersBecomeQuestionMarks) {
    struct Case {
        std::string text, expected;
    };
    // CR, LF, VT, FF, ESC and the two-byte C1 controls become "?". NUL, tab, BEL and DEL are kept.
    const std::vector<Case> cases = {
        {"Empfange /crlog\rFAKE LOG LINE", "Empfange /crlog?FAKE LOG LINE"},
        {"a\r\nb\nc\vd\fe", "a??b?c?d?e"},
        {"esc \x1B[31mred\x1B[0m", "esc ?[31mred?[0m"},
        {std::string("nul\0tab\tname.txt bel\a\x7F", 22),
         std::string("nul\0tab\tname.txt bel\a\x7F", 22)},
        {"c1 \xC2\x85 \xC2\x9B end", "c1 ? ? end"},
        {"kept \xC3\xBC \xC2\xA0", "kept \xFC \xA0"},  // not controls: Windows-1252
    };
    ServiceLog log(dir.string());
    for (const Case& c : cases) log.writelogfile(c.text);
    const auto lines = crlfLines(readBytes(log.path()));
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lineText(lines[i]), cases[i].expected) << lines[i];

    log.writeerrorlog("x\ry");
    const auto withError = crlfLines(readBytes(log.path()));
    ASSERT_EQ(withError.size(), cases.size() + 4);
    // Error text is cleaned as well. It is the third of the four lines that follow the plain
    // entries.
    EXPECT_EQ(withError[cases.size() + 2], "x?y");
}

TEST_F(ServiceLogTest, RotatesOnlyAboveOneMillionBytes) {
    ServiceLog log(dir.string());
    const std::string old = log.path() + "old";
    // Exactly 1,000,000 bytes is not above the limit, so the entry is appended with no rotation.
    fill(log.path(), 1000000);
    log.writelogfile("a");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_GT(fs::file_size(log.path()), 1000000u);

    std::ofstream(old) << "previous generation";
    // At 1,000,001 bytes the next entry first renames the file to the "old" name, replacing the
    // earlier generation. It then starts a new file that holds only this entry.
    fs::resize_file(log.path(), 1000001);
    log.writelogfile("b");
    EXPECT_EQ(fs::file_size(old), 1000001u);  // replaced the previous generation
    const auto lines = crlfLines(readBytes(log.path()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lineText(lines[0]), "b") << lines[0];
}

TEST_F(ServiceLogTest, UnwritableLogThrows) {
    // A log whose folder does not exist fails on its first entry.
    ServiceLog missing((dir / "nofolder").string());
    EXPECT_THROW(missing.writelogfile("x"), std::system_error);

    ServiceLog log(dir.string());
    log.writelogfile("first");
    {
        // While another handle holds the file, the error entry cannot be written and throws.
        ExclusiveFile held(log.path(), ExclusiveFile::Mode::read);
        EXPECT_THROW(log.writeerrorlog("x"), std::system_error);
    }
    log.writelogfile("after release");  // the failed entry left nothing open
    EXPECT_EQ(crlfLines(readBytes(log.path())).size(), 2u);
}

// Four threads each write 150 entries, alternating plain and error entries.
TEST_F(ServiceLogTest, ConcurrentEntriesNeverInterleave) {
    ServiceLog log(dir.string());
    constexpr int kThreads = 4;
    constexpr int kEntries = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i) {
                const std::string text = "T" + std::to_string(t) + "-" + std::to_string(i);
                if (i % 2) {
                    log.writeerrorlog(text);
                } else {
                    log.writelogfile(text);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto lines = crlfLines(readBytes(log.path()));
    std::set<std::string> seen;
    // Walks the file as a mix of four-line error entries and single lines. Any torn line fails the
    // parse.
    for (std::size_t i = 0; i < lines.size();) {
        if (lines[i] == kBanner) {
            ASSERT_LT(i + 3, lines.size());
            EXPECT_TRUE(isStamp(lines[i + 1])) << lines[i + 1];
            EXPECT_EQ(lines[i + 3], "");
            seen.insert(lines[i + 2]);
            i += 4;
        } else {
            const std::optional<std::string> text = lineText(lines[i]);
            ASSERT_TRUE(text) << "line " << i << ": " << lines[i];
            seen.insert(*text);
            ++i;
        }
    }
    // 600 distinct texts means no entry was lost or merged with another.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
}
