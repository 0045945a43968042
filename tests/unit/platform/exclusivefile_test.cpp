#include "platform/fsquirks/exclusivefile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;
using Mode = ExclusiveFile::Mode;

namespace {

class ExclusiveFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("exclusive_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directory(dir);
        path = (dir / "f.dat").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void put(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string content() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(ExclusiveFileTest, SecondOpenFailsInEveryModeAndLeavesContent) {
    put("held");
    for (Mode holder : {Mode::read, Mode::appendExisting}) {
        ExclusiveFile first(path, holder);
        for (Mode second :
             {Mode::read, Mode::writeCreateTruncate, Mode::appendExisting, Mode::appendOrCreate}) {
            try {
                ExclusiveFile again(path, second);
                ADD_FAILURE() << "second open succeeded, mode " << int(second);
            } catch (const std::system_error& e) {
                EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(content(), "held");
    }
    ExclusiveFile afterRelease(path, Mode::read);  // the destructors released the lock
    EXPECT_EQ(afterRelease.size(), 4);
}

TEST_F(ExclusiveFileTest, AnotherProcessCannotOpenAHeldFile) {
    put("x");
    ExclusiveFile held(path, Mode::read);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            ExclusiveFile f(path, Mode::read);
            ::_exit(0);
        } catch (const std::system_error&) {
            ::_exit(1);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_F(ExclusiveFileTest, ModesCreateTruncateAndAppend) {
    EXPECT_THROW(ExclusiveFile(path, Mode::read), std::system_error);
    EXPECT_THROW(ExclusiveFile(path, Mode::appendExisting), std::system_error);
    EXPECT_FALSE(fs::exists(path));
    {
        ExclusiveFile f(path, Mode::appendOrCreate);
        f.write("ab");
    }
    {
        ExclusiveFile f(path, Mode::appendExisting);
        f.write("cd");
        f.close();
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(content(), "abcd");
    {
        ExclusiveFile f(path, Mode::writeCreateTruncate);
        EXPECT_EQ(f.size(), 0);
        f.write("new");
    }
    ExclusiveFile f(path, Mode::read);
    char buffer[8] = {};
    EXPECT_EQ(f.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "new");
    EXPECT_EQ(f.read(buffer, sizeof buffer), 0u);
}

TEST_F(ExclusiveFileTest, FolderIsNoFile) {
    EXPECT_THROW(ExclusiveFile(dir.string(), Mode::read), std::system_error);
}

TEST_F(ExclusiveFileTest, MovedFileKeepsTheLock) {
    put("x");
    ExclusiveFile a(path, Mode::read);
    ExclusiveFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_THROW(ExclusiveFile(path, Mode::read), std::system_error);
    b = ExclusiveFile((dir / "g").string(), Mode::appendOrCreate);
    EXPECT_NO_THROW(ExclusiveFile(path, Mode::read));
}
