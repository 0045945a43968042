/*
 * Checks that filesizeof gives -1 for a missing file, a folder or a file held by an ExclusiveFile,
 * and that rotatefile renames a file to its name plus "old" only when it can.
 */
#include "fileutil/filesize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fsquirks/exclusivefile.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

class FilesizeTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        path = file("x.log");
    }

    std::string path;
};

}  // namespace

TEST_F(FilesizeTest, SizeOrMinusOne) {
    EXPECT_EQ(filesizeof(path), -1);
    std::ofstream(path) << std::string(1234, 'x');
    EXPECT_EQ(filesizeof(path), 1234);
    EXPECT_EQ(filesizeof(dir.string()), -1);
    ExclusiveFile held(path, ExclusiveFile::Mode::read);
    EXPECT_EQ(filesizeof(path), -1);
}

TEST_F(FilesizeTest, HeldOrMissingFileIsNotRotated) {
    rotatefile(path);
    EXPECT_FALSE(fs::exists(path + "old"));
    // At 1000001 bytes the file is rotated once nothing holds it; while it is held it stays where
    // it is.
    std::ofstream(path) << std::string(1000001, 'x');
    {
        ExclusiveFile held(path, ExclusiveFile::Mode::read);
        rotatefile(path);
        EXPECT_FALSE(fs::exists(path + "old"));
    }
    rotatefile(path);
    EXPECT_EQ(fs::file_size(path + "old"), 1000001u);
    EXPECT_FALSE(fs::exists(path));
}
