// The image object: trees in and out, capacity, progress, and failures with their codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fsquirks/exclusivefile.h"
#include "platform/mastering/image.h"
#include "tests/unit/platform/mastering_test_support.h"

using namespace mastering;
using mastering_test::TempTree;

namespace {

// Runs action and returns the code of the Failure it throws, or 0 when it completes. Any other
// exception propagates and fails the test.
HRESULT failureCode(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure.code();
    }
    return 0;
}

// Freezes the image, reads all its bytes and returns the names found in its root directory, so
// tests check what was actually written.
std::vector<std::string> rootNames(FileSystemImage& image) {
    return mastering_test::isoRootNames(mastering_test::readImage(*image.CreateResultImage()));
}

// Event receiver that records every Update call in order.
struct Recorder : FileSystemImageEvents {
    struct Call {
        std::string file;
        int32_t copied;
        int32_t total;
    };
    void Update(const std::string& file, int32_t copied, int32_t total) override {
        calls.push_back({file, copied, total});
    }
    std::vector<Call> calls;
};

constexpr uint64_t kMiB = 1024 * 1024;

}  // namespace

TEST(MasteringImage, AddsTreesWithOrWithoutTheirBaseFolder) {
    TempTree tree;
    tree.file("one/a.txt", "a");
    tree.file("two/b.txt", "b");
    tree.file("two/sub/c.txt", "c");
    FileSystemImage image;
    // With false the folder's contents go straight into the root; with true the folder itself is
    // added. The trailing slash must not stop TWO from getting its name.
    image.Root().AddTree(tree.path("one"), false);
    image.Root().AddTree(tree.path("two") + "/", true);
    EXPECT_EQ(rootNames(image), (std::vector<std::string>{"A.TXT;1", "TWO"}));
}

TEST(MasteringImage, FoldersMergeAndATakenFileNameAddsNothing) {
    TempTree tree;
    tree.file("one/shared/a.txt", "a");
    tree.file("two/shared/b.txt", "b");
    tree.file("three/extra.txt", "x");
    tree.file("three/shared/a.txt", "again");
    FileSystemImage image;
    image.Root().AddTree(tree.path("one"), false);
    image.Root().AddTree(tree.path("two"), false);
    // extra.txt is missing afterwards, so a duplicate file anywhere in the tree rejects the whole
    // AddTree. The shared folders from one and two merge into a single SHARED entry.
    EXPECT_EQ(failureCode([&] { image.Root().AddTree(tree.path("three"), false); }),
              kDuplicateName);
    auto bytes = mastering_test::readImage(*image.CreateResultImage());
    EXPECT_EQ(mastering_test::isoRootNames(bytes), (std::vector<std::string>{"SHARED"}));
}

TEST(MasteringImage, RemoveTreeFindsPathsWithEitherSeparatorAndAnyCase) {
    TempTree tree;
    tree.file("src/keep.txt", "k");
    tree.file("src/Drop/inner/x.txt", "x");
    tree.file("src/sub/gone.txt", "g");
    tree.file("src/sub/stay.txt", "s");
    FileSystemImage image;
    image.Root().AddTree(tree.path("src"), false);
    // Paths may start with either separator and match regardless of case. "\drop" removes Drop
    // with everything below it, and "/sub/GONE.txt" removes a single file inside sub.
    image.Root().RemoveTree("\\drop");
    image.Root().RemoveTree("/sub/GONE.txt");
    EXPECT_EQ(failureCode([&] { image.Root().RemoveTree("missing"); }), kItemNotFound);
    // A path that continues below a file fails as not found, and the root itself fails as an
    // invalid path.
    EXPECT_EQ(failureCode([&] { image.Root().RemoveTree("keep.txt/below"); }), kItemNotFound);
    EXPECT_EQ(failureCode([&] { image.Root().RemoveTree("/"); }), kInvalidPath);
    EXPECT_EQ(rootNames(image), (std::vector<std::string>{"KEEP.TXT;1", "SUB"}));
}

TEST(MasteringImage, ContentBeyondTheMediumFailsWithItsCodeAndText) {
    TempTree tree;
    tree.sparse("big/part1.zip", 400 * kMiB);
    tree.sparse("big/part2.zip", 400 * kMiB);
    FileSystemImage image;
    // The CD-RW preset leaves 359846 free blocks. At 2048 bytes per block, 800 MiB is 409600
    // blocks, so AddTree fails at once.
    image.ChooseImageDefaultsForMediaType(kMediaCdRw);
    EXPECT_EQ(image.FreeMediaBlocks(), 359846u);
    EXPECT_EQ(failureCode([&] { image.Root().AddTree(tree.path("big"), false); }), kImageSizeLimit);
    EXPECT_EQ(engineMessage(kImageSizeLimit),
              "Der Inhalt ist zu groß für den gewählten Datenträger.");

    // Data that fits alone but not with the file systems' own blocks fails when frozen.
    TempTree edge;
    // The data is ten blocks short of the limit, so AddTree accepts it, and the failure below can
    // only come from the space the structures add.
    edge.sparse("src/nearly.zip", (359846 - 10) * uint64_t{kSectorSize});
    FileSystemImage nearlyFull;
    nearlyFull.ChooseImageDefaultsForMediaType(kMediaCdRw);
    nearlyFull.Root().AddTree(edge.path("src"), false);
    EXPECT_EQ(failureCode([&] { nearlyFull.CreateResultImage(); }), kImageSizeLimit);

    // With no media type chosen there is no such limit, and the same 800 MiB freezes into more
    // than 359846 blocks.
    FileSystemImage unlimited;
    unlimited.Root().AddTree(tree.path("big"), false);
    EXPECT_GT(unlimited.CreateResultImage()->TotalBlocks(), 359846);
}

TEST(MasteringImage, SettingsAreChecked) {
    TempTree tree;
    FileSystemImage image;
    // 20 is refused as a media type, 8 as a file-system mask, and a 127-character volume name as
    // an invalid name.
    EXPECT_EQ(failureCode([&] { image.ChooseImageDefaultsForMediaType(20); }), kInvalidParam);
    EXPECT_EQ(failureCode([&] { image.SetFileSystemsToCreate(8); }), kInvalidParam);
    EXPECT_EQ(failureCode([&] { image.SetWorkingDirectory(tree.path("missing")); }),
              kInvalidWorkingDirectory);
    EXPECT_EQ(failureCode([&] { image.SetVolumeName(std::string(127, 'v')); }), kInvalidVolumeName);
    EXPECT_EQ(failureCode([&] { image.Root().AddTree(tree.path("missing"), false); }),
              kSourceNotFound);
    // An image with no file system selected can still be set up, but it cannot be frozen.
    image.SetFileSystemsToCreate(0);
    EXPECT_EQ(failureCode([&] { image.CreateResultImage(); }), kNoFileSystem);
}

TEST(MasteringImage, AFrozenImageCannotChange) {
    TempTree tree;
    tree.folder("src");
    FileSystemImage image;
    // CreateResultImage freezes the image, and any later change to its tree fails with kReadOnly.
    image.CreateResultImage();
    EXPECT_EQ(failureCode([&] { image.Root().AddTree(tree.path("src"), false); }), kReadOnly);
}

TEST(MasteringImage, FilesOfFourGiBFitUdfOnly) {
    TempTree tree;
    // Exactly 4 GiB is one byte more than a 32-bit ISO 9660 size field holds. The default set,
    // which includes ISO, fails; UDF alone succeeds with more than 4 GiB / 2048 = 2097152 blocks.
    tree.sparse("src/huge.bin", 4096 * kMiB);
    FileSystemImage withIso;
    withIso.Root().AddTree(tree.path("src"), false);
    EXPECT_EQ(failureCode([&] { withIso.CreateResultImage(); }), kFileTooLarge);

    FileSystemImage udfOnly;
    udfOnly.SetFileSystemsToCreate(kFsUdf);
    udfOnly.Root().AddTree(tree.path("src"), false);
    EXPECT_GT(udfOnly.CreateResultImage()->TotalBlocks(), 2 * 1024 * 1024);
}

TEST(MasteringImage, ProgressReachesConnectedReceiversOnly) {
    TempTree tree;
    tree.file("src/a.bin", std::string(5000, 'a'));
    tree.file("src/b.bin", std::string(10, 'b'));
    FileSystemImage image;
    Recorder connected;
    Recorder disconnected;
    // ConnectEvents returns a cookie that DisconnectEvents takes back. The disconnected receiver
    // must get nothing, and an unknown cookie such as 999 fails with kInvalidParam.
    image.ConnectEvents(connected);
    image.DisconnectEvents(image.ConnectEvents(disconnected));
    image.Root().AddTree(tree.path("src"), false);

    // Only two reports arrive. The first names a.bin by its full source path, and the last ends
    // with copied equal to total.
    ASSERT_EQ(connected.calls.size(), 2u);
    EXPECT_EQ(connected.calls[0].file, tree.path("src/a.bin"));
    EXPECT_EQ(connected.calls[0].copied, 3);
    EXPECT_EQ(connected.calls[1].copied, 4);
    EXPECT_EQ(connected.calls[1].total, 4);
    EXPECT_TRUE(disconnected.calls.empty());
    EXPECT_EQ(failureCode([&] { image.DisconnectEvents(999); }), kInvalidParam);
}

TEST(MasteringImage, AFileChangedAfterFreezingFailsTheStream) {
    TempTree tree;
    tree.file("src/a.bin", std::string(5000, 'a'));
    FileSystemImage image;
    image.Root().AddTree(tree.path("src"), false);
    auto result = image.CreateResultImage();
    // The change to the source is caught only when the frozen result is streamed, not when it was
    // created.
    tree.file("src/a.bin", "shorter");
    EXPECT_EQ(failureCode([&] { mastering_test::readImage(*result); }), kDataStreamInconsistency);
    std::filesystem::remove(tree.path("src/a.bin"));
    // A deleted source shows up as the code derived from ENOENT.
    EXPECT_EQ(failureCode([&] { mastering_test::readImage(*result); }), codeFromErrno(ENOENT));
}

TEST(MasteringImage, AnEmptyFileThatGrewAfterFreezingFailsTheStream) {
    TempTree tree;
    tree.file("src/empty.txt", "");
    FileSystemImage image;
    image.Root().AddTree(tree.path("src"), false);
    auto result = image.CreateResultImage();
    // The empty file owns no data block, yet the stream still checks it and notices that it grew.
    tree.file("src/empty.txt", "written since");
    EXPECT_EQ(failureCode([&] { mastering_test::readImage(*result); }), kDataStreamInconsistency);
}

TEST(MasteringImage, AFileHeldByAnotherOpenerFailsTheStreamWhereverItStands) {
    // Empty files own no block of the image, so the held one must be opened all the same.
    const struct {
        const char* held;
        const char* content;
    } cases[] = {{"b.bin", "data"}, {"a.bin", ""}, {"b.bin", ""}, {"c.bin", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " holding '" + c.content + "'");
        TempTree tree;
        for (const char* name : {"a.bin", "b.bin", "c.bin"})
            tree.file(std::string("src/") + name, name == std::string(c.held) ? c.content : "x");
        FileSystemImage image;
        image.Root().AddTree(tree.path("src"), false);
        auto result = image.CreateResultImage();
        {
            ExclusiveFile held(tree.path(std::string("src/") + c.held), ExclusiveFile::Mode::read);
            // While ExclusiveFile holds the source, streaming fails with EBUSY. Once the hold
            // ends, the same result reads through with no failure.
            EXPECT_EQ(failureCode([&] { mastering_test::readImage(*result); }),
                      codeFromErrno(EBUSY));
        }
        EXPECT_EQ(failureCode([&] { mastering_test::readImage(*result); }), 0);
    }
}
