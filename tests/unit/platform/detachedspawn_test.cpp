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

TEST_F(SpawnDetached, MissingProgramStillGivesThePidOfTheAttempt) {
    pid_t pid = spawnDetached("/nonexistent/program", "/", [](pid_t) {});
    EXPECT_GT(pid, 0);
}

}  // namespace
}  // namespace skr
