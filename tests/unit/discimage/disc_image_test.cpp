/*
 * Exercises TDiscImage, which gathers the folders listed in SourceTree into an ISO image and
 * writes it to a file. It also exercises DiscImageFailureText, which turns a failure code and a
 * description into the message an EOleSysError carries. Three callbacks each get a cancel flag:
 * OnCreateImage receives the image root and can add trees, OnUpdate reports each file added, and
 * OnWrite reports each 2048-byte block copied. The tests expect Write, which builds through
 * CreateImage, to keep an existing target when it is cancelled or fails, and to leave no temporary
 * file in the folder's .skrtmp.
 */
#include "discimage/disc_image.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/platform/mastering_test_support.h"

using mastering_test::TempTree;

namespace {

// Root entry names as mastering_test::isoRootNames reads them from the image bytes, in the form
// "A.TXT;1".
std::vector<std::string> namesInImageFile(const std::string& path) {
    return mastering_test::isoRootNames(mastering_test::readFile(path));
}

std::string contentOf(const std::string& path) {
    auto bytes = mastering_test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The entries of folder; its temporary folder must hold nothing and does not count.
std::ptrdiff_t entriesBesideTheEmptyTemporaryFolder(const std::filesystem::path& folder) {
    // The temporary folder may exist but must be empty; it is taken off the count so only real
    // entries are compared.
    const std::filesystem::path temporaries = folder / ".skrtmp";
    EXPECT_TRUE(!std::filesystem::exists(temporaries) || std::filesystem::is_empty(temporaries));
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator()) -
           (std::filesystem::exists(temporaries) ? 1 : 0);
}

}  // namespace

// A given description wins over the code's own text once trailing dots, blanks and line breaks are
// cut, so "Beschreibung. .\r\n" gives "Beschreibung". kImageSizeLimit ignores the description. An
// empty description falls back to a fixed text for the code, or to "OLE-Fehler" and the code in
// hex.
TEST(DiscImageFailureText, FollowsTheTranslationChain) {
    struct Case {
        uint32_t code;
        std::string description;
        std::string expected;
    };
    const Case cases[] = {
        {mastering::kImageSizeLimit, "ignored",
         "Der Inhalt ist zu groß für den gewählten Datenträger"},
        {0xC0AAB159, "", "IMAPI does not allow multi-session with the current media type"},
        {0xC0AAB15B, "", "IMAPI does not support the multisession type requested"},
        {0xC0AAB15C, "",
         "IMAPI supports none of the multisession type(s) provided on the current media"},
        {0xC0AAB162, "", "One of multisession parameters cannot be retrieved or has a wrong value"},
        {0x80070002, "/x/y.iso: Das System kann den angegebenen Pfad nicht finden.",
         "/x/y.iso: Das System kann den angegebenen Pfad nicht finden"},
        {0x80070002, "", "Das System kann den angegebenen Pfad nicht finden"},
        {0x8007001C, "", "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden"},
        {0x80070047, "", "OLE-Fehler 80070047"},  // EPROTO: no file operation meets it
        {0x80004005, "", "OLE-Fehler 80004005"},
        {0xC0AAB1FF, "Beschreibung. .\r\n", "Beschreibung"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiscImageFailureText(c.code, c.description), c.expected) << std::hex << c.code;
    }
}

// A fresh image has FileSystemMask 7; with Joliet and fsUnknown the mask is 2, so fsUnknown adds
// no bit.
TEST(DiscImage, DefaultsAndFileSystemMask) {
    TDiscImage image("DiscImage");
    EXPECT_EQ(image.Name, "DiscImage");
    EXPECT_EQ(image.FileSystemMask(), 7u);
    EXPECT_FALSE(image.IncludeBaseDirectory);
    EXPECT_EQ(image.MediaType, TMediaType::mtUnknown);
    EXPECT_EQ(static_cast<int>(TMediaType::mtCdRW), 3);
    EXPECT_EQ(static_cast<int>(TMediaType::mtBdRE), 19);
    image.FileSystems = {TFileSystem::fsJoliet, TFileSystem::fsUnknown};
    EXPECT_EQ(image.FileSystemMask(), 2u);
}

TEST(DiscImage, WritesTheSourceFoldersAndRemovesTheRemovedTrees) {
    TempTree tree;
    tree.file("one/a.txt", "a");
    tree.file("one/drop/x.txt", "x");
    tree.file("two/b.txt", "b");
    TDiscImage image;
    // SourceTree splits at semicolons and skips empty entries, so this names two folders. Each
    // folder's contents go to the image root, and RemoveSourceTree drops the subtree named drop
    // from them.
    image.SourceTree = tree.path("one") + ";;" + tree.path("two") + ";";
    image.RemoveSourceTree = ";drop;";
    int64_t written = image.Write(tree.path("out.iso"));
    EXPECT_EQ(written, int64_t(std::filesystem::file_size(tree.path("out.iso"))));
    // Write returns the bytes written, which equal the file size and fill whole 2048-byte blocks.
    EXPECT_EQ(written % 2048, 0);
    EXPECT_EQ(namesInImageFile(tree.path("out.iso")),
              (std::vector<std::string>{"A.TXT;1", "B.TXT;1"}));

    image.SourceTree = tree.path("one");
    image.RemoveSourceTree.clear();
    // With IncludeBaseDirectory the folder itself, not its contents, lands at the root.
    image.IncludeBaseDirectory = true;
    image.Write(tree.path("out.iso"));
    EXPECT_EQ(namesInImageFile(tree.path("out.iso")), (std::vector<std::string>{"ONE"}));
}

// An empty SourceTree adds no files, yet Write still returns a positive size.
TEST(DiscImage, EmptySourceTreeStillWritesAnImage) {
    TempTree tree;
    TDiscImage image;
    EXPECT_GT(image.Write(tree.path("empty.iso")), 0);
    EXPECT_TRUE(namesInImageFile(tree.path("empty.iso")).empty());
}

TEST(DiscImage, OnCreateImageSeesTheRootAndCanCancel) {
    TempTree tree;
    tree.file("own/extra.txt", "e");
    tree.file("src/a.txt", "a");
    tree.file("old.iso", "previous");
    TDiscImage image;
    image.SourceTree = tree.path("src");
    // Whatever the callback adds to root lands beside the source files, here the folder OWN.
    image.OnCreateImage = [&](TDiscImage&, bool&, mastering::FsiDirectoryItem& root) {
        root.AddTree(tree.path("own"), true);
    };
    image.Write(tree.path("new.iso"));
    EXPECT_EQ(namesInImageFile(tree.path("new.iso")), (std::vector<std::string>{"A.TXT;1", "OWN"}));

    image.OnCreateImage = [](TDiscImage&, bool& cancel, mastering::FsiDirectoryItem&) {
        cancel = true;
    };
    // A cancel makes CreateImage return nullptr and Write return 0, without touching an existing
    // target or creating a new one.
    EXPECT_EQ(image.CreateImage(), nullptr);
    EXPECT_EQ(image.Write(tree.path("old.iso")), 0);
    EXPECT_EQ(image.Write(tree.path("none.iso")), 0);
    EXPECT_EQ(contentOf(tree.path("old.iso")), "previous");
    EXPECT_FALSE(std::filesystem::exists(tree.path("none.iso")));
}

TEST(DiscImage, CancelFromOnUpdateTakesEffectAfterTheCurrentFolder) {
    TempTree tree;
    tree.file("one/a.txt", "a");
    tree.file("one/b.txt", "b");
    tree.file("two/c.txt", "c");
    TDiscImage image;
    image.SourceTree = tree.path("one") + ";" + tree.path("two");
    std::vector<std::string> seen;
    // Setting cancel on the first file does not stop at once: both files of folder one are still
    // reported, and folder two is never reached.
    image.OnUpdate = [&](TDiscImage&, bool& cancel, const std::string& file, int32_t, int32_t) {
        seen.push_back(file);
        cancel = true;
    };
    EXPECT_EQ(image.CreateImage(), nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{tree.path("one/a.txt"), tree.path("one/b.txt")}));

    seen.clear();
    image.OnUpdate = [&](TDiscImage&, bool&, const std::string& file, int32_t, int32_t) {
        seen.push_back(file);
    };
    EXPECT_NE(image.CreateImage(), nullptr) << "the cancel flag starts clear on every run";
    EXPECT_EQ(seen.size(), 3u);
}

TEST(DiscImage, OnWriteCountsBlocksAndCancelKeepsTheOldFile) {
    TempTree tree;
    tree.file("src/a.bin", std::string(10000, 'a'));
    tree.file("old.iso", "previous");
    TDiscImage image;
    image.SourceTree = tree.path("src");
    std::vector<int32_t> copied;
    int32_t total = 0;
    image.OnWrite = [&](TDiscImage&, bool&, int32_t blockSize, int32_t blocks,
                        int32_t totalBlocks) {
        EXPECT_EQ(blockSize, 2048);
        copied.push_back(blocks);
        total = totalBlocks;
    };
    int64_t written = image.Write(tree.path("out.iso"));
    // OnWrite reports the copied block count from 0 up to totalBlocks, one call each, so total
    // blocks give total+1 calls and total*2048 bytes.
    ASSERT_EQ(copied.size(), size_t(total) + 1);
    for (int32_t i = 0; i <= total; ++i) EXPECT_EQ(copied[size_t(i)], i);
    EXPECT_EQ(written, int64_t{total} * 2048);

    struct Case {
        int32_t cancelAt;
        int64_t expected;
    };
    // A cancel at block 0 returns 0 and a cancel at block 3 returns the 3 * 2048 bytes already
    // copied, yet in both cases old.iso keeps its content.
    for (const Case& c : {Case{0, 0}, Case{3, 3 * 2048}}) {
        image.OnWrite = [&](TDiscImage&, bool& cancel, int32_t, int32_t blocks, int32_t) {
            cancel = blocks == c.cancelAt;
        };
        EXPECT_EQ(image.Write(tree.path("old.iso")), c.expected);
        EXPECT_EQ(contentOf(tree.path("old.iso")), "previous") << "cancel at " << c.cancelAt;
    }
    // Left in the folder are src, old.iso and the out.iso from the first write.
    EXPECT_EQ(entriesBesideTheEmptyTemporaryFolder(tree.path()), 3)
        << "no temporary file is left behind";
}

TEST(DiscImage, WriteReplacesAnExistingFileWhole) {
    TempTree tree;
    tree.file("src/a.txt", "a");
    // A 10 MiB file in the way must end at the new image's size, not keep its tail.
    tree.file("out.iso", std::string(10 * 1024 * 1024, 'x'));
    TDiscImage image;
    image.SourceTree = tree.path("src");
    int64_t written = image.Write(tree.path("out.iso"));
    EXPECT_EQ(int64_t(std::filesystem::file_size(tree.path("out.iso"))), written);
    EXPECT_EQ(namesInImageFile(tree.path("out.iso")), (std::vector<std::string>{"A.TXT;1"}));
}

TEST(DiscImage, FailuresCarryCodeAndTextAndLeaveNoFile) {
    TempTree tree;
    // Two sparse 400 MiB files, 800 MiB together, are too much for mtCdRW and fail with
    // kImageSizeLimit before out.iso appears.
    tree.sparse("src/part1.zip", 400 * 1024 * 1024);
    tree.sparse("src/part2.zip", 400 * 1024 * 1024);
    TDiscImage image;
    image.MediaType = TMediaType::mtCdRW;
    image.SourceTree = tree.path("src");
    try {
        image.Write(tree.path("out.iso"));
        FAIL() << "an image beyond the CD was written";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.ErrorCode, mastering::kImageSizeLimit);
        EXPECT_STREQ(error.what(), "Der Inhalt ist zu groß für den gewählten Datenträger");
    }
    EXPECT_FALSE(std::filesystem::exists(tree.path("out.iso")));

    image.MediaType = TMediaType::mtUnknown;
    image.SourceTree = tree.folder("small");
    try {
        // A missing target folder gives the errno code for ENOENT, and the text starts with the
        // target path.
        image.Write(tree.path("no/such/folder/out.iso"));
        FAIL() << "wrote into a missing folder";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.ErrorCode, mastering::codeFromErrno(ENOENT));
        EXPECT_EQ(std::string(error.what()),
                  tree.path("no/such/folder/out.iso") +
                      ": Das System kann den angegebenen Pfad nicht finden");
    }
}

TEST(DiscImage, ASourceFileChangingWhileCopyingFailsAndKeepsTheOldFile) {
    TempTree tree;
    tree.file("src/a.bin", std::string(100000, 'a'));
    tree.file("old.iso", "previous");
    TDiscImage image;
    image.SourceTree = tree.path("src");
    image.OnWrite = [&](TDiscImage&, bool&, int32_t, int32_t blocks, int32_t) {
        // Shrinking the source once copying has begun is caught as kDataStreamInconsistency.
        if (blocks == 0) tree.file("src/a.bin", "cut short");
    };
    try {
        image.Write(tree.path("old.iso"));
        FAIL() << "a changed source went unnoticed";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.ErrorCode, mastering::kDataStreamInconsistency);
        EXPECT_STREQ(error.what(),
                     "Eine Quelldatei hat sich geändert, während das Abbild erstellt wurde");
    }
    EXPECT_EQ(contentOf(tree.path("old.iso")), "previous");
    // Only src and old.iso are left.
    EXPECT_EQ(entriesBesideTheEmptyTemporaryFolder(tree.path()), 2)
        << "no temporary file is left behind";
}
