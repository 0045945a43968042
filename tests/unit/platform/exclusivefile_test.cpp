/*
 * Tests ExclusiveFile, which opens a path in one of four modes and holds it. While it is held, no
 * second open succeeds, whether in the same process or in another one, until the holder is
 * destroyed, closed or moved away. A failing open throws std::system_error, and its message
 * contains the path. Every test gets a fresh path inside TempDirTest's folder. The last test
 * checks how RootDir opens subfolders.
 */
#include "platform/fsquirks/exclusivefile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fsquirks/rootdir.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using Mode = ExclusiveFile::Mode;

namespace {

class ExclusiveFileTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Only the name is set. The file does not exist until a test writes it, and the modes test
        // depends on that.
        path = file("f.dat");
    }

    std::string path;
};

}  // namespace

TEST_F(ExclusiveFileTest, SecondOpenFailsInEveryModeAndLeavesContent) {
    writeBytes(path, "held");
    // Both a reader and an appender must block every mode of a second open. This includes the
    // truncating mode, whose refused open must leave the four bytes in place.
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
        EXPECT_EQ(readBytes(path), "held");
    }
    ExclusiveFile afterRelease(path, Mode::read);  // the destructors released the lock
    EXPECT_EQ(afterRelease.size(), 4);
}

TEST_F(ExclusiveFileTest, AnotherProcessCannotOpenAHeldFile) {
    writeBytes(path, "x");
    ExclusiveFile held(path, Mode::read);
    // A forked child tries the same open. Its exit status tells whether the open threw, so 1 means
    // the hold reaches across processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves the child without running exit handlers or static destructors, which belong
        // to the parent's test run.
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
    // read and appendExisting need an existing file and must not create one.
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
        // close() ends the hold before the scope does, and isOpen() then reports false.
        f.close();
        EXPECT_FALSE(f.isOpen());
    }
    EXPECT_EQ(readBytes(path), "abcd");
    {
        ExclusiveFile f(path, Mode::writeCreateTruncate);
        // writeCreateTruncate drops the four bytes written above, so the size starts at zero.
        EXPECT_EQ(f.size(), 0);
        f.write("new");
    }
    ExclusiveFile f(path, Mode::read);
    char buffer[8] = {};
    EXPECT_EQ(f.read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "new");
    // A read at end of file returns 0 rather than throwing.
    EXPECT_EQ(f.read(buffer, sizeof buffer), 0u);
}

TEST_F(ExclusiveFileTest, FolderIsNoFile) {
    EXPECT_THROW(ExclusiveFile(dir.string(), Mode::read), std::system_error);
}

TEST_F(ExclusiveFileTest, MovedFileKeepsTheLock) {
    writeBytes(path, "x");
    ExclusiveFile a(path, Mode::read);
    ExclusiveFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_THROW(ExclusiveFile(path, Mode::read), std::system_error);
    // Move-assigning another file into b must release the hold b had on path, and the next open
    // proves it.
    b = ExclusiveFile((dir / "g").string(), Mode::appendOrCreate);
    EXPECT_NO_THROW(ExclusiveFile(path, Mode::read));
}

// O_TMPFILE contains the O_DIRECTORY bit; a folder open that also names a mode must not be
// taken for a temporary file's create (the kernel refuses a mode without one).
TEST_F(ExclusiveFileTest, RootDirOpensFoldersWhateverModeIsGiven) {
    fs::create_directory(dir / "sub");
    RootDir root(dir.string());
    // Both flag sets carry O_DIRECTORY and come with a non-zero mode; each must yield a descriptor
    // rather than an error.
    for (int flags : {O_PATH | O_DIRECTORY, O_RDONLY | O_DIRECTORY})
        EXPECT_GE(root.open("sub", flags, 0644).get(), 0) << flags;
}
