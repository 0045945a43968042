/*
 * Runs the tree walks on shapes a plain path cannot handle. DeepTree is a chain of 100000 nested
 * folders made by descriptor, shared by its tests. The other tests cover target folders that
 * cannot be created, a source or target that is not a folder, and a stop requested before any
 * walk. SetUpTestSuite picks where the chain lives, SetUp makes it again only after the delete
 * test has removed it, and TearDownTestSuite has rm remove whatever is left. The expectations rest
 * on deepestentered: walks reach folders whose full path stays below 4095 characters and fail, or
 * stop logging, one level deeper.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "fileutil/fileio.h"
#include "platform/fsquirks/filehandle.h"
#include "treeops_fixture.h"

namespace {

// folder/d/d/.../d, levels deep, made by descriptor: no path can name its bottom. The
// bottom folder holds a file "bottom".
void makechain(const fs::path& folder, int levels) {
    // Each level is made and opened relative to the descriptor of the level above, so the bottom
    // is reached without ever naming a path.
    FileHandle current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(current.get(), 0);
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(current.get(), "d", 0755), 0) << "level " << i;
        current.reset(::openat(current.get(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_GE(current.get(), 0) << "level " << i;
    }
    FileHandle bottom(::openat(current.get(), "bottom", O_WRONLY | O_CREAT, 0644));
    ASSERT_GE(bottom.get(), 0);
}

// Every error block of the log.
std::vector<std::string> errorsof(const CollectLog& log) {
    // Keeps only the lines CollectLog marked with E:, in log order.
    std::vector<std::string> errors;
    for (const std::string& line : log.lines)
        if (line.starts_with("E:")) errors.push_back(line);
    return errors;
}

}  // namespace

// A tree far deeper than any path can name: the recursive walks it replaced overflowed
// the stack. It is made in memory where there is a tmpfs and shared by the tests until the
// delete removes it; rm removes what is left, as it walks any depth.
class DeepTree : public TreeTest {
  protected:
    static void SetUpTestSuite() {
        const fs::path shm = "/dev/shm";
        // Uses /dev/shm when it is a folder and the system temporary folder otherwise. The process
        // id in the name keeps concurrent test processes apart.
        deep = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) /
               ("treeops_deep_" + std::to_string(::getpid()));
    }
    static void TearDownTestSuite() {
        // rm is run through the shell with the path in single quotes, and must exit with 0.
        EXPECT_EQ(std::system(("rm -rf '" + deep.string() + "'").c_str()), 0);
    }
    void SetUp() override {
        TreeTest::SetUp();
        // The chain is built only when S is missing: on the first test, or after the delete test
        // has removed it.
        if (!fs::exists(deep / "S")) {  // made again after the delete
            fs::create_directories(deep / "S");
            makechain(deep / "S", 100000);
        }
        // top is written again for every test, because prune and move remove it.
        putat(deep / "S/top", "top");
        fs::remove_all(deep / "T");
        fs::create_directory(deep / "T");
    }
    static std::string in(const std::string& relative) { return (deep / relative).string(); }
    // The deepest folder a walk enters below top.
    static std::string deepestentered(const std::string& top) {
        // Adds "/d" while one more would keep the length below 4095. For example, from a top of
        // 4090 characters the path grows to 4092 and then to 4094, where a further 4096 stops the
        // loop, so 4094 is returned.
        std::string path = top;
        while ((path + "/d").size() < 4095) path += "/d";
        return path;
    }
    static fs::path deep;
};

// Out-of-class definition of the suite-wide path. It is set in SetUpTestSuite.
fs::path DeepTree::deep;

TEST_F(DeepTree, CountSizeAndPruneReachWhatAPathCanName) {
    // Only top is counted; the file at the bottom of the chain lies beyond what a path can name.
    EXPECT_EQ(countfiles(in("S")), 1);
    // One sector per folder entered and one for "top".
    const auto folders =
        static_cast<std::int64_t>((deepestentered(in("S")).size() - in("S").size()) / 2);
    // One 2048-byte sector for each folder entered plus one for top, then whole MiB plus 1. For
    // example, 2000 folders give 2001 × 2048 = 4098048 bytes, which is 3 MiB after integer
    // division, so 4 is expected.
    EXPECT_EQ(treesizemb(in("S")), (folders + 1) * 2048 / 1048576 + 1);
    // Keeping 0 names removes top and reports true.
    EXPECT_TRUE(prunetree(in("S"), 0));
    EXPECT_FALSE(fs::exists(deep / "S/top"));
}

TEST_F(DeepTree, CopyAndMoveFailTheFolderTooDeepAndGoOn) {
    for (bool move : {false, true}) {
        // A move took top away in the previous pass, so it is written again.
        putat(deep / "S/top", "top");
        CollectLog log;
        copytree(in("S/"), in("T/"), move, log, deep.string());
        const std::string deepest = deepestentered(in("S"));
        // The target path mirrors the deepest source path below T.
        const std::string target = in("T") + deepest.substr(in("S").size());
        const std::string text =
            move ? "E:Fehler beim Verschieben von " : "E:Fehler beim Kopieren von ";
        // Exactly one error, for the first folder one level too deep. The walk then still ends
        // normally and top arrives in T.
        EXPECT_EQ(errorsof(log),
                  std::vector<std::string>{text + deepest + "/d nach " + target + "/d"})
            << "move " << move;
        EXPECT_EQ(log.lines.back(), "Abgeschlossen");
        EXPECT_EQ(get(deep / "T/top"), "top");
    }
}

TEST_F(DeepTree, DeleteRemovesAllOfItLoggingTheFoldersAPathCanName) {
    CollectLog log;
    deletetree(in("S"), log);
    EXPECT_FALSE(fs::exists(deep / "S"));
    const std::string deepest = deepestentered(in("S"));
    // One line for each folder a path can name, plus one for S itself. Deeper folders go without a
    // line, and the deepest folder a path can name is logged first.
    ASSERT_EQ(log.lines.size(), (deepest.size() - in("S").size()) / 2 + 1);
    EXPECT_EQ(log.lines.front(), "Lösche Verzeichnis " + deepest);
    EXPECT_EQ(log.lines.back(), "Lösche Verzeichnis " + in("S"));
}

TEST_F(TreeTest, ATargetFolderThatCannotBeMadeFailsEachOfItsFiles) {
    struct Case {
        bool move;
        bool link;  // the target name is a link to a folder elsewhere, not a file
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        fs::remove_all(base);
        put("S/a", "a");
        put("S/sub/b", "b");
        put("S/sub/deeper/c", "c");
        put("S/z", "z");
        fs::create_directories(base / "outside");
        fs::create_directories(base / "T");
        if (c.link)
            fs::create_directory_symlink(base / "outside", base / "T/sub");
        else
            put("T/sub", "a file where a folder must go");

        CollectLog log;
        copytree(at("S/"), at("T/"), c.move, log, base.string());

        const std::string s = at("S"), t = at("T");
        const std::string arrow = c.move ? " --> " : " +-> ";
        const std::string error =
            c.move ? "E:Fehler beim Verschieben von " : "E:Fehler beim Kopieren von ";
        // Every file below sub fails, but sub/deeper is still announced and closed, and z after it
        // is copied as usual.
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "Kopiere " + s + "/ nach " + t + "/",
                                 s + "/a" + arrow + t + "/a",
                                 "Kopiere " + s + "/sub/ nach " + t + "/sub/",
                                 error + s + "/sub/b nach " + t + "/sub/b",
                                 "Kopiere " + s + "/sub/deeper/ nach " + t + "/sub/deeper/",
                                 error + s + "/sub/deeper/c nach " + t + "/sub/deeper/c",
                                 "Abgeschlossen",
                                 "Abgeschlossen",
                                 s + "/z" + arrow + t + "/z",
                                 "Abgeschlossen",
                             }))
            << "move " << c.move << " link " << c.link;
        // The link was not followed: nothing was written into outside.
        EXPECT_TRUE(fs::is_empty(base / "outside"));
        EXPECT_EQ(get(base / "S/sub/b"), "b");
        EXPECT_EQ(get(base / "T/z"), "z");
    }
}

TEST_F(TreeTest, ASourceOrTargetThatIsNoFolderFailsAndTheRunStillEnds) {
    put("S/a", "a");
    put("T", "a file");
    // L is a link to S. A link given as the source is refused, not walked.
    fs::create_directory_symlink(base / "S", base / "L");
    fs::create_directory(base / "U");
    const std::string s = at("S"), t = at("T"), l = at("L"), u = at("U");
    struct Case {
        std::string source, target;
        std::vector<std::string> lines;
    } cases[] = {
        {s,
         t,
         {"Kopiere " + s + "/ nach " + t + "/",
          "E:Fehler beim Kopieren von " + s + "/a nach " + t + "/a", "Abgeschlossen"}},
        // A link is never walked, not even at the top.
        {l,
         u,
         {"Kopiere " + l + "/ nach " + u + "/",
          "E:Fehler beim Kopieren von " + l + "/ nach " + u + "/", "Abgeschlossen"}},
    };
    for (const Case& c : cases) {
        CollectLog log;
        // Both paths get a trailing "/", as the expected log lines show.
        copytree(c.source + "/", c.target + "/", false, log, base.string());
        EXPECT_EQ(log.lines, c.lines) << c.source;
    }
    // Nothing reached U through the link.
    EXPECT_TRUE(fs::is_empty(base / "U"));
}

TEST_F(TreeTest, EveryWalkEndsOnceAStopIsRequested) {
    StopRequest stop;
    // The stop is requested before any walk starts, so each walk must throw OperationStopped
    // before it changes anything.
    stop.request();
    CollectLog log;
    const std::pair<const char*, std::function<void()>> walks[] = {
        {"count", [&] { countfiles(at("S"), stop); }},
        {"size", [&] { treesizemb(at("S"), stop); }},
        {"prune", [&] { prunetree(at("S"), 0, stop); }},
        {"copy", [&] { copytree(at("S/"), at("T/"), false, log, base.string(), stop); }},
        {"move", [&] { copytree(at("S/"), at("T/"), true, log, base.string(), stop); }},
        {"delete", [&] { deletetree(at("S"), log, stop); }},
    };
    // S and T are set up again before each walk, so the checks after each one are meaningful.
    for (const auto& [name, walk] : walks) {
        put("S/a", "a");
        put("S/sub/b", "b");
        fs::create_directories(base / "T");
        EXPECT_THROW(walk(), OperationStopped) << name;
        EXPECT_EQ(get(base / "S/sub/b"), "b") << name;
        EXPECT_FALSE(fs::exists(base / "T/a")) << name;
    }
}
