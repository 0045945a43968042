/*
 * Tests TempFile, TemporaryFolder and removeleftovers. A temporary file is made in a root's hidden
 * temporary folder with a name starting with temporaryprefix. commit moves it under its final name
 * into a folder inside that root. The temporary folder must be a real folder owned by the root's
 * owner and is kept private, and removeleftovers empties only that folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "fileutil/fileio.h"
#include "tests/unit/testfolder.h"

namespace fs = std::filesystem;

namespace {

class TemporaryFiles : public ::testing::Test {
  protected:
    // freshtestfolder gives each test its own root, which TearDown removes whole.
    void SetUp() override { root = freshtestfolder("tempfile"); }
    void TearDown() override { fs::remove_all(root); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // This is where TempFile puts its files: the fixture root plus temporaryfoldername.
    fs::path temporaries() const { return root / temporaryfoldername; }

    fs::path root;
};

}  // namespace

TEST_F(TemporaryFiles, LiveInTheRootsHiddenFolderUntilCommittedIntoAnyFolderOfIt) {
    fs::create_directories(root / "a/b");
    {
        TempFile temp(root.string(), (root / "a/b").string());
        EXPECT_EQ(fs::path(temp.path()).parent_path(), temporaries());
        EXPECT_TRUE(fs::path(temp.path()).filename().string().starts_with(temporaryprefix));
        writeall(temp.fd(), "data", 4, temp.path());
        EXPECT_EQ(read(temp.path()), "data");
        // commit moves the file to a/b/final, where it ends up 0644, and it leaves the temporary
        // folder empty and 0700.
        temp.commit("final");
    }
    EXPECT_EQ(read(root / "a/b/final"), "data");
    EXPECT_EQ(fs::status(root / "a/b/final").permissions(), fs::perms(0644));
    EXPECT_TRUE(fs::is_empty(temporaries()));
    EXPECT_EQ(fs::status(temporaries()).permissions(), fs::perms::owner_all);

    // One given up on leaves nothing behind.
    { TempFile temp(root.string(), (root / "a").string()); }
    EXPECT_TRUE(fs::is_empty(temporaries()));
}

TEST_F(TemporaryFiles, TheStartRemovesLeftoversButNoClientFile) {
    // These names look like temporaries but lie outside the root's temporary folder, so they
    // belong to clients and must survive.
    const fs::path clientfiles[] = {root / ".skrtmp-0123456789abcdef",
                                    root / "sub" / ".skrtmp-00000000000000cc",
                                    root / "sub" / ".skrtmp" / "x"};
    for (const fs::path& file : clientfiles) write(file, "client");
    write(temporaries() / ".skrtmp-00000000000000aa", "left over");
    // Leftovers are removed even when a suffix follows the usual name.
    write(temporaries() / ".skrtmp-00000000000000bb.XyZ123", "left over by the archive writer");

    removeleftovers(root.string());

    EXPECT_TRUE(fs::is_empty(temporaries()));
    for (const fs::path& file : clientfiles) EXPECT_EQ(read(file), "client") << file;
    removeleftovers((root / "missing").string());  // nothing there, nothing thrown
}

TEST_F(TemporaryFiles, APlantedTemporaryFolderIsRefused) {
    fs::create_directories(root / "outside");
    // A symlink in the temporary folder's place is refused, and removeleftovers does not follow it
    // into the folder it points to.
    fs::create_directory_symlink(root / "outside", temporaries());
    EXPECT_THROW(TempFile(root.string(), root.string()), std::system_error);
    write(root / "outside" / ".skrtmp-00000000000000aa", "not ours to remove");
    removeleftovers(root.string());
    EXPECT_EQ(fs::directory_iterator(root / "outside")->path().filename(),
              ".skrtmp-00000000000000aa");

    // Another user's folder of that name: it could swap a file before the rename.
    fs::remove(temporaries());
    fs::create_directory(temporaries());
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    ASSERT_EQ(::chown(temporaries().c_str(), 12345, 12345), 0);
    EXPECT_THROW(TempFile(root.string(), root.string()), std::system_error);
}

TEST_F(TemporaryFiles, RootMakesTheFolderForTheRootsOwner) {
    // The configuration program, run as root, saves into the service's folder: the service
    // must be able to use the folder afterwards.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files for another user";
    // The root passes to another owner and group, and the temporary folder must follow both.
    ASSERT_EQ(::chown(root.c_str(), 12345, 12346), 0);
    { TempFile temp(root.string(), root.string()); }
    struct stat info {};
    ASSERT_EQ(::stat(temporaries().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 12345u);
    EXPECT_EQ(info.st_gid, 12346u);
    TempFile again(root.string(), root.string());  // the root's owner's folder is trusted
}

TEST_F(TemporaryFiles, AnOpenTemporaryFolderIsMadePrivate) {
    fs::create_directory(temporaries());
    // An existing folder with every permission is cut back to owner only when it is opened.
    fs::permissions(temporaries(), fs::perms::all);
    TemporaryFolder folder(root.string());
    EXPECT_EQ(fs::status(temporaries()).permissions(), fs::perms::owner_all);
}
