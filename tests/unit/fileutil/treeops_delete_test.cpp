/*
 * Exercises deletetree: removal from the deepest folder up with one log line per removed folder,
 * folders kept because they hold dot entries, links removed without being followed, the working
 * directory moved up, an empty path, a folder swapped for a link during the walk, and a chain of
 * 2000 levels under a low descriptor limit. Only folder removals are logged, each as "Lösche
 * Verzeichnis" followed by the path. Files are removed without a line.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "treeops_fixture.h"

using DeleteTree = TreeTest;

// Each folder gets one line as it is removed, the deepest first, and the top folder D last.
TEST_F(DeleteTree, RemovesTheTreeDeepestFirst) {
    put("D/a", "a");
    put("D/sub/b", "b");
    put("D/sub/sub2/c", "c");
    fs::create_directory(base / "D/empty");
    CollectLog log;
    // The trailing backslash is read as a slash, and the logged paths carry no separator at the
    // end.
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

// A folder that holds a dot entry stays and gets no line, and so does every folder above it. Plain
// files inside it still go. Here other is the only folder removed.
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

// Both links are removed as links. The folder and the file they point to stay.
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

// The working directory is not inside D, yet it ends two levels higher, in base/x: one step up for
// each of the two folders removed.
TEST_F(DeleteTree, MovesTheCurrentDirectoryUpBeforeEachRemoval) {
    put("D/sub/b", "b");
    fs::create_directories(base / "x/y/z");
    fs::current_path(base / "x/y/z");
    CollectLog log;
    deletetree(at("D"), log);
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(fs::current_path(), base / "x");
}

// An empty path must not be taken as the current folder. Nothing is logged, removed or moved.
TEST_F(DeleteTree, EmptyPathDeletesNothing) {
    put("a", "a");
    fs::current_path(base);
    CollectLog log;
    deletetree("", log);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(fs::current_path(), base);
    EXPECT_TRUE(fs::exists(base / "a"));
}

// A folder swapped for a link to outside while the delete walks the tree: whichever of the
// two the walk meets, nothing outside goes.
TEST_F(DeleteTree, AFolderSwappedForALinkDuringTheWalkLeavesTheOutsideWhole) {
    put("outside/keep", "keep");
    for (int round = 0; round < 50; ++round) {
        for (int n = 0; n < 20; ++n) put("D/sub/f" + std::to_string(n), "x");
        // swap is a link to outside. The thread keeps exchanging it with D/sub using
        // RENAME_EXCHANGE, so at any moment D/sub is either the real folder or the link.
        fs::create_directory_symlink(base / "outside", base / "swap");
        std::atomic<bool> done = false;
        std::thread swapper([&] {
            const std::string a = at("D/sub"), b = at("swap");
            while (!done) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        });
        CollectLog log;
        // A system_error is allowed here: the walk may notice the exchange. Only removing anything
        // from outside fails the test.
        try {
            deletetree(at("D"), log);
        } catch (const std::system_error&) {
            // The walk noticed the swap: an error, never a step outside.
        }
        done = true;
        swapper.join();
        // ASSERT stops at the first round that lost outside/keep, and names that round.
        ASSERT_EQ(get(base / "outside/keep"), "keep") << "round " << round;
        // After the swaps, D and swap may each hold either the folder or the link, so both are
        // cleared before the next round.
        fs::remove_all(base / "D");
        fs::remove_all(base / "swap");
        // deletetree moves the working directory, so it is reset before each round.
        fs::current_path(saved);
    }
}

// Deeper than any path may be long: the walk holds a few descriptors, not one per level.
TEST_F(DeleteTree, AChainOf2000LevelsGoesWithFewDescriptors) {
    int fd = ::open(put("D/top", "t").c_str(), O_RDONLY);
    ::close(fd);
    // The chain is built by descriptor: mkdirat and openat relative to the previous level, closing
    // the parent each time. At most two descriptors are open at once, and no long path is ever
    // formed.
    fd = ::open(at("D").c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 2000; ++level) {
        ASSERT_EQ(::mkdirat(fd, "a", 0755), 0);
        int inner = ::openat(fd, "a", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = inner;
    }
    ::close(::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
    // Lowers the soft limit to 64 descriptors. A walk that held one descriptor per level would
    // fail long before 2000, and the old limit is put back afterwards.
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_NOFILE, &saved_limit);
    rlimit low = saved_limit;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    CollectLog log;
    EXPECT_NO_THROW(deletetree(at("D"), log));
    ::setrlimit(RLIMIT_NOFILE, &saved_limit);
    EXPECT_FALSE(fs::exists(base / "D"));
}
