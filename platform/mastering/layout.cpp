/*
 * Freezes a scanned tree into a block layout. First every directory's children get per-directory
 * unique ISO, Joliet and UDF names and sorted orders; breadth-first directory lists give the path
 * table order and the 1-based directory numbers; files are collected in data order. A
 * BlockAllocator then places regions one after another from block 16, in this order: volume
 * descriptors, ISO/Joliet trees, UDF entries, file data. Regions are therefore appended in
 * ascending block order, which the image reader's forward scan relies on. Rendering happens later
 * from the frozen layout, so any placed value can be used there.
 */
#include "platform/mastering/layout.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/mastering/failure.h"
#include "platform/mastering/names.h"

namespace mastering {
namespace {

constexpr uint64_t kFirstUniqueId = 16;  // UDF keeps 0 for the root and 1 to 15 in reserve
// Example: a 2 GiB file (2147483648 bytes) needs ceil(2147483648 / 1073739776) = 3 extents.
constexpr uint64_t kLargestUdfExtent = 0x3FFFF800;
// The number of 8-byte extent slots after the first 176 bytes of a one-sector entry.
constexpr uint64_t kUdfExtentsPerEntry = (kSectorSize - 176) / 8;

// Tries variants 0, 1, 2, ... until the key of the made identifier is not yet in `used`. The key
// lets Joliet count identifiers as clashing when jolietKey maps them to the same value.
template <class S, class Make, class Key>
S claimUnique(std::set<S>& used, Make make, Key key) {
    for (unsigned variant = 0;; ++variant) {
        S identifier = make(variant);
        if (used.insert(key(identifier)).second) return identifier;
    }
}

// ISO 9660 orders records by name, then by extension, each padded with blanks.
std::pair<std::string, std::string> isoSortKey(const std::string& identifier) {
    // Drops the version and splits at the first dot: "README.TXT;1" gives {"README", "TXT"}; the
    // pairs compare by name, then by extension.
    std::string base = identifier.substr(0, identifier.find(';'));
    size_t dot = base.find('.');
    if (dot == std::string::npos) return {base, std::string()};
    return {base.substr(0, dot), base.substr(dot + 1)};
}

// Uniqueness is per directory, since the three sets are local. Recursion into subdirectories
// happens while the children are visited, before this directory's orders are sorted. jolietOrder
// starts as a copy and is re-sorted by its UCS-2 units.
void assignNames(FsiNode& directory) {
    std::set<std::string> isoUsed;
    std::set<std::u16string> jolietUsed;
    std::set<std::u16string> udfUsed;
    auto same = [](const auto& identifier) { return identifier; };
    for (auto& child : directory.children) {
        std::u32string name = decodeUtf8(child->name);
        bool isDirectory = child->directory;
        Placement& place = child->place;
        place.parent = &directory;
        place.isoId = claimUnique(
            isoUsed, [&](unsigned v) { return isoIdentifier(name, isDirectory, v); }, same);
        place.jolietId = claimUnique(
            jolietUsed, [&](unsigned v) { return jolietIdentifier(name, v); },
            [](const std::u16string& id) { return jolietKey(id); });
        place.udfId = claimUnique(
            udfUsed, [&](unsigned v) { return udfIdentifier(name, v); }, same);
        directory.place.isoOrder.push_back(child.get());
        if (isDirectory) assignNames(*child);
    }
    auto& isoOrder = directory.place.isoOrder;
    std::sort(isoOrder.begin(), isoOrder.end(), [](const FsiNode* a, const FsiNode* b) {
        return isoSortKey(a->place.isoId) < isoSortKey(b->place.isoId);
    });
    auto& jolietOrder = directory.place.jolietOrder;
    jolietOrder = isoOrder;
    std::sort(jolietOrder.begin(), jolietOrder.end(), [](const FsiNode* a, const FsiNode* b) {
        return a->place.jolietId < b->place.jolietId;
    });
}

// Indexes rather than iterators, because push_back can reallocate while the list is being walked.
// The root comes first and gets number 1. More than 0xFFFF directories fail, because path table
// parent numbers are 16 bits.
std::vector<FsiNode*> breadthFirst(FsiNode& root, std::vector<FsiNode*> Placement::*order) {
    std::vector<FsiNode*> directories{&root};
    for (size_t i = 0; i < directories.size(); ++i) {
        for (FsiNode* child : directories[i]->place.*order) {
            if (child->directory) directories.push_back(child);
        }
    }
    if (directories.size() > 0xFFFF) throw Failure(kImageTooBig, "too many folders");
    return directories;
}

void checkFileSize(const ImageLayout& layout, const FsiNode& file) {
    if (layout.hasIso() && file.size > 0xFFFFFFFFull) throw Failure(kFileTooLarge, file.sourcePath);
    // Rounds up: any non-zero size needs at least one extent, and a size of 0 needs none.
    uint64_t extents = (file.size + kLargestUdfExtent - 1) / kLargestUdfExtent;
    if (layout.has(kFsUdf) && extents > kUdfExtentsPerEntry) {
        throw Failure(kFileTooLarge, file.sourcePath);
    }
}

// Hands out blocks sequentially and records each as a region. Blocks passed over by skipTo belong
// to no region and read as zeros. The cursor is 64-bit so that cursor_ + blocks cannot wrap before
// the 0x7FFFFFFF check.
class BlockAllocator {
  public:
    explicit BlockAllocator(ImageLayout& layout) : layout_(layout) {}

    uint32_t add(RegionKind kind, uint64_t blocks, const FsiNode* node = nullptr) {
        checkRoom(blocks);
        auto start = static_cast<uint32_t>(cursor_);
        layout_.regions.push_back({start, static_cast<uint32_t>(blocks), kind, node});
        cursor_ += blocks;
        return start;
    }
    // Never moves back: if earlier regions already reach past `block`, nothing changes.
    void skipTo(uint64_t block) { cursor_ = std::max(cursor_, block); }
    uint32_t cursor() const { return static_cast<uint32_t>(cursor_); }

  private:
    void checkRoom(uint64_t blocks) const {
        if (cursor_ + blocks > 0x7FFFFFFF) throw Failure(kImageTooBig);
    }

    ImageLayout& layout_;
    uint64_t cursor_ = 16;
};

// With Joliet the descriptors take blocks 16, 17 and 18, and recognition takes 19 to 21. With UDF
// alone, recognition starts at 16. The fixed sequences then start at 32, 48, 64 and 256.
void placeVolumeDescriptors(ImageLayout& layout, BlockAllocator& blocks) {
    if (layout.hasIso()) {
        blocks.add(RegionKind::IsoPrimary, 1);
        if (layout.has(kFsJoliet)) blocks.add(RegionKind::JolietSupplementary, 1);
        blocks.add(RegionKind::SetTerminator, 1);
    }
    if (!layout.has(kFsUdf)) return;
    blocks.add(RegionKind::UdfRecognition, 3);
    blocks.skipTo(32);
    blocks.add(RegionKind::UdfMainSequence, 6);
    blocks.skipTo(48);
    blocks.add(RegionKind::UdfReserveSequence, 6);
    blocks.skipTo(64);
    blocks.add(RegionKind::UdfIntegrity, 2);
    blocks.skipTo(256);
    blocks.add(RegionKind::UdfAnchor, 1);
}

// The L and M tables have equal sizes. The tables are placed before the directories, but are only
// rendered later, once the directories' blocks are set. isoDirectoryBytes returns whole sectors,
// so the division is exact.
void placeIsoTrees(ImageLayout& layout, BlockAllocator& blocks) {
    if (!layout.hasIso()) return;
    bool joliet = layout.has(kFsJoliet);
    layout.isoPathTableBytes = pathTableBytes(layout.isoDirectories, false);
    uint64_t isoTableBlocks = sectorsFor(layout.isoPathTableBytes);
    layout.isoPathTableL = blocks.add(RegionKind::IsoPathTableL, isoTableBlocks);
    layout.isoPathTableM = blocks.add(RegionKind::IsoPathTableM, isoTableBlocks);
    if (joliet) {
        layout.jolietPathTableBytes = pathTableBytes(layout.jolietDirectories, true);
        uint64_t jolietTableBlocks = sectorsFor(layout.jolietPathTableBytes);
        layout.jolietPathTableL = blocks.add(RegionKind::JolietPathTableL, jolietTableBlocks);
        layout.jolietPathTableM = blocks.add(RegionKind::JolietPathTableM, jolietTableBlocks);
    }
    for (FsiNode* directory : layout.isoDirectories) {
        directory->place.isoBytes = isoDirectoryBytes(*directory, false);
        directory->place.isoBlock = blocks.add(RegionKind::IsoDirectory,
                                               directory->place.isoBytes / kSectorSize, directory);
    }
    if (!joliet) return;
    for (FsiNode* directory : layout.jolietDirectories) {
        directory->place.jolietBytes = isoDirectoryBytes(*directory, true);
        directory->place.jolietBlock = blocks.add(
            RegionKind::JolietDirectory, directory->place.jolietBytes / kSectorSize, directory);
    }
}

// The partition starts at the file set descriptor. Each directory region holds one entry block
// plus its identifier sectors. The root's unique id is 0; the others count up from 16, first
// directories in path table order, then files.
void placeUdfEntries(ImageLayout& layout, BlockAllocator& blocks) {
    if (!layout.has(kFsUdf)) return;
    layout.partitionStart = blocks.cursor();
    blocks.add(RegionKind::UdfFileSet, 2);
    uint64_t uniqueId = kFirstUniqueId;
    for (FsiNode* directory : layout.isoDirectories) {
        Placement& place = directory->place;
        place.udfDirectoryBytes = udfDirectoryBytes(*directory);
        place.udfEntryBlock = blocks.add(RegionKind::UdfDirectory,
                                         1 + sectorsFor(place.udfDirectoryBytes), directory);
        place.udfUniqueId = directory == layout.root.get() ? 0 : uniqueId++;
    }
    for (FsiNode* file : layout.files) {
        file->place.udfEntryBlock = blocks.add(RegionKind::UdfFileEntry, 1, file);
        file->place.udfUniqueId = uniqueId++;
    }
    layout.nextUniqueId = uniqueId;
}

void placeFileData(ImageLayout& layout, BlockAllocator& blocks) {
    for (FsiNode* file : layout.files) {
        checkFileSize(layout, *file);
        file->place.dataBlock = blocks.cursor();
        // An empty file gets a dataBlock but no region, so it owns no block.
        if (file->size > 0) blocks.add(RegionKind::FileData, sectorsFor(file->size), file);
    }
    if (!layout.has(kFsUdf)) return;
    uint32_t anchor = blocks.add(RegionKind::UdfAnchor, 1);
    // The partition runs from partitionStart up to, but not including, the closing anchor.
    layout.partitionBlocks = anchor - layout.partitionStart;
}

}  // namespace

std::shared_ptr<const ImageLayout> layOutImage(std::unique_ptr<FsiNode> root, uint32_t fileSystems,
                                               const std::string& volumeName, int64_t created,
                                               uint32_t capacityBlocks) {
    // At least one of the three file system bits must be set; other bits alone fail.
    if ((fileSystems & (kFsIso9660 | kFsJoliet | kFsUdf)) == 0) throw Failure(kNoFileSystem);
    auto layout = std::make_shared<ImageLayout>();
    layout->root = std::move(root);
    layout->fileSystems = fileSystems;
    layout->volumeName = decodeUtf8(volumeName);
    layout->created = created;
    assignNames(*layout->root);
    layout->isoDirectories = breadthFirst(*layout->root, &Placement::isoOrder);
    layout->jolietDirectories = breadthFirst(*layout->root, &Placement::jolietOrder);
    for (FsiNode* directory : layout->isoDirectories) {
        for (FsiNode* child : directory->place.isoOrder) {
            if (!child->directory) layout->files.push_back(child);
        }
    }
    // Both lists cover the same directories, so they have the same length, and numbering is
    // 1-based as path tables require.
    for (size_t i = 0; i < layout->isoDirectories.size(); ++i) {
        layout->isoDirectories[i]->place.isoNumber = static_cast<uint16_t>(i + 1);
        layout->jolietDirectories[i]->place.jolietNumber = static_cast<uint16_t>(i + 1);
    }

    BlockAllocator blocks(*layout);
    placeVolumeDescriptors(*layout, blocks);
    placeIsoTrees(*layout, blocks);
    placeUdfEntries(*layout, blocks);
    placeFileData(*layout, blocks);
    // The cursor after the last region placed is the image's size, including the closing UDF
    // anchor.
    layout->totalBlocks = blocks.cursor();
    if (layout->totalBlocks > capacityBlocks) {
        throw Failure(kImageSizeLimit, std::to_string(layout->totalBlocks) + " blocks needed, " +
                                           std::to_string(capacityBlocks) + " available");
    }
    return layout;
}

void renderRegion(const ImageLayout& layout, const Region& region, uint8_t* out) {
    switch (region.kind) {
        case RegionKind::IsoPrimary:
        case RegionKind::JolietSupplementary:
        case RegionKind::SetTerminator:
        case RegionKind::IsoPathTableL:
        case RegionKind::IsoPathTableM:
        case RegionKind::JolietPathTableL:
        case RegionKind::JolietPathTableM:
        case RegionKind::IsoDirectory:
        case RegionKind::JolietDirectory:
            renderIsoRegion(layout, region, out);
            return;
        // File data has nothing to render; the reader takes it from the source files.
        case RegionKind::FileData:
            return;
        default:
            renderUdfRegion(layout, region, out);
    }
}

}  // namespace mastering
