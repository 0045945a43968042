#include "treeops_fixture.h"

using DeleteTree = TreeTest;

TEST_F(DeleteTree, RemovesTheTreeDeepestFirst) {
    put("D/a", "a");
    put("D/sub/b", "b");
    put("D/sub/sub2/c", "c");
    fs::create_directory(base / "D/empty");
    CollectLog log;
    deletetree(at("D") + "\\", log);
    const std::string d = at("D");
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Lösche Verzeichnis " + d + "/empty",
                             "Lösche Verzeichnis " + d + "/sub/sub2",
                             "Lösche Verzeichnis " + d + "/sub",
                             "Lösche Verzeichnis " + d,
                         }));
    EXPECT_FALSE(fs::exists(base / "D"));
}

TEST_F(DeleteTree, DotEntriesKeepTheirFoldersWithoutALogLine) {
    put("D/a", "a");
    put("D/sub/.cache", "stays");
    put("D/sub/b", "b");
    put("D/.git/config", "stays");
    put("D/other/c", "c");
    CollectLog log;
    deletetree(at("D"), log);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Lösche Verzeichnis " + at("D/other")});
    EXPECT_EQ(listing(base / "D"),
              (std::vector<std::string>{".git/", ".git/config", "sub/", "sub/.cache"}));
}

TEST_F(DeleteTree, RemovesLinksNeverWhatTheyPointTo) {
    put("outside/keep", "keep");
    put("D/a", "a");
    fs::create_directory_symlink(base / "outside", base / "D/folderlink");
    fs::create_symlink(base / "outside/keep", base / "D/filelink");
    CollectLog log;
    deletetree(at("D"), log);
    EXPECT_FALSE(fs::exists(base / "D"));
    EXPECT_EQ(get(base / "outside/keep"), "keep");
}

TEST_F(DeleteTree, MovesTheCurrentDirectoryUpBeforeEachRemoval) {
    put("D/sub/b", "b");
    fs::create_directories(base / "x/y/z");
    fs::current_path(base / "x/y/z");
    CollectLog log;
    deletetree(at("D"), log);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(fs::current_path(), base / "x");
}

TEST_F(DeleteTree, EmptyPathDeletesNothing) {
    put("a", "a");
    fs::current_path(base);
    CollectLog log;
    deletetree("", log);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(fs::current_path(), base);
    EXPECT_TRUE(fs::exists(base / "a"));
}
