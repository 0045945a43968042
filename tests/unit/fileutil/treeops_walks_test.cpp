/*
 * Checks the small tree walks. countfiles counts files and skips dot folders and links. treesizemb
 * rounds to 2048-byte sectors and reports whole MiB plus 1. prunetree keeps the last names of each
 * folder. prunebackups deletes backup archives by the stamp in their name. comparefiles compares
 * only as many bytes as the first file holds. Each test builds its files with the fixture's put
 * under a fresh base folder.
 */
#include <system_error>

#include "treeops_fixture.h"

using Walks = TreeTest;

TEST_F(Walks, CountfilesSkipsDotFoldersAndLinksButCountsDotFiles) {
    put("a", "1");
    put(".dotfile", "2");
    put("sub/b", "3");
    put("sub/deeper/c", "4");
    put(".hid/x", "not counted");
    fs::create_directory(base / "empty");
    fs::create_symlink(base / "a", base / "link");
    fs::create_directory_symlink(base / "sub", base / "sublink");
    // a, .dotfile, sub/b and sub/deeper/c make 4. The .hid folder is not entered, and neither link
    // counts.
    EXPECT_EQ(countfiles(base.string()), 4);
    // A missing folder counts 0 and does not throw.
    EXPECT_EQ(countfiles(at("missing")), 0);
}

// The cases show that each file counts one sector more than its size divided by 2048, and each
// subfolder counts one sector. The MiB result is the byte total divided by 1048576, plus 1.
TEST_F(Walks, TreesizembRoundsFilesAndFoldersToSectors) {
    // 510 sectors of data: one more sector for the file's rounding, one for a subfolder.
    const std::uintmax_t justBelow = 510 * 2048;
    struct Case {
        const char* file;
        std::uintmax_t size;
        std::int64_t mib;
    } cases[] = {
        {nullptr, 0, 1},                 // empty tree
        {"f", 1048576, 2},               // the file counts 1,050,624 bytes
        {"f", justBelow, 1},             // 1,046,528 bytes
        {"sub/f", justBelow, 2},         // the subfolder adds the missing 2048
        {".hid/f", justBelow * 4, 1},    // not followed, adds nothing
        {"sub/.dotfile", justBelow, 2},  // counted file of any name
    };
    for (const Case& c : cases) {
        fs::remove_all(base / "t");
        fs::create_directory(base / "t");
        if (c.file) {
            put(std::string("t/") + c.file, "");
            // resize_file gives the file its size without writing the data.
            fs::resize_file(base / "t" / c.file, c.size);
        }
        // For sub/f: 511 sectors for the file plus 1 for sub make 1048576 bytes, which is 1 MiB,
        // so 2 is expected.
        EXPECT_EQ(treesizemb(at("t")), c.mib) << (c.file ? c.file : "(empty)");
    }
}

TEST_F(Walks, TreesizembCountsEmptyFilesAsOneSector) {
    // 512 empty files of one sector each make exactly 1 MiB.
    for (int i = 0; i < 512; ++i) put("f" + std::to_string(i), "");
    // 512 × 2048 = 1048576 bytes gives 1 + 1 = 2. With 511 files the total falls below 1 MiB, and
    // the result is 1.
    EXPECT_EQ(treesizemb(base.string()), 2);
    fs::remove(base / "f0");
    EXPECT_EQ(treesizemb(base.string()), 1);
}

TEST_F(Walks, PrunetreeKeepsTheLastNamesOfEveryFolder) {
    for (const char* name : {"c", "A", "b", "D", ".z"}) put(name, name);
    for (const char* name : {"sub/x3", "sub/X1", "sub/x2"}) put(name, name);
    put(".hid/a", "");
    put(".hid/b", "");
    put(".hid/c", "");
    // In the root, ordering without regard to case gives A, b, c, D, so c and D stay. In sub, X1,
    // x2, x3 keeps x2 and x3. .z and the .hid folder are left whole, and the trailing backslash is
    // read as a slash.
    EXPECT_TRUE(prunetree(base.string() + "\\", 2));
    EXPECT_EQ(listing(base), (std::vector<std::string>{".hid/", ".hid/a", ".hid/b", ".hid/c", "D",
                                                       "c", "sub/", "sub/x2", "sub/x3"}));
}

// Backups are ranked by the stamp whatever the case of prefix and extension or the name in
// parentheses. Of the two with equal stamps, Alpha goes and Beta stays.
TEST_F(Walks, PrunebackupsDeletesTheOldestStampsWhateverTheNames) {
    const std::vector<std::string> old = {"Sk00007_2014_12_31_23h59m59s(Zeta).ZIP",
                                          "sk00007_2015_06_01_09h30m05s(Alpha).zip"};
    const std::vector<std::string> kept = {"Sk00007_2015_06_01_09h30m05s(Beta).ZIP",
                                           "Sk00007_2015_06_01_10h00m00s(Aaa).ZIP",
                                           "Sk00007_2016_01_01_00h00m00s(A).ZIP"};
    for (const auto& name : old) put(name, "");
    for (const auto& name : kept) put(name, "");
    // Not backups: other names, a folder, a hidden file.
    put("other.zip", "");
    put("Sk00007.txt", "");
    put(".Sk00007_2000_01_01_00h00m00s(x).ZIP", "");
    fs::create_directory(base / "Sk00007_1999_01_01_00h00m00s(dir).ZIP");

    prunebackups(base.string(), 3);

    for (const auto& name : old) EXPECT_FALSE(fs::exists(base / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(base / name)) << name;
    for (const char* name : {"other.zip", "Sk00007.txt", ".Sk00007_2000_01_01_00h00m00s(x).ZIP",
                             "Sk00007_1999_01_01_00h00m00s(dir).ZIP"})
        EXPECT_TRUE(fs::exists(base / name)) << name;

    // With 6 to keep, nothing more goes: 3 backups and 4 other entries make 7.
    prunebackups(base.string(), 6);
    EXPECT_EQ(listing(base).size(), 7u);
}

TEST_F(Walks, PrunebackupsDeletesBackupsWithAStarInTheirName) {
    // Names put there by hand or by a client that does not keep to the naming rule.
    put("Sk00007_2014*12_31_23h59m59s(a).ZIP", "");
    put("Sk00007_2015_01_01_00h00m00s(*).ZIP", "");
    put("Sk00007_2016_01_01_00h00m00s(b).ZIP", "");

    // Keeping 1 leaves only the 2016 name. Both names with a star count as backups and are
    // deleted.
    prunebackups(base.string(), 1);

    EXPECT_EQ(listing(base), (std::vector<std::string>{"Sk00007_2016_01_01_00h00m00s(b).ZIP"}));
}

TEST_F(Walks, ComparefilesReadsAsFarAsTheFirstFile) {
    const std::string block(65536, 'x');
    // The two blocks differ only at byte 70000, inside the second 65536-byte block.
    std::string laterDifference = block + block;
    laterDifference[70000] = 'y';
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"", "anything", true},
        {"abc", "abc", true},
        {"abcd", "abc", false},
        {"abc", "abcd", true},  // only A's length is read
        {"abc", "abX", false},
        {block, block, true},
        {block + block + "tail", block + block + "tail", true},
        {block + block, laterDifference, false},
        {block + "x", block, false},
    };
    for (const Case& c : cases) {
        put("a", c.a);
        put("b", c.b);
        // The result is true when b begins with all of a. So an empty a equals anything, and a b
        // shorter than a never does.
        EXPECT_EQ(comparefiles(at("a"), at("b")), c.equal) << c.a.size() << " vs " << c.b.size();
    }
}

TEST_F(Walks, ComparefilesThrowsOnErrors) {
    put("a", "abc");
    fs::create_directory(base / "dir");
    EXPECT_THROW(comparefiles(at("a"), at("missing")), std::system_error);
    EXPECT_THROW(comparefiles(at("missing"), at("a")), std::system_error);
    // Reading a folder as a fails with a read error, which surfaces as a system_error.
    EXPECT_THROW(comparefiles(at("dir"), at("a")), std::system_error);  // read error
}
