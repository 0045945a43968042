#include "net/ftp/ftp_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using skr::ftp::confinedLocalPath;
using skr::ftp::resolveClientPath;
namespace fs = std::filesystem;

TEST(FtpPath, ResolvesAgainstCurrentDirectoryAndNeverClimbsAboveRoot) {
    struct Case {
        const char* current;
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"/", "", "/"},
        {"/a/b", "", "/a/b"},
        {"/a/b", "c", "/a/b/c"},
        {"/a/b", "./c/.", "/a/b/c"},
        {"/a/b", "..", "/a"},
        {"/a/b", "../..", "/"},
        {"/a/b", "../../../..", "/"},
        {"/a", "../../etc/passwd", "/etc/passwd"},
        {"/a", "/../../etc/passwd", "/etc/passwd"},
        {"/a", "/x/../../y", "/y"},
        {"/a", "\\x\\y", "/x/y"},
        {"/a", "x\\..\\y", "/a/y"},
        {"/a", "//x///y//", "/x/y"},
        {"/a", "/", "/"},
        {"/", "Sk00007/", "/Sk00007"},
        {"/", "...", "/..."},
        {"/", "a b/ c", "/a b/ c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveClientPath(c.current, c.argument), c.expected)
            << c.current << " + " << c.argument;
}

class ConfinedLocalPath : public ::testing::Test {
  protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("ftp_path_test." + std::to_string(getpid()));
        root = base / "root";
        fs::create_directories(root / "sub");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside" / "secret") << "x";
        fs::create_directory_symlink(base / "outside", root / "escape");
        fs::create_directory_symlink(root / "sub", root / "inner");
        fs::create_symlink(base / "missing", root / "dangling");
    }
    void TearDown() override { fs::remove_all(base); }

    fs::path base;
    fs::path root;
};

TEST_F(ConfinedLocalPath, MapsClientPathsBelowTheRoot) {
    std::string canonicalRoot = fs::canonical(root).string();
    EXPECT_EQ(confinedLocalPath(root.string(), "/"), canonicalRoot);
    EXPECT_EQ(confinedLocalPath(root.string(), "/sub/new.txt"), canonicalRoot + "/sub/new.txt");
    EXPECT_EQ(confinedLocalPath(root.string(), "/../../sub"), canonicalRoot + "/sub");
    EXPECT_EQ(confinedLocalPath(root.string(), "\\missing\\deeper"),
              canonicalRoot + "/missing/deeper");
    EXPECT_EQ(confinedLocalPath(root.string(), "/inner/x"), canonicalRoot + "/inner/x");
}

TEST_F(ConfinedLocalPath, RefusesLinksThatLeaveTheRoot) {
    for (const char* path : {"/escape", "/escape/secret", "/escape/new/file", "/dangling/x"})
        EXPECT_THROW(confinedLocalPath(root.string(), path), std::runtime_error) << path;
}

TEST_F(ConfinedLocalPath, RefusesAMissingRoot) {
    EXPECT_THROW(confinedLocalPath((base / "nothing").string(), "/"), std::runtime_error);
}

}  // namespace
