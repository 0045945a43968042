// Reads the bytes of small images back and checks the structures where readers look.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/mastering/bytes.h"
#include "platform/mastering/image.h"
#include "tests/unit/platform/mastering_test_support.h"

using namespace mastering;
using mastering_test::IsoRecord;
using mastering_test::TempTree;

namespace {

// Big-endian readers for the second half of both-endian fields and for the big-endian path table.
uint32_t getBe32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t getBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A UDF descriptor tag whose checksum and CRC match its bytes.
void expectValidTag(const uint8_t* d, uint16_t identifier, uint32_t location) {
    EXPECT_EQ(getLe16(d), identifier);
    // The checksum is recomputed from the tag bytes, and the CRC over the length stored at byte
    // 10, counted from byte 16. The location must equal the block the caller expects.
    EXPECT_EQ(udfTagChecksum(d), d[4]) << "tag " << identifier << " at " << location;
    EXPECT_EQ(getLe16(d + 8), crcItu(d + 16, getLe16(d + 10))) << "tag " << identifier;
    EXPECT_EQ(getLe32(d + 12), location) << "tag " << identifier;
}

// Throws instead of returning a dangling reference, so a missing name fails the test and names
// itself in the message.
const IsoRecord& recordNamed(const std::vector<IsoRecord>& records, const std::string& name) {
    auto found = std::find_if(records.begin(), records.end(),
                              [&](const IsoRecord& r) { return r.identifier == name; });
    if (found == records.end()) throw std::runtime_error("no record " + name);
    return *found;
}

// Big-endian UCS-2, the form Joliet names are compared in here. Each char16_t becomes two bytes,
// high byte first.
std::string ucs2(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
}

class TinyImage : public ::testing::Test {
  protected:
    // Each test gets a freshly built image: a five-byte file, an empty file, a 3000-byte file in a
    // subfolder and an empty folder. The whole image is read back into bytes.
    void SetUp() override {
        tree.file("src/a.txt", "hello");
        tree.file("src/empty.dat", "");
        tree.file("src/sub/b.bin", std::string(3000, 'b'));
        tree.folder("src/emptydir");
        image.SetVolumeName("Test Volume");
        image.Root().AddTree(tree.path("src"), false);
        result = image.CreateResultImage();
        bytes = mastering_test::readImage(*result);
    }
    // Sector n starts at n * kSectorSize. Widening to size_t keeps the product from overflowing 32
    // bits.
    const uint8_t* sector(uint32_t n) const { return bytes.data() + size_t{n} * kSectorSize; }

    TempTree tree;
    FileSystemImage image;
    std::unique_ptr<FileSystemImageResult> result;
    std::vector<uint8_t> bytes;
};

}  // namespace

TEST_F(TinyImage, VolumeDescriptorsDescribeTheImage) {
    ASSERT_EQ(bytes.size(), size_t(result->TotalBlocks()) * kSectorSize);
    EXPECT_EQ(result->BlockSize(), 2048);
    // Sector 16 is the primary descriptor. It holds the volume size in both byte orders at 80 and
    // 84, the block size with its big-endian half at 130, and the name upper-cased, with its space
    // turned into an underscore, padded to 32 bytes.
    const uint8_t* pvd = sector(16);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::string(pvd + 1, pvd + 6), "CD001");
    EXPECT_EQ(getLe32(pvd + 80), uint32_t(result->TotalBlocks()));
    EXPECT_EQ(getBe32(pvd + 84), uint32_t(result->TotalBlocks()));
    EXPECT_EQ(getBe16(pvd + 130), 2048);
    EXPECT_EQ(std::string(pvd + 40, pvd + 72), "TEST_VOLUME                     ");

    // Sector 17 is the Joliet descriptor, with its escape sequence at 88 and the name in UCS-2 in
    // its original case. Sector 18 ends the set, and 19 to 21 hold the BEA01, NSR02 and TEA01
    // descriptors.
    const uint8_t* svd = sector(17);
    EXPECT_EQ(svd[0], 2);
    EXPECT_EQ(std::string(svd + 88, svd + 91), "%/E");
    EXPECT_EQ(std::string(svd + 40, svd + 62), ucs2(u"Test Volume"));
    EXPECT_EQ(sector(18)[0], 255);
    EXPECT_EQ(std::string(sector(19) + 1, sector(19) + 6), "BEA01");
    EXPECT_EQ(std::string(sector(20) + 1, sector(20) + 6), "NSR02");
    EXPECT_EQ(std::string(sector(21) + 1, sector(21) + 6), "TEA01");
}

TEST_F(TinyImage, PathTablesListFoldersInBothByteOrders) {
    const uint8_t* pvd = sector(16);
    uint32_t size = getLe32(pvd + 132);
    // root, EMPTYDIR, SUB: 8 + 1 + 1, 8 + 8, 8 + 3 + 1
    EXPECT_EQ(size, 10u + 16u + 12u);
    const uint8_t* little = sector(getLe32(pvd + 140));
    const uint8_t* big = sector(getBe32(pvd + 148));
    // The third entry starts after 10 + 16 = 26 bytes, and its name follows its 8-byte header.
    EXPECT_EQ(std::string(little + 26 + 8, little + 26 + 11), "SUB");
    // Walks both tables in step. The extent at 2 and the parent number at 6 must agree between the
    // little-endian and big-endian copies.
    for (size_t at = 0; at < size;) {
        EXPECT_EQ(getLe32(little + at + 2), getBe32(big + at + 2));
        EXPECT_EQ(getLe16(little + at + 6), getBe16(big + at + 6));
        EXPECT_EQ(getLe16(little + at + 6), 1) << "every folder lies in the root";
        // Moves past the header, the name and one pad byte when the name length is odd.
        at += 8 + little[at] + little[at] % 2;
    }
}

TEST_F(TinyImage, DirectoryRecordsAreSortedAndSized) {
    // The first two records are the root's self and parent entries, named by a single 0 byte and a
    // single 1 byte.
    auto records = mastering_test::isoRootRecords(bytes);
    std::vector<std::string> names;
    for (const auto& record : records) names.push_back(record.identifier);
    EXPECT_EQ(names, (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\1'),
                                               "A.TXT;1", "EMPTY.DAT;1", "EMPTYDIR", "SUB"}));
    const uint8_t* root = sector(records[0].extent);
    size_t offset = 0;
    for (const auto& record : records) {
        // A record is 33 bytes plus its identifier, plus a pad byte when the identifier length is
        // even. So A.TXT;1 takes 40 bytes and EMPTYDIR takes 33 + 8 + 1 = 42.
        size_t length = 33 + record.identifier.size() + (record.identifier.size() % 2 == 0);
        EXPECT_EQ(root[offset], length) << record.identifier;
        offset += length;
    }
    EXPECT_EQ(records[0].extent, records[1].extent) << "the root's parent is the root";
    auto sub = recordNamed(records, "SUB");
    auto subRecords = mastering_test::isoRecords(bytes, sub.extent, sub.size);
    // Inside SUB, the parent record must point back to the root's extent.
    EXPECT_EQ(subRecords[1].extent, records[0].extent);
    EXPECT_EQ(recordNamed(subRecords, "B.BIN;1").size, 3000u);
}

TEST_F(TinyImage, AllThreeTreesShareOneCopyOfTheData) {
    auto isoFile = recordNamed(mastering_test::isoRootRecords(bytes), "A.TXT;1");
    // Descriptor 17 gives the Joliet tree, whose names are UCS-2, and its record must point at the
    // same extent as the ISO record.
    auto jolietFile = recordNamed(mastering_test::isoRootRecords(bytes, 17), ucs2(u"a.txt"));
    EXPECT_EQ(isoFile.extent, jolietFile.extent);
    EXPECT_EQ(std::string(sector(isoFile.extent), sector(isoFile.extent) + 5), "hello");
    // The rest of the file's sector must be zero.
    EXPECT_TRUE(std::all_of(sector(isoFile.extent) + 5, sector(isoFile.extent + 1),
                            [](uint8_t b) { return b == 0; }));

    // UDF: anchor -> partition -> file set -> root entry -> identifiers -> file entry.
    expectValidTag(sector(256), 2, 256);
    // The anchor at sector 256 must point at the main descriptor sequence starting at 32.
    EXPECT_EQ(getLe32(sector(256) + 20), 32u);
    // The partition start read at 188 is the base for the later UDF locations, which count blocks
    // from it, as the file set's tag location of 0 shows.
    const uint8_t* partition = sector(34);
    expectValidTag(partition, 5, 34);
    uint32_t start = getLe32(partition + 188);
    const uint8_t* fileSet = sector(start);
    expectValidTag(fileSet, 256, 0);
    // The root's file entry comes from the file set's root ICB at 404, and its tag records its
    // partition-relative block.
    uint32_t rootEntry = getLe32(fileSet + 404);
    const uint8_t* root = sector(start + rootEntry);
    expectValidTag(root, 261, rootEntry);
    // The byte after the 16-byte descriptor tag plus 11 is the ICB file type, expected to be 4.
    EXPECT_EQ(root[16 + 11], 4) << "directory";
    uint32_t dataLength = getLe32(root + 176);
    uint32_t dataBlock = getLe32(root + 180);
    const uint8_t* fids = sector(start + dataBlock);
    std::set<std::string> names;
    // Each identifier descriptor has 38 fixed bytes, a name whose length is at 19 and whose first
    // byte is skipped, and padding to a multiple of four. The parent entry's length is 0, and max
    // turns that into an empty name rather than a reversed range.
    for (uint32_t at = 0; at < dataLength;) {
        const uint8_t* fid = fids + at;
        // The tag location is the partition-relative block that holds this descriptor.
        expectValidTag(fid, 257, dataBlock + at / kSectorSize);
        std::string name(fid + 38 + 1, fid + 38 + std::max(fid[19], uint8_t(1)));
        names.insert(name);
        if (name == "a.txt") {
            uint32_t entry = getLe32(fid + 24);
            const uint8_t* file = sector(start + entry);
            expectValidTag(file, 261, entry);
            // The information length at 56 and the allocation length at 176 both equal the five
            // bytes, and the allocation's block maps back to the ISO extent.
            EXPECT_EQ(getLe32(file + 56), 5u);
            EXPECT_EQ(getLe32(file + 176), 5u);
            EXPECT_EQ(start + getLe32(file + 180), isoFile.extent);
        }
        at += (38 + fid[19] + 3) / 4 * 4;
    }
    // The empty name is the parent entry.
    EXPECT_EQ(names, (std::set<std::string>{"", "a.txt", "empty.dat", "emptydir", "sub"}));
}

TEST_F(TinyImage, UdfDescriptorTagsAreValid) {
    // The main sequence at 32 and the reserve sequence at 48 must carry the same six tags in
    // order. Sector 64 holds tag 9, and the last block holds a second anchor.
    const uint16_t mainSequence[] = {1, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; i < 6; ++i) {
        expectValidTag(sector(32 + i), mainSequence[i], 32 + i);
        expectValidTag(sector(48 + i), mainSequence[i], 48 + i);
    }
    expectValidTag(sector(64), 9, 64);
    uint32_t last = uint32_t(result->TotalBlocks()) - 1;
    expectValidTag(sector(last), 2, last);
    // Sector 35 holds tag 6 of the sequence above, and its block size is read at 212.
    EXPECT_EQ(getLe32(sector(35) + 212), 2048u) << "logical block size";
}

TEST(MasteringLayout, RecordsNeverCrossASectorAndNamesStayUnique) {
    TempTree tree;
    // Sixty long names plus two pairs that collide once mapped to ISO characters and upper case
    // push the root past one sector. All 2 + 64 records must stay distinct in both trees.
    for (int i = 0; i < 60; ++i) {
        tree.file("src/backup_of_tenant_number_" + std::to_string(1000 + i) + ".zip", "z");
    }
    tree.file("src/a b.txt", "1");
    tree.file("src/a_b.txt", "2");
    tree.file("src/Readme.txt", "3");
    tree.file("src/README.TXT", "4");
    FileSystemImage image;
    image.Root().AddTree(tree.path("src"), false);
    auto bytes = mastering_test::readImage(*image.CreateResultImage());

    for (int descriptor : {16, 17}) {
        auto records = mastering_test::isoRootRecords(bytes, descriptor);
        EXPECT_EQ(records.size(), 2u + 64u);
        std::set<std::string> identifiers;
        for (const auto& record : records) {
            // The record's start within its sector plus its 33 fixed bytes and name must stay
            // within one sector, so a record that does not fit moves to the next sector.
            EXPECT_LE(record.offset % kSectorSize + 33 + record.identifier.size(), kSectorSize);
            identifiers.insert(record.identifier);
        }
        EXPECT_EQ(identifiers.size(), records.size()) << "descriptor " << descriptor;
        // The root spans more than one sector, and its size is a whole number of sectors.
        EXPECT_GT(records[0].size, kSectorSize) << "descriptor " << descriptor;
        EXPECT_EQ(records[0].size % kSectorSize, 0u);
    }
}
