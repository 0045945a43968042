/*
 * Tests how the tenant table is read from and written to an IniFile. readMandanten reads the count
 * and each numbered section into a TMandanten, which it sizes for that count. putMandanten and
 * putCounts write them back, and updateFile saves the file. The tests cover missing, odd and
 * oversized counts, status mapping, and case-insensitive section and key names. They also cover
 * password storage in every file encoding, the exact range that is written, and rolling the table
 * back to a mark.
 */
#include "service/mandanten.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class MandantenTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = file("server.ini");
    }

    std::string path;
};

}  // namespace

TEST_F(MandantenTest, NoFileGivesOneFreeTenant) {
    const IniFile ini(path);
    TMandanten table;
    // With no file, the count is 1 and the backup mode is 1. That gives a table of 40 entries
    // whose first tenant is free and named "unbenutzt".
    EXPECT_EQ(readMandanten(ini, table), 1);
    EXPECT_EQ(readSicherungen(ini), 1);
    EXPECT_EQ(table.size(), 40u);
    EXPECT_EQ(table[1].nr, 1);
    EXPECT_EQ(table[1].status, 0);
    EXPECT_EQ(table[1].bezeichnung, "unbenutzt");
    EXPECT_EQ(table[1].pw, "");
    EXPECT_EQ(table[1].user, "");
}

TEST_F(MandantenTest, LoadsStatusesNamesAndCaseInsensitiveNames) {
    // Windows-1252 file: "ä" is one byte, sections and keys in other letter case.
    writeBytes(path,
               "[ANZAHL]\r\nDATENS\xC4TZE=7\r\n[sicherungen]\r\nmodus=6\r\n"
               "[1]\r\nStatus=0\r\nBezeichnung=M\xFCller\r\nUser=PC9\r\n"
               "[2]\r\nstatus=3\r\nbezeichnung=\r\n[3]\r\nStatus=2\r\n[4]\r\nStatus=4\r\n"
               "[5]\r\nStatus=1\r\n[6]\r\nStatus=7\r\n[7]\r\nStatus=kaputt\r\n[8]\r\nStatus=3\r\n");
    const IniFile ini(path);
    TMandanten table;
    // The sections and keys in other letter case are still found.
    ASSERT_EQ(readMandanten(ini, table), 7);
    EXPECT_EQ(readSicherungen(ini), 6);
    // File statuses 2 and 3 read as 1, and "kaputt" reads as 0. Statuses 0, 1, 4 and 7 are kept.
    const int32_t expected[] = {0, 1, 1, 4, 1, 7, 0};
    for (int n = 1; n <= 7; ++n) {
        EXPECT_EQ(table[n].status, expected[n - 1]) << n;
        EXPECT_EQ(table[n].nr, n);
    }
    // The name is read from Windows-1252 and returned as UTF-8.
    EXPECT_EQ(table[1].bezeichnung, "M\xC3\xBCller");
    EXPECT_EQ(table[1].user, "");         // holders are not kept across starts
    EXPECT_EQ(table[2].bezeichnung, "");  // present but empty
    // A section without a Bezeichnung key gets the default "unbenutzt", unlike section 2, whose
    // key is empty.
    EXPECT_EQ(table[3].bezeichnung, "unbenutzt");
    EXPECT_EQ(table[8].nr, 0);                        // beyond the count: not read
    EXPECT_EQ(ini.readInteger("2", "Status", 0), 3);  // the file keeps 3 until a save
}

TEST_F(MandantenTest, CountEdgeCases) {
    struct Case {
        std::string count;
        int32_t datensaetze;
        std::size_t entries;
    };
    // Zero and negative counts read as 0 with 20 entries. An unreadable count falls back to 1 with
    // 40 entries, and "0x2" reads as 2 with 60. The table is always the count plus one, times 20
    // entries.
    for (const Case& c : {Case{"0", 0, 20}, Case{"-1", 0, 20}, Case{"-5", 0, 20}, Case{"x", 1, 40},
                          Case{"0x2", 2, 60}}) {
        IniFile ini(path);
        ini.writeString("Anzahl", "Datens\xC3\xA4tze", c.count);
        TMandanten table;
        EXPECT_EQ(readMandanten(ini, table), c.datensaetze) << c.count;
        EXPECT_EQ(table.size(), c.entries) << c.count;
    }
    IniFile huge(path);
    huge.writeInteger("Anzahl", "Datens\xC3\xA4tze", 2000000000);
    TMandanten table;
    // A count of two thousand million makes readMandanten throw std::length_error.
    EXPECT_THROW(readMandanten(huge, table), std::length_error);
}

TEST(TMandanten, ResizeKeepsEntriesAndChecksIndexes) {
    TMandanten table;
    // resizeFor with a negative count leaves the table empty, unlike readMandanten, which turns a
    // negative count into 0.
    table.resizeFor(-1);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.contains(0));
    table.resizeFor(-7);
    EXPECT_EQ(table.size(), 0u);
    table.resizeFor(1);
    table[39] = TMandant{39, 4, "b", "p", "u"};
    // Growing from 40 to 60 entries keeps entry 39. The new entries are default, with nr 0 and an
    // empty name.
    table.resizeFor(2);
    EXPECT_EQ(table.size(), 60u);
    EXPECT_EQ(table[39].bezeichnung, "b");
    EXPECT_EQ(table[59].nr, 0);
    EXPECT_EQ(table[59].bezeichnung, "");
    EXPECT_TRUE(table.contains(59));
    EXPECT_FALSE(table.contains(60));
    EXPECT_FALSE(table.contains(-1));
    // at checks the index against the size and throws for 60 and for -1.
    EXPECT_THROW(table.at(60), std::out_of_range);
    EXPECT_THROW(table.at(-1), std::out_of_range);
}

TEST_F(MandantenTest, PasswordIsStoredAsComplementedBytes) {
    // An empty password stays empty.
    EXPECT_EQ(scramblepw("", 1), "");
    IniFile ini(path);
    TMandanten table;
    table.resizeFor(1);
    table[1] = TMandant{1, 1, "Erster", "abc", "PC1"};
    putMandanten(ini, table, 1, 1);
    ini.updateFile();
    // The PW bytes in the file differ from the clear "abc", while the other keys are written as
    // given. Each section ends with an empty line.
    EXPECT_EQ(readBytes(path),
              "[1]\r\nNummer=1\r\nStatus=1\r\nBezeichnung=Erster\r\nPW=\x9E\x9D\x9C\r\n"
              "User=PC1\r\n\r\n");
    TMandanten reread;
    readMandanten(IniFile(path), reread);
    EXPECT_EQ(reread[1].pw, "abc");
}

TEST_F(MandantenTest, StorablePasswordsSurviveTheFileInEveryEncoding) {
    const std::string passwords[] = {
        "abc",
        "M\xC3\xA4"
        "dchen\xC3\x9F"
        "1",  // Mädchenß1
        "\xC3\x84\xC3\x96\xC3\x9C"
        "x",  // ÄÖÜx
        "\xE2\x82\xAC"
        "uro\xE2\x80\x9C"
        "!",  // €uro“!
        "a\xC3\xBF\xC3\xA4"
        "b",  // aÿäb: ÿ is stored as NUL
        "a b",
    };
    // Each password is saved and read back in a file that starts with no byte order mark, then
    // with the UTF-8 mark, then with each UTF-16 mark.
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF"),
                                   std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        for (const std::string& pw : passwords) {
            ASSERT_TRUE(passwordStorable(pw)) << pw;
            writeBytes(path, bom);
            IniFile ini(path);
            TMandanten table;
            table.resizeFor(1);
            table[1] = TMandant{1, 0, "x", pw, ""};
            // The count is written as well, since readMandanten reads only the sections up to the
            // count.
            putCounts(ini, 1, 1);
            putMandanten(ini, table, 1, 1);
            ini.updateFile();
            TMandanten reread;
            ASSERT_EQ(readMandanten(IniFile(path), reread), 1);
            EXPECT_EQ(reread[1].pw, pw) << "bom size " << bom.size();
        }
    }
}

// Refused are passwords whose stored form would break the line, or would start or end with a
// blank. Also refused are those with a character Windows-1252 lacks and those that are not valid
// UTF-8.
TEST(Passwords, StorableRefusesWhatTheFileCannotHold) {
    struct Case {
        std::string pw;
        bool storable;
    };
    for (const Case& c : {
             Case{"", true}, Case{"x\xC3\xB2y", false},  // ò complements to CR
             Case{"x\xC3\xB5y", false},                  // õ complements to LF
             Case{"\xC3\x9F"
                  "ab",
                  false},                // ß first: a blank
             Case{"ab\xC3\x9F", false},  // ß last
             Case{"a\xC3\x9F"
                  "b",
                  true},                   // ß inside
             Case{"\xC3\xA4", false},      // ä alone: a control character
             Case{"\xE2\x98\x83", false},  // not in Windows-1252
             Case{"a\xFF", false},         // invalid UTF-8
         }) {
        EXPECT_EQ(passwordStorable(c.pw), c.storable) << c.pw;
    }
}

TEST_F(MandantenTest, PutMandantenWritesExactlyTheRange) {
    TMandanten table;
    table.resizeFor(5);
    for (int n = 1; n <= 5; ++n) table[n] = TMandant{n, n % 2, "M" + std::to_string(n), "", ""};
    struct Case {
        int32_t a, e;
        std::vector<std::string> sections;
    };
    // A start above the end writes no section, and a range of one writes one section.
    for (const Case& c : {Case{2, 5, {"2", "3", "4", "5"}}, Case{5, 2, {}}, Case{3, 3, {"3"}}}) {
        IniFile ini(path);
        putMandanten(ini, table, c.a, c.e);
        EXPECT_EQ(ini.sectionNames(), c.sections) << c.a << ".." << c.e;
    }
    IniFile ini(path);
    putMandanten(ini, table, 2, 2);
    // Each section gets the five keys in this order.
    EXPECT_EQ(ini.keyNames("2"),
              (std::vector<std::string>{"Nummer", "Status", "Bezeichnung", "PW", "User"}));
    // A range beyond the 120-entry table throws std::out_of_range.
    EXPECT_THROW(putMandanten(ini, table, 119, 120), std::out_of_range);
}

TEST_F(MandantenTest, PutCountsReplacesInPlace) {
    // The existing count is replaced where it stands, without moving its section. The missing
    // Sicherungen section is appended after the other sections.
    writeBytes(path, "[Anzahl]\r\nDatens\xE4tze=3\r\n[Ports]\r\nHttp=8035\r\n");
    IniFile ini(path);
    putCounts(ini, 4, 2);
    ini.updateFile();
    EXPECT_EQ(readBytes(path),
              "[Anzahl]\r\nDatens\xE4tze=4\r\n\r\n[Ports]\r\nHttp=8035\r\n\r\n"
              "[Sicherungen]\r\nModus=2\r\n\r\n");
}

// A change after the mark comes back out, also through a shrink and a growth; one before
// it stays.
TEST(TMandanten, RollbackRestoresEntriesAndSizeSinceTheMark) {
    TMandanten table;
    table.resizeFor(2);
    table[1] = TMandant{1, 1, "eins", "", ""};
    table[59] = TMandant{59, 0, "above the count", "", ""};
    // The mark records the entries and the size that rollback returns to.
    table.mark();
    table[1].status = 3;
    table.at(2).bezeichnung = "zwei";
    // Shrinking to 40 entries drops entry 59, and growing to 80 entries brings it back empty.
    // Rollback must still restore its old name and the size of 60.
    table.resizeFor(1);
    table.resizeFor(3);
    table[59].bezeichnung = "";
    table.rollback();
    EXPECT_EQ(table.size(), 60u);
    EXPECT_EQ(table[1].status, 1);
    EXPECT_EQ(table[2].bezeichnung, "");
    EXPECT_EQ(table[59].bezeichnung, "above the count");

    table[1].status = 2;
    table.mark();
    // A change made before the latest mark survives the rollback.
    table.rollback();
    EXPECT_EQ(table[1].status, 2);
}
