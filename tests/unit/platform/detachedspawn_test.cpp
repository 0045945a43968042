#include "platform/service/detachedspawn.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/service/servicefiles.h"
#include "tests/support/tempdir.h"

namespace skr {
namespace {

namespace fs = std::filesystem;

// The program reports its folder, whether the caller's report was there
// before it ran, and its session; then the test reads that back.
class SpawnDetached : public TempDirTest {};

TEST_F(SpawnDetached, RunsInItsFolderInANewSessionAfterTheCallerReported) {
    fs::path folder = dir;
    fs::path program = folder / "program";
    std::ofstream(program) << "#!/bin/sh\n"
                              "pwd > result.tmp\n"
                              "cat reported >> result.tmp\n"
                              "ps -o sid= -p $$ | tr -d ' ' >> result.tmp\n"
                              "mv result.tmp result\n";
    fs::permissions(program, fs::perms::owner_all);

    pid_t reported = 0;
    pid_t pid = spawnDetached(program.string(), folder.string(), [&](pid_t daemon) {
        reported = daemon;
        writeFileAtomically((folder / "reported").string(), std::to_string(daemon) + "\n");
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(reported, pid);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // not our child

    for (int i = 0; i < 500 && !fs::exists(folder / "result"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto result = readTextFile((folder / "result").string());
    ASSERT_TRUE(result);
    // A session of its own, of which it is not the leader, so it never gets a terminal.
    std::string expected = folder.string() + "\n" + std::to_string(pid) + "\n";
    EXPECT_EQ(result->substr(0, expected.size()), expected);
    std::string spawnedSession = result->substr(expected.size());
    EXPECT_NE(spawnedSession, std::to_string(getsid(0)) + "\n");
    EXPECT_NE(spawnedSession, std::to_string(pid) + "\n");
}

// Started by root, the daemon runs as the owner of its folder, with that group only,
// as a service manager would run it.
TEST_F(SpawnDetached, StartedByRootRunsAsTheOwnerOfItsFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a process as another account";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::path folder = fs::path(dir) / "service";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), 4242, 4343), 0);
    fs::path program = fs::path(dir) / "program";
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo $(id -u) $(id -g) $(id -G) > result.tmp\n"
                              "mv result.tmp result\n";
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);

    ASSERT_GT(spawnDetached(program.string(), folder.string(), [](pid_t) {}), 0);
    for (int i = 0; i < 500 && !fs::exists(folder / "result"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readTextFile((folder / "result").string()).value_or("none"), "4242 4343 4343\n");
}

TEST_F(SpawnDetached, MissingProgramStillGivesThePidOfTheAttempt) {
    pid_t pid = spawnDetached("/nonexistent/program", "/", [](pid_t) {});
    EXPECT_GT(pid, 0);
}

}  // namespace
}  // namespace skr
