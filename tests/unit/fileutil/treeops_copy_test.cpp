/*
 * Exercises copytree on real trees under the fixture's temporary base folder: copy and move,
 * overwriting older targets, keeping the modification time, skipping dot entries, logging and
 * skipping entries that fail, copying a folder onto itself, refusing non-regular files, moving
 * across file systems and running out of space. Each test builds S and T with put, runs copytree
 * with a CollectLog, and then compares the log lines in order, the listings of T and S, and file
 * contents. CrossDevice and FullTarget add a second file system in SetUp and skip themselves when
 * none can be had. hastempfiles checks that no file named with temporaryprefix is left anywhere
 * below a folder.
 */
#include <sys/mount.h>
#include <sys/stat.h>

#include "fileutil/fileio.h"
#include "treeops_fixture.h"

using CopyTree = TreeTest;

namespace {

// Temporary files of an interrupted or failed copy would show up here.
bool hastempfiles(const fs::path& folder) {
    // Looks at every entry at any depth, not just the top level. The iterator throws when folder
    // does not exist, so callers pass a folder that is known to be there.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(temporaryprefix)) return true;
    return false;
}

}  // namespace

// Runs the same tree once as a copy and once as a move. arrow is the marker the log puts between
// source and target. sourceAfter is what the listing of S must show afterwards.
TEST_F(CopyTree, CopiesOrMovesEveryFileAndLogsEveryFolder) {
    struct Case {
        bool move;
        const char* arrow;
        std::vector<std::string> sourceAfter;
    } cases[] = {
        {false,
         " +-> ",
         {".hdir/", ".hdir/x", ".hidden", "a", "sub/", "sub/b", "sub/deeper/", "sub/deeper/c"}},
        // A move leaves the folders, emptied of their files, and the dot entries.
        {true, " --> ", {".hdir/", ".hdir/x", ".hidden", "sub/", "sub/deeper/"}},
    };
    // 200000 bytes checks that a file much larger than the short ones arrives whole, byte for
    // byte.
    const std::string big(200000, 'c');
    for (const Case& c : cases) {
        // Each case starts from an empty base, so the move case does not see what the copy case
        // left behind.
        fs::remove_all(base);
        put("S/a", "new a");
        put("S/sub/b", "bee");
        put("S/sub/deeper/c", big);
        put("S/.hidden", "stays");
        put("S/.hdir/x", "stays");
        // The old T/a is longer than the new content. The later check for exactly "new a"
        // therefore fails if any tail of the old file survives.
        put("T/a", "old a, longer than the new one");
        // keep has no counterpart in S. It must still be there afterwards, so copytree adds to T
        // and does not clear it first.
        put("T/keep", "untouched");
        // Sets the modification time of S/sub/b back 48 hours. A copy stamped with the current
        // time would then fail the check on T/sub/b.
        const auto mtime = fs::last_write_time(base / "S/sub/b") - std::chrono::hours(48);
        fs::last_write_time(base / "S/sub/b", mtime);

        CollectLog log;
        // The caller's "\" separators are read as "/".
        copytree(at("S") + "\\", at("T") + "\\", c.move, log, base.string());

        const std::string s = at("S"), t = at("T");
        // For this tree, each folder is announced with Kopiere, then comes its file, then its
        // subfolder. The three Abgeschlossen lines, one per folder entered, come together at the
        // end. The dot entries produce no line at all.
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "Kopiere " + s + "/ nach " + t + "/",
                                 s + "/a" + c.arrow + t + "/a",
                                 "Kopiere " + s + "/sub/ nach " + t + "/sub/",
                                 s + "/sub/b" + c.arrow + t + "/sub/b",
                                 "Kopiere " + s + "/sub/deeper/ nach " + t + "/sub/deeper/",
                                 s + "/sub/deeper/c" + c.arrow + t + "/sub/deeper/c",
                                 "Abgeschlossen",
                                 "Abgeschlossen",
                                 "Abgeschlossen",
                             }));
        // T gets the copied tree plus the untouched keep, and none of the dot entries.
        EXPECT_EQ(listing(base / "T"), (std::vector<std::string>{"a", "keep", "sub/", "sub/b",
                                                                 "sub/deeper/", "sub/deeper/c"}));
        EXPECT_EQ(get(base / "T/a"), "new a");
        EXPECT_EQ(get(base / "T/sub/deeper/c"), big);
        EXPECT_EQ(get(base / "T/keep"), "untouched");
        EXPECT_EQ(fs::last_write_time(base / "T/sub/b"), mtime);
        EXPECT_EQ(listing(base / "S"), c.sourceAfter);
    }
}

// A source that does not exist still yields the opening Kopiere line and one Abgeschlossen.
// Nothing is copied and nothing is thrown.
TEST_F(CopyTree, MissingSourceGivesAnEmptyRun) {
    fs::create_directory(base / "T");
    CollectLog log;
    copytree(at("S/"), at("T/"), true, log, base.string());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Kopiere " + at("S/") + " nach " + at("T/"),
                                                   "Abgeschlossen"}));
}

// The second pass reuses the tree of the first one; put just rewrites a. Three log lines means the
// Kopiere line, one line for a and Abgeschlossen.
TEST_F(CopyTree, OntoItselfKeepsTheData) {
    for (bool move : {false, true}) {
        put("S/a", "precious");
        CollectLog log;
        copytree(at("S/"), at("S/"), move, log, base.string());
        EXPECT_EQ(get(base / "S/a"), "precious") << "move " << move;
        EXPECT_EQ(log.lines.size(), 3u) << "move " << move;
        EXPECT_FALSE(hastempfiles(base)) << "move " << move;
    }
}

// Each case expects exactly one error line, for a, followed by the normal line for b.
TEST_F(CopyTree, AFailingFileIsLoggedAndTheWalkGoesOn) {
    // "a" cannot replace a folder of that name; "b" is copied or moved all the same.
    struct Case {
        bool move;
        std::string error;
    } cases[] = {{false, "E:Fehler beim Kopieren von "}, {true, "E:Fehler beim Verschieben von "}};
    for (const Case& c : cases) {
        fs::remove_all(base);
        put("S/a", "source a");
        put("S/b", "source b");
        // A folder named a in T stands where the file a would have to go, so that one entry fails.
        put("T/a/inside", "target folder content");

        CollectLog log;
        copytree(at("S/"), at("T/"), c.move, log, base.string());

        // The four lines are Kopiere, the error for a, the line for b and Abgeschlossen.
        ASSERT_EQ(log.lines.size(), 4u);
        EXPECT_EQ(log.lines[1], c.error + at("S/a") + " nach " + at("T/a"));
        // Even in a move, the failed file stays in S, and the folder in its way keeps its content.
        EXPECT_EQ(get(base / "S/a"), "source a");
        EXPECT_EQ(get(base / "T/a/inside"), "target folder content");
        EXPECT_EQ(get(base / "T/b"), "source b");
        // b leaves S only when moving.
        EXPECT_EQ(fs::exists(base / "S/b"), !c.move);
        EXPECT_FALSE(hastempfiles(base));
    }
}

// A fifo and a directory link each get an error line instead of being read or followed. The link
// points back at S itself, and T ends up holding only a.
TEST_F(CopyTree, CopiesOnlyRegularFiles) {
    put("S/a", "a");
    // 0600 gives the owner read and write access, so the fifo fails only because of its type.
    ASSERT_EQ(::mkfifo(at("S/fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(base / "S", base / "S/loop");
    fs::create_directory(base / "T");
    CollectLog log;
    copytree(at("S/"), at("T/"), false, log, base.string());
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Kopiere " + at("S/") + " nach " + at("T/"),
                             at("S/a") + " +-> " + at("T/a"),
                             "E:Fehler beim Kopieren von " + at("S/fifo") + " nach " + at("T/fifo"),
                             "E:Fehler beim Kopieren von " + at("S/loop") + " nach " + at("T/loop"),
                             "Abgeschlossen",
                         }));
    EXPECT_EQ(listing(base / "T"), std::vector<std::string>{"a"});
}

// A second file system: /dev/shm when it is one, for moves across file systems.
class CrossDevice : public TreeTest {
  protected:
    // Compares st_dev of base and /dev/shm. The test is skipped when either stat fails or both lie
    // on one device, because a move between them would then not cross file systems.
    void SetUp() override {
        TreeTest::SetUp();
        struct stat here, there;
        if (::stat(base.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
            here.st_dev == there.st_dev)
            GTEST_SKIP() << "no second file system at /dev/shm";
        // other uses base's folder name under /dev/shm, and it is cleared first in case an earlier
        // run left it there.
        other = fs::path("/dev/shm") / base.filename();
        fs::remove_all(other);
        fs::create_directories(other);
    }
    void TearDown() override {
        // other is still empty when SetUp skipped before setting it, and then nothing is removed.
        if (!other.empty()) fs::remove_all(other);
        TreeTest::TearDown();
    }
    fs::path other;
};

// S lies on the other file system, so each file of the move has to be copied across, then checked,
// then removed.
TEST_F(CrossDevice, MoveCopiesVerifiesAndRemovesTheSource) {
    const std::string big(300000, 'b');
    putat(other / "S/a", big);
    putat(other / "S/sub/c", "c");
    put("T/a", "old");
    CollectLog log;
    copytree((other / "S/").string(), at("T/"), true, log, base.string());
    EXPECT_EQ(log.lines[1], (other / "S/a").string() + " --> " + at("T/a"));
    EXPECT_EQ(get(base / "T/a"), big);
    EXPECT_EQ(get(base / "T/sub/c"), "c");
    // Only sub/ is left in S: both files are gone, and the emptied folder stays, as in a move on
    // one device.
    EXPECT_EQ(listing(other / "S"), std::vector<std::string>{"sub/"});
    EXPECT_FALSE(hastempfiles(base));
}

// A tiny file system of its own that a larger file cannot fit in (needs the right to mount).
class FullTarget : public TreeTest {
  protected:
    void SetUp() override {
        TreeTest::SetUp();
        fs::create_directory(base / "T");
        // Mounts a 64k tmpfs over base/T. This needs the right to mount; without it the test is
        // skipped.
        if (::mount("tmpfs", at("T").c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override {
        // MNT_DETACH detaches the mount at once even if it is still busy, so TreeTest::TearDown
        // can then remove base.
        if (mounted) ::umount2(at("T").c_str(), MNT_DETACH);
        TreeTest::TearDown();
    }
    bool mounted = false;
};

TEST_F(FullTarget, AFailedCopyOrMoveKeepsTheOldTargetAndTheSource) {
    // 1 MiB cannot fit into the 64k tmpfs, so writing the target runs out of space.
    const std::string big(1 << 20, 's');
    for (bool move : {false, true}) {
        put("S/a", big);
        // T is the mount point, so this old target lives inside the tmpfs.
        put("T/a", "old target");
        CollectLog log;
        copytree(at("S/"), at("T/"), move, log, at("T"));
        // Three lines: Kopiere, the error for a, and Abgeschlossen.
        ASSERT_EQ(log.lines.size(), 3u);
        EXPECT_TRUE(log.lines[1].starts_with("E:Fehler beim ")) << log.lines[1];
        EXPECT_EQ(get(base / "T/a"), "old target") << "move " << move;
        EXPECT_EQ(get(base / "S/a"), big) << "move " << move;
        // The partly written temporary file must not be left on the full file system.
        EXPECT_FALSE(hastempfiles(base / "T")) << "move " << move;
    }
}
