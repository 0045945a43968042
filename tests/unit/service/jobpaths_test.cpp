/*
 * Checks the helpers that build tenant paths and backup file names, which take plain inputs and
 * return strings. Folder names join a root, with its trailing separator removed, to a zero-padded
 * tenant number. A backup file name joins the tenant folder name, a time stamp and a cleaned,
 * length-limited name part.
 */
#include "service/jobs/jobpaths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Value-initialising the struct leaves the fields not set here at zero; tm_year counts from 1900
// and tm_mon from 0.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

TEST(JobPaths, TenantBackupAndKeyDataFolders) {
    // One trailing slash or backslash on the root is dropped before a single slash is added.
    // Numbers are padded to five digits, and a six-digit number keeps all six.
    EXPECT_EQ(tenantfolder("/srv/daten", 7), "/srv/daten/Sk00007");
    EXPECT_EQ(tenantfolder("/srv/daten/", 12345), "/srv/daten/Sk12345");
    EXPECT_EQ(tenantfolder("/srv/daten\\", 123456), "/srv/daten/Sk123456");
    EXPECT_EQ(keydatafolder("/srv/daten/"), "/srv/daten/Sk99999");
    // Backup folders take the padded number without the "Sk" prefix.
    EXPECT_EQ(backupfolder("/srv/backup/", 7), "/srv/backup/00007");
    EXPECT_EQ(backupfolder("/srv/backup", 42), "/srv/backup/00042");
}

TEST(JobPaths, StampHasFixedWidthParts) {
    // Every part is padded to a fixed width (month 6 gives "06", second 7 gives "07"), so stamps
    // of the same tenant sort by time.
    EXPECT_EQ(backupstamp(at(2015, 6, 1, 9, 5, 7)), "_2015_06_01_09h05m07s");
    EXPECT_EQ(backupstamp(at(2026, 12, 31, 23, 59, 59)), "_2026_12_31_23h59m59s");
    EXPECT_EQ(backupstamp(at(2000, 1, 1, 0, 0, 0)), "_2000_01_01_00h00m00s");
}

TEST(JobPaths, NamePartKeepsUpTo33CharactersAndCleansThem) {
    const std::string thirtyThree(33, 'a');
    // Each "ü" takes two UTF-8 bytes, so this name has 33 characters and 66 bytes.
    const std::string umlauts33 = [] {
        std::string text;
        for (int i = 0; i < 33; ++i) text += "ü";
        return text;
    }();
    struct Case {
        std::string name, part;
    } cases[] = {
        {"Praxis Nord", "(Praxis Nord)"},
        {"", "()"},
        {thirtyThree, "(" + thirtyThree + ")"},
        {thirtyThree + "b", "(" + std::string(30, 'a') + "...)"},
        {umlauts33, "(" + umlauts33 + ")"},  // characters count, not bytes
        {umlauts33 + "x", "(" + umlauts33.substr(0, 60) + "...)"},
        {"Kanzlei: Nord/Süd", "(Kanzlei  Nord Süd)"},
        {"a?b\\c|d*e<f>g\"h", "(a b c d e f g h)"},
        // cleaning comes after the cut, so a cut name never grows
        {std::string(29, 'x') + "::::::", "(" + std::string(29, 'x') + " ...)"},
    };
    // The name is printed on failure so the failing case can be seen.
    for (const Case& c : cases) EXPECT_EQ(backupnamepart(c.name), c.part) << c.name;
}

TEST(JobPaths, BackupFileNameSortsByItsStampPositions) {
    // The tenant folder name "Sk00007" comes first, then the stamp, the name part and ".ZIP".
    const std::string name = backupfilename(7, at(2015, 6, 1, 9, 30, 5), "Praxis Nord");
    EXPECT_EQ(name, "Sk00007_2015_06_01_09h30m05s(Praxis Nord).ZIP");
    // characters 10 to 29 are the stamp from the year's second digit to "("
    EXPECT_EQ(name.substr(9, 20), "015_06_01_09h30m05s(");
}

}  // namespace
