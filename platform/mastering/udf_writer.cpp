// UDF 1.02 structures: recognition sequence, volume descriptor sequences, integrity
// sequence, anchors, file set, file entries and file identifiers.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mastering/bytes.h"
#include "platform/mastering/layout.h"
#include "platform/mastering/names.h"
#include "platform/mastering/time_fields.h"

namespace mastering {
namespace {

// Tag identifiers that finishUdfTag writes into each descriptor: 1 to 9 for volume structures, 256
// and up for file structures.
enum TagId : uint16_t {
    kPrimaryVolume = 1,
    kAnchorPointer = 2,
    kImplementationUse = 4,
    kPartition = 5,
    kLogicalVolume = 6,
    kUnallocatedSpace = 7,
    kTerminating = 8,
    kIntegrity = 9,
    kFileSet = 256,
    kFileIdentifier = 257,
    kFileEntry = 261,
};

constexpr uint16_t kUdfRevision = 0x0102;
constexpr uint32_t kSequenceBlocks = 16;
// The main and reserve volume sequences and the integrity sequence sit at fixed absolute blocks;
// the anchor points at the two sequences, and the logical volume descriptor points at the
// integrity sequence.
constexpr uint32_t kMainSequence = 32;
constexpr uint32_t kReserveSequence = 48;
constexpr uint32_t kIntegritySequence = 64;
constexpr uint8_t kOsClassUnix = 4;
constexpr uint8_t kOsLinux = 5;
constexpr uint32_t kFilePermissions = 0x1084;       // read for owner, group and others
constexpr uint32_t kDirectoryPermissions = 0x14A5;  // read and search for all
constexpr uint32_t kUnsetId = 0xFFFFFFFF;
// 0x40000000 - 0x800: the largest length below 2^30 that is a whole number of sectors. A split
// extent therefore always ends on a sector boundary, and the next one starts length / kSectorSize
// blocks later.
constexpr uint32_t kLargestExtent = 0x3FFFF800;

// Like every writer here, it touches only the bytes it sets, so the sector must arrive zero-filled
// for the padding of the field to be zero.
void putCharspec(uint8_t* p) {
    p[0] = 0;
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

void putRegid(uint8_t* p, const char* identifier) {
    // Byte 0 stays as the buffer holds it; the identifier starts at byte 1, and the suffix written
    // by the callers starts at byte 24.
    std::memcpy(p + 1, identifier, std::strlen(identifier));
}

void putDomainRegid(uint8_t* p) {
    putRegid(p, "*OSTA UDF Compliant");
    putLe16(p + 24, kUdfRevision);
}

void putImplementationRegid(uint8_t* p) {
    putRegid(p, "*Skribolantium");
    p[24] = kOsClassUnix;
    p[25] = kOsLinux;
}

void putUdfRegid(uint8_t* p, const char* identifier) {
    putRegid(p, identifier);
    putLe16(p + 24, kUdfRevision);
    p[26] = kOsClassUnix;
    p[27] = kOsLinux;
}

// A dstring of `length` bytes: compressed characters, the last byte their count in bytes.
void putDstring(uint8_t* p, size_t length, std::u32string_view text) {
    // Empty text leaves the whole field zero, including the length byte.
    if (text.empty()) return;
    std::u16string units = udfIdentifier(text, 0);
    std::string bytes = udfCompressed(units);
    size_t room = length - 1;
    // When cut, a 16-bit string keeps its compression byte plus an even number of bytes, so no
    // character is split; a 32-byte field holds 31 bytes, i.e. 15 wide or 30 narrow characters.
    if (bytes.size() > room) bytes.resize(bytes[0] == 16 ? 1 + (room - 1) / 2 * 2 : room);
    std::memcpy(p, bytes.data(), bytes.size());
    p[length - 1] = static_cast<uint8_t>(bytes.size());
}

void putExtent(uint8_t* p, uint32_t bytes, uint32_t block) {
    putLe32(p, bytes);
    putLe32(p + 4, block);
}

// Bytes 8 to 11 are left untouched, so the partition reference stays 0; the unique id goes at byte
// 12.
void putLongAd(uint8_t* p, uint32_t bytes, uint32_t logicalBlock, uint32_t uniqueId = 0) {
    putLe32(p, bytes);
    putLe32(p + 4, logicalBlock);
    putLe32(p + 12, uniqueId);
}

uint32_t logicalBlock(const ImageLayout& layout, uint32_t block) {
    // Converts an absolute sector to a partition-relative block; unsigned arithmetic means the
    // block must lie at or after partitionStart.
    return block - layout.partitionStart;
}

void renderRecognition(uint8_t* out) {
    // Three consecutive sectors, each with a five-character identifier from byte 1 and a version
    // of 1; out must hold all three.
    const char* identifiers[] = {"BEA01", "NSR02", "TEA01"};
    for (const char* identifier : identifiers) {
        std::memcpy(out + 1, identifier, 5);
        out[6] = 1;
        out += kSectorSize;
    }
}

void renderPrimaryVolume(const ImageLayout& layout, uint8_t* b, uint32_t block) {
    // The sequence number at byte 16 counts 1 to 5 across the primary, implementation-use,
    // partition, logical volume and unallocated-space descriptors.
    putLe32(b + 16, 1);
    putDstring(b + 24, 32, layout.volumeName);
    putLe16(b + 56, 1);
    putLe16(b + 58, 1);
    putLe16(b + 60, 2);
    putLe16(b + 62, 2);
    putLe32(b + 64, 1);
    putLe32(b + 68, 1);
    char setId[17];
    std::snprintf(setId, sizeof setId, "%016llx", static_cast<unsigned long long>(layout.created));
    // Sixteen lower-case hex digits of the creation time, a space, then the volume name; e.g.
    // 0x65A0B1C2 gives "0000000065a0b1c2 " before the name, cut to fit 128 bytes.
    putDstring(b + 72, 128, std::u32string(setId, setId + 16) + U" " + layout.volumeName);
    putCharspec(b + 200);
    putCharspec(b + 264);
    putImplementationRegid(b + 344);
    putUdfTimestamp(b + 376, layout.created);
    putImplementationRegid(b + 388);
    finishUdfTag(b, kPrimaryVolume, block, 512);
}

void renderImplementationUse(const ImageLayout& layout, uint8_t* b, uint32_t block) {
    putLe32(b + 16, 2);
    putUdfRegid(b + 20, "*UDF LV Info");
    putCharspec(b + 52);
    putDstring(b + 116, 128, layout.volumeName);
    putImplementationRegid(b + 352);
    finishUdfTag(b, kImplementationUse, block, 512);
}

void renderPartition(const ImageLayout& layout, uint8_t* b, uint32_t block) {
    putLe32(b + 16, 3);
    putLe16(b + 20, 1);  // allocated
    putRegid(b + 24, "+NSR02");
    putLe32(b + 184, 1);  // read only
    putLe32(b + 188, layout.partitionStart);
    putLe32(b + 192, layout.partitionBlocks);
    putImplementationRegid(b + 196);
    finishUdfTag(b, kPartition, block, 512);
}

void renderLogicalVolume(const ImageLayout& layout, uint8_t* b, uint32_t block) {
    putLe32(b + 16, 4);
    putCharspec(b + 20);
    putDstring(b + 84, 128, layout.volumeName);
    putLe32(b + 212, kSectorSize);
    putDomainRegid(b + 216);
    putLongAd(b + 248, kSectorSize, 0);  // the file set descriptor
    putLe32(b + 264, 6);
    putLe32(b + 268, 1);
    putImplementationRegid(b + 272);
    // The integrity extent covers two sectors: the integrity descriptor and its terminator.
    putExtent(b + 432, 2 * kSectorSize, kIntegritySequence);
    b[440] = 1;  // type 1 map of partition 0 on volume 1
    b[441] = 6;
    putLe16(b + 442, 1);
    putLe16(b + 444, 0);
    // The length 446 is the 440 fixed bytes plus the single 6-byte partition map.
    finishUdfTag(b, kLogicalVolume, block, 446);
}

void renderVolumeSequence(const ImageLayout& layout, uint32_t start, uint8_t* out) {
    // Six sectors, each tagged with its own absolute block; the main and reserve copies differ
    // only in those block numbers.
    renderPrimaryVolume(layout, out, start);
    renderImplementationUse(layout, out + kSectorSize, start + 1);
    renderPartition(layout, out + 2 * kSectorSize, start + 2);
    renderLogicalVolume(layout, out + 3 * kSectorSize, start + 3);
    uint8_t* unallocated = out + 4 * kSectorSize;
    putLe32(unallocated + 16, 5);
    // A zero count of free extents leaves the descriptor at its 24 fixed bytes.
    finishUdfTag(unallocated, kUnallocatedSpace, start + 4, 24);
    finishUdfTag(out + 5 * kSectorSize, kTerminating, start + 5, 512);
}

void renderIntegrity(const ImageLayout& layout, uint32_t start, uint8_t* b) {
    size_t files = layout.files.size();
    size_t directories = layout.isoDirectories.size();
    putUdfTimestamp(b + 16, layout.created);
    putLe32(b + 28, 1);  // closed
    putLe64(b + 40, layout.nextUniqueId);
    putLe32(b + 72, 1);
    // 46 is the implementation-use area that follows: a 32-byte regid, file and directory counts
    // of 4 bytes each, and three 2-byte revisions; hence the tag length 88 + 46 = 134.
    putLe32(b + 76, 46);
    putLe32(b + 80, 0);
    putLe32(b + 84, layout.partitionBlocks);
    putImplementationRegid(b + 88);
    putLe32(b + 120, static_cast<uint32_t>(files));
    putLe32(b + 124, static_cast<uint32_t>(directories));
    putLe16(b + 128, kUdfRevision);
    putLe16(b + 130, kUdfRevision);
    putLe16(b + 132, kUdfRevision);
    finishUdfTag(b, kIntegrity, start, 134);
    finishUdfTag(b + kSectorSize, kTerminating, start + 1, 512);
}

void renderAnchor(uint32_t block, uint8_t* b) {
    // Each sequence extent covers 16 sectors, i.e. 32768 bytes.
    putExtent(b + 16, kSequenceBlocks * kSectorSize, kMainSequence);
    putExtent(b + 24, kSequenceBlocks * kSectorSize, kReserveSequence);
    finishUdfTag(b, kAnchorPointer, block, 512);
}

void renderFileSet(const ImageLayout& layout, uint8_t* b) {
    putUdfTimestamp(b + 16, layout.created);
    putLe16(b + 28, 3);
    putLe16(b + 30, 3);
    putLe32(b + 32, 1);
    putLe32(b + 36, 1);
    putCharspec(b + 48);
    putDstring(b + 112, 128, layout.volumeName);
    putCharspec(b + 240);
    putDstring(b + 304, 32, layout.volumeName);
    putLongAd(b + 400, kSectorSize, logicalBlock(layout, layout.root->place.udfEntryBlock));
    putDomainRegid(b + 416);
    // Tagged at partition block 0, where the logical volume descriptor points, with its terminator
    // at block 1.
    finishUdfTag(b, kFileSet, 0, 512);
    finishUdfTag(b + kSectorSize, kTerminating, 1, 512);
}

uint16_t linkCount(const FsiNode& node) {
    uint16_t links = 1;
    // One link, plus one for each child directory; e.g. 3 subfolders and 5 files give 4.
    for (const auto& child : node.children) links += child->directory ? 1 : 0;
    return links;
}

// Short allocation descriptors of an extent, split where one descriptor cannot hold it.
uint32_t putShortAds(uint8_t* p, uint64_t bytes, uint32_t firstBlock) {
    uint32_t written = 0;
    while (bytes > 0) {
        auto length = static_cast<uint32_t>(std::min<uint64_t>(bytes, kLargestExtent));
        putLe32(p + written, length);
        putLe32(p + written + 4, firstBlock);
        firstBlock += length / kSectorSize;
        bytes -= length;
        written += 8;
    }
    return written;
}

void renderFileEntry(const ImageLayout& layout, const FsiNode& node, uint8_t* b) {
    uint64_t bytes = node.directory ? node.place.udfDirectoryBytes : node.size;
    // A directory's identifiers sit in the sectors right after its file entry; a file's data sits
    // where the layout placed it.
    uint32_t dataBlock = node.directory ? node.place.udfEntryBlock + 1 : node.place.dataBlock;
    putLe32(b + 16 + 4, 4);  // strategy 4: one entry
    putLe16(b + 16 + 8, 1);
    b[16 + 11] = node.directory ? 4 : 5;
    putLe32(b + 36, kUnsetId);
    putLe32(b + 40, kUnsetId);
    putLe32(b + 44, node.directory ? kDirectoryPermissions : kFilePermissions);
    putLe16(b + 48, node.directory ? linkCount(node) : 1);
    putLe64(b + 56, bytes);
    // The recorded block count is the size rounded up to sectors.
    putLe64(b + 64, sectorsFor(bytes));
    for (size_t field : {72, 84, 96}) putUdfTimestamp(b + field, node.modified);
    putLe32(b + 108, 1);
    putImplementationRegid(b + 128);
    putLe64(b + 160, node.place.udfUniqueId);
    uint32_t descriptors = putShortAds(b + 176, bytes, logicalBlock(layout, dataBlock));
    // The descriptors follow the 176 fixed bytes, so the tag covers 176 + descriptors bytes; an
    // empty file covers exactly 176.
    putLe32(b + 172, descriptors);
    finishUdfTag(b, kFileEntry, logicalBlock(layout, node.place.udfEntryBlock), 176 + descriptors);
}

uint32_t identifierLength(size_t nameBytes) {
    // A 38-byte fixed part plus the name, rounded up to 4: the parent entry takes 40, and a 9-byte
    // name gives 47, rounded to 48.
    return static_cast<uint32_t>((38 + nameBytes + 3) / 4 * 4);
}

// Calls visit(offset, target, characteristics, compressed name) for the parent entry and
// every child; answers the total length.
template <class Visit>
uint32_t forEachIdentifier(const FsiNode& directory, Visit visit) {
    // The root has no parent in its placement, so its parent entry points at itself.
    const FsiNode& parent = directory.place.parent ? *directory.place.parent : directory;
    // 0x0A marks the parent entry as a directory; it has no name.
    visit(0, parent, 0x0A, std::string());
    uint32_t offset = identifierLength(0);
    for (const auto& child : directory.children) {
        std::string name = udfCompressed(child->place.udfId);
        visit(offset, *child, child->directory ? 0x02 : 0x00, name);
        offset += identifierLength(name.size());
    }
    return offset;
}

void renderDirectory(const ImageLayout& layout, const FsiNode& directory, uint8_t* out) {
    renderFileEntry(layout, directory, out);
    // Offsets run continuously across sectors, so each identifier is tagged with the logical block
    // that holds its start: offset 2100 gives firstBlock + 1.
    uint32_t firstBlock = logicalBlock(layout, directory.place.udfEntryBlock + 1);
    uint8_t* data = out + kSectorSize;
    forEachIdentifier(directory, [&](uint32_t offset, const FsiNode& target,
                                     uint8_t characteristics, const std::string& name) {
        uint8_t* p = data + offset;
        putLe16(p + 16, 1);
        p[18] = characteristics;
        // A compressed name is at most 255 bytes (254 narrow or 127 wide characters plus the
        // compression byte), so its length fits this byte.
        p[19] = static_cast<uint8_t>(name.size());
        putLongAd(p + 20, kSectorSize, logicalBlock(layout, target.place.udfEntryBlock),
                  static_cast<uint32_t>(target.place.udfUniqueId));
        std::memcpy(p + 38, name.data(), name.size());
        finishUdfTag(p, kFileIdentifier, firstBlock + offset / kSectorSize,
                     identifierLength(name.size()));
    });
}

}  // namespace

// Sizes a directory by the same walk that renderDirectory uses, so the size and the offsets always
// match; a directory with no children gives 40.
uint32_t udfDirectoryBytes(const FsiNode& directory) {
    return forEachIdentifier(directory,
                             [](uint32_t, const FsiNode&, uint8_t, const std::string&) {});
}

void renderUdfRegion(const ImageLayout& layout, const Region& region, uint8_t* out) {
    switch (region.kind) {
        case RegionKind::UdfRecognition:
            renderRecognition(out);
            break;
        case RegionKind::UdfMainSequence:
        case RegionKind::UdfReserveSequence:
            renderVolumeSequence(layout, region.start, out);
            break;
        case RegionKind::UdfIntegrity:
            renderIntegrity(layout, region.start, out);
            break;
        case RegionKind::UdfAnchor:
            renderAnchor(region.start, out);
            break;
        case RegionKind::UdfFileSet:
            renderFileSet(layout, out);
            break;
        case RegionKind::UdfDirectory:
            renderDirectory(layout, *region.node, out);
            break;
        case RegionKind::UdfFileEntry:
            renderFileEntry(layout, *region.node, out);
            break;
        // Any other region kind writes nothing here.
        default:
            break;
    }
}

}  // namespace mastering
