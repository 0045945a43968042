/*
 * Tests IniFile, which parses an INI text into sections and keys that are looked up without regard
 * to case. It edits that text in memory through writeString, writeInteger and eraseSection, and
 * updateFile saves it. A save uses a temporary file in the folder's .skrtmp, writes in the
 * encoding the file was read in, sets private permissions and leaves no temporary behind when it
 * fails. mark and rollback undo every change made after the mark.
 */
#include "fileutil/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class IniFileTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = file("settings.ini");
    }

    std::string path;
};

}  // namespace

TEST_F(IniFileTest, ParsesLinesSectionsAndComments) {
    // The text mixes CR, LF and CRLF line ends. Keys and values are trimmed of blanks and control
    // characters such as \x01 and \x02, and a value is split at its first =. Lines before the
    // first section, lines without = and lines starting with ; are not keys.
    writeBytes(path,
               "stray=1\r\n; comment\r[Ports]\nHttp = 8040 \r\n\x01 Ftp1=8041\x02\n"
               "noequals\n[ Ordner ]\r\nisovz=/srv/iso=x\r\nleer=\r\n[ports]\r\nFtp2=8042\r\n"
               "[broken\r\n;x=1\r\n");
    const IniFile ini(path);
    // Sections named twice in different case appear once, in the spelling first seen.
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Ports", "Ordner"}));
    EXPECT_EQ(ini.readString("PORTS", "http", "d"), "8040");
    EXPECT_EQ(ini.readString("Ports", "FTP1", "d"), "8041");
    EXPECT_EQ(ini.readString("Ports", "Ftp2", "d"), "8042");  // repeated section merges
    EXPECT_EQ(ini.readString("ordner", "ISOVZ", "d"), "/srv/iso=x");
    EXPECT_EQ(ini.readString("Ordner", "leer", "d"), "");
    EXPECT_TRUE(ini.valueExists("Ordner", "leer"));
    EXPECT_EQ(ini.readString("Ordner", "fehlt", "d"), "d");
    EXPECT_EQ(ini.readString("Fehlt", "Http", "d"), "d");
    EXPECT_FALSE(ini.sectionExists("stray"));
    EXPECT_FALSE(ini.valueExists("Ports", "noequals"));
    // "[broken" is no section header, so its line and the comment belong to "ports".
    EXPECT_EQ(ini.keyNames("Ports"), (std::vector<std::string>{"Http", "Ftp1", "Ftp2"}));
}

// readInteger trims blanks and takes an optional sign with decimals, or 0x hex. Hex wraps into 32
// bits, so 0xFFFFFFFF is -1. A decimal above 2147483647, hex beyond 32 bits or any leftover
// character gives the default.
TEST_F(IniFileTest, ReadIntegerForms) {
    struct Case {
        std::string value;
        int32_t expected;
    };
    const Case cases[] = {{"12", 12},
                          {"-5", -5},
                          {"+7", 7},
                          {"0x1F", 31},
                          {"0XfF", 255},
                          {"0xFFFFFFFF", -1},
                          {"2147483647", 2147483647},
                          {"2147483648", 99},
                          {"0x100000000", 99},
                          {"0x", 99},
                          {"12abc", 99},
                          {"abc", 99},
                          {"", 99},
                          {"-", 99},
                          {" 42 ", 42},
                          {"0x-1", 99}};
    IniFile ini(path);
    for (const Case& c : cases) {
        ini.writeString("S", "k", c.value);
        EXPECT_EQ(ini.readInteger("S", "k", 99), c.expected) << "'" << c.value << "'";
    }
    EXPECT_EQ(ini.readInteger("S", "missing", 99), 99);
}

// writeString takes UTF-8 and a new file is saved as Windows-1252, so ä (C3 A4) is written as the
// single byte E4; each section ends with a blank line.
TEST_F(IniFileTest, MissingFileIsEmptyAndFirstSaveWritesCp1252WithCrLf) {
    IniFile ini(path);
    EXPECT_TRUE(ini.sectionNames().empty());
    ini.writeInteger("Ports", "Http", 8035);
    ini.writeString("Anzahl", "Datens\xC3\xA4tze", "1");
    ini.updateFile();
    EXPECT_EQ(readBytes(path), "[Ports]\r\nHttp=8035\r\n\r\n[Anzahl]\r\nDatens\xE4tze=1\r\n\r\n");
    EXPECT_EQ(ini.encoding(), IniFile::Encoding::cp1252);
}

// With umask 0 a plain create would let everyone read the file. The save still gives 0600, or 0640
// in a set-group-ID folder, and it narrows a file that was 0644.
TEST_F(IniFileTest, SavesArePrivateWhateverTheUmaskOrTheModeBefore) {
    // The tenants' passwords are in it: only the service, and where the package hands the
    // folder its group by the set-group-ID bit, that group may read it.
    struct Case {
        bool groupFolder;
        bool existedWorldReadable;
        mode_t mode;
    } cases[] = {{false, false, 0600}, {false, true, 0600}, {true, false, 0640}};
    const mode_t umask = ::umask(0);
    for (const Case& c : cases) {
        fs::remove(path);
        fs::permissions(dir, fs::perms::set_gid,
                        c.groupFolder ? fs::perm_options::add : fs::perm_options::remove);
        if (c.existedWorldReadable) {
            writeBytes(path, "[A]\r\nk=1\r\n");
            fs::permissions(path, fs::perms(0644));
        }
        IniFile ini(path);
        ini.writeString("A", "k", "2");
        ini.updateFile();
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(c.mode))
            << c.groupFolder << c.existedWorldReadable;
    }
    ::umask(umask);
}

// A byte order mark selects UTF-8, UTF-16 LE or UTF-16 BE, and no mark means Windows-1252. Lookups
// return UTF-8, and the save writes the mark, the new line and the closing blank line in the same
// encoding.
TEST_F(IniFileTest, WritesBackInTheEncodingRead) {
    struct Case {
        std::string bom;
        std::string body;  // "[A]\r\nk=ä\r\n" in the encoding
        IniFile::Encoding encoding;
        std::string added;  // "x=ö\r\n" in the encoding
    };
    const Case cases[] = {
        {"", "[A]\r\nk=\xE4\r\n", IniFile::Encoding::cp1252, "x=\xF6\r\n"},
        {"\xEF\xBB\xBF", "[A]\r\nk=\xC3\xA4\r\n", IniFile::Encoding::utf8, "x=\xC3\xB6\r\n"},
        {"\xFF\xFE", std::string("[\0A\0]\0\r\0\n\0k\0=\0\xE4\0\r\0\n\0", 20),
         IniFile::Encoding::utf16le, std::string("x\0=\0\xF6\0\r\0\n\0", 10)},
        {"\xFE\xFF", std::string("\0[\0A\0]\0\r\0\n\0k\0=\0\xE4\0\r\0\n", 20),
         IniFile::Encoding::utf16be, std::string("\0x\0=\0\xF6\0\r\0\n", 10)},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.bom + c.body);
        IniFile ini(path);
        EXPECT_EQ(ini.encoding(), c.encoding);
        EXPECT_EQ(ini.readString("a", "K", ""), "\xC3\xA4");
        ini.writeString("A", "x", "\xC3\xB6");
        ini.updateFile();
        const std::string blank =
            c.encoding == IniFile::Encoding::utf16le   ? std::string("\r\0\n\0", 4)
            : c.encoding == IniFile::Encoding::utf16be ? std::string("\0\r\0\n", 4)
                                                       : "\r\n";
        EXPECT_EQ(readBytes(path), c.bom + c.body + c.added + blank);
    }
}

// A known key changes in place, a new key goes after the section's last key before its blank line,
// and a new section goes at the end. eraseSection takes the section's blank line with it.
TEST_F(IniFileTest, WriteReplacesInPlaceAppendsToSectionAndFile) {
    writeBytes(path, "[A]\r\nk1=1\r\nk2=2\r\n\r\n[B]\r\nk=b\r\n\r\n");
    IniFile ini(path);
    ini.writeString("a", "K1", "eins");
    ini.writeString("A", "k3", "3");
    ini.writeString("C", "k", "c");
    EXPECT_EQ(ini.text(),
              "[A]\r\nk1=eins\r\nk2=2\r\nk3=3\r\n\r\n[B]\r\nk=b\r\n\r\n[C]\r\nk=c\r\n\r\n");
    ini.eraseSection("b");
    EXPECT_FALSE(ini.sectionExists("B"));
    EXPECT_EQ(ini.text(), "[A]\r\nk1=eins\r\nk2=2\r\nk3=3\r\n\r\n[C]\r\nk=c\r\n\r\n");
}

// readString cuts blanks and control characters at both ends, while readRawString returns the
// value as stored, whether it was read or written.
TEST_F(IniFileTest, RawStringKeepsWhatTrimmingWouldCut) {
    writeBytes(path,
               "[1]\r\nPW= \x01"
               "abc \r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("1", "PW", ""), "abc");
    EXPECT_EQ(ini.readRawString("1", "pw", ""),
              " \x01"
              "abc ");
    ini.writeString("1", "PW",
                    "\x1F"
                    "x ");
    ini.updateFile();
    const IniFile reread(path);
    EXPECT_EQ(reread.readRawString("1", "PW", ""),
              "\x1F"
              "x ");
    EXPECT_EQ(reread.readString("1", "PW", ""), "x");
    EXPECT_EQ(ini.readString("1", "PW", ""), "x");
    EXPECT_EQ(ini.readRawString("1", "missing", "def"), "def");
}

// Values come out trimmed, as Http and Bezeichnung show, but the PW line keeps its raw bytes. A
// line without = stays, and writing a key of the same text adds a new line rather than taking that
// line over.
TEST_F(IniFileTest, SaveTrimsValuesButPasswordsAndKeepsLinesWithoutEquals) {
    writeBytes(path,
               "[Ports]\r\nHttp = 8040 \r\n  nur ein Text \r\n[1]\r\nPW= \x01"
               "abc \r\nBezeichnung =  Kanzlei \r\n");
    IniFile ini(path);
    ini.writeString("1", "User", " PC1 ");
    ini.writeString("Ports", "nur ein Text", "5");  // names no key, so a new line
    EXPECT_EQ(ini.keyNames("Ports"), (std::vector<std::string>{"Http", "nur ein Text"}));
    EXPECT_EQ(ini.text(),
              "[Ports]\r\nHttp=8040\r\nnur ein Text\r\nnur ein Text=5\r\n\r\n"
              "[1]\r\nPW= \x01"
              "abc \r\nBezeichnung=Kanzlei\r\nUser=PC1\r\n\r\n");
    ini.eraseSection("Ports");
    ini.updateFile();
    // A saved and reread file gives the same text as the one in memory.
    EXPECT_EQ(IniFile(path).text(), ini.text());
}

TEST_F(IniFileTest, LineBreaksInWrittenTextCannotSplitTheFile) {
    IniFile ini(path);
    // CR and LF each become a blank, so a value cannot start a line of its own such as [2].
    ini.writeString("1", "Bezeichnung", "a\r\n[2]\nb");
    ini.updateFile();
    const IniFile reread(path);
    EXPECT_EQ(reread.sectionNames(), (std::vector<std::string>{"1"}));
    EXPECT_EQ(reread.readString("1", "Bezeichnung", ""), "a  [2] b");
}

TEST_F(IniFileTest, FailedSaveThrowsAndLeavesOldFileAndNoTemporary) {
    writeBytes(path, "[A]\r\nk=old\r\n");
    IniFile ini(path);
    ini.writeString("A", "k", "new");
    fs::remove(path);
    fs::create_directory(path);  // rename over a folder fails
    EXPECT_THROW(ini.updateFile(), std::system_error);
    // The folder in the file's place and the temporary folder, empty again.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(dir / ".skrtmp"));

    // A missing target folder fails as well, with the file name in the message.
    IniFile elsewhere((dir / "missing" / "x.ini").string());
    elsewhere.writeString("A", "k", "v");
    try {
        elsewhere.updateFile();
        FAIL() << "saved into a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("x.ini"), std::string::npos) << e.what();
    }
}

TEST_F(IniFileTest, SaveReplacesContentWhole) {
    writeBytes(path, "[A]\r\nk=" + std::string(5000, 'x') + "\r\n");
    IniFile ini(path);
    ini.eraseSection("A");
    ini.writeString("B", "k", "v");
    ini.updateFile();
    // The old 5000-character line is gone, so the save replaces the file whole and never
    // overwrites only part of it.
    EXPECT_EQ(readBytes(path), "[B]\r\nk=v\r\n\r\n");
}

TEST_F(IniFileTest, UnreadableFileThrows) {
    // A folder in the file's place cannot be read, so the constructor throws rather than starting
    // empty.
    fs::create_directory(path);
    EXPECT_THROW(IniFile{path}, std::system_error);
}

// Every kind of change after a mark comes back out, in the file's order; changes before
// the mark stay.
TEST_F(IniFileTest, RollbackTakesBackEveryChangeSinceTheMark) {
    // A default IniFile has no file and starts empty.
    IniFile ini;
    ini.writeString("A", "k", "1");
    ini.writeString("B", "k", "2");
    ini.writeString("C", "k", "3");
    ini.mark();
    const std::string marked = ini.text();
    // These changes alter and add keys, erase sections, add a section twice and bring back an
    // erased one; the rollback must undo them all, not only the last.
    ini.writeString("b", "K", "changed");
    ini.writeString("B", "new", "x");
    ini.eraseSection("a");
    ini.writeString("D", "k", "4");
    ini.writeString("d", "k", "5");
    ini.eraseSection("C");
    ini.writeString("A", "k", "again");
    ini.rollback();
    EXPECT_EQ(ini.text(), marked);
    EXPECT_EQ(ini.readString("b", "K", ""), "2");
    EXPECT_FALSE(ini.sectionExists("D"));

    // After the rollback the lookups agree with the order again.
    ini.eraseSection("B");
    EXPECT_EQ(ini.readString("C", "k", ""), "3");
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"A", "C"}));
}

// A section that takes the place of an erased one is remembered as it was before its own
// change, not taken for the erased one.
TEST_F(IniFileTest, RollbackRestoresASectionChangedInThePlaceOfAnErasedOne) {
    IniFile ini;
    ini.writeString("A", "k", "1");
    ini.writeString("B", "k", "2");
    ini.mark();
    const std::string marked = ini.text();
    ini.eraseSection("A");
    ini.writeString("B", "k", "changed");
    ini.rollback();
    EXPECT_EQ(ini.text(), marked);
}

TEST_F(IniFileTest, LookupIgnoresCaseOfWindows1252Letters) {
    IniFile ini;
    ini.writeString("Grüße", "Schlüssel", "1");
    // Ü matches ü in both the section and the key; ß has no capital and matches only itself.
    EXPECT_EQ(ini.readString("GRÜßE", "SCHLÜSSEL", ""), "1");
    ini.eraseSection("grüße");
    EXPECT_TRUE(ini.sectionNames().empty());
}
