#pragma once
// Places every structure of the three file systems on the image's blocks. File data is
// placed once; the ISO 9660, Joliet and UDF trees all point at the same extents.
//
// Block map: 16 primary descriptor, 17 Joliet descriptor, then the set terminator; with UDF
// the recognition sequence follows, the main and reserve descriptor sequences lie at 32 and
// 48, the integrity sequence at 64 and the anchor at 256. After that: ISO and Joliet path
// tables and directories, then the UDF partition (file set, directories, file entries, file
// data) and a second anchor in the last block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mastering/tree.h"

namespace mastering {

inline constexpr uint32_t kFsIso9660 = 1;
inline constexpr uint32_t kFsJoliet = 2;
inline constexpr uint32_t kFsUdf = 4;

enum class RegionKind {
    IsoPrimary,
    JolietSupplementary,
    SetTerminator,
    UdfRecognition,
    UdfMainSequence,
    UdfReserveSequence,
    UdfIntegrity,
    UdfAnchor,
    IsoPathTableL,
    IsoPathTableM,
    JolietPathTableL,
    JolietPathTableM,
    IsoDirectory,
    JolietDirectory,
    UdfFileSet,
    UdfDirectory,  // the directory's file entry, then its identifiers
    UdfFileEntry,
    FileData,
};

struct Region {
    uint32_t start;
    uint32_t blocks;
    RegionKind kind;
    const FsiNode* node;
};

struct ImageLayout {
    std::unique_ptr<FsiNode> root;
    uint32_t fileSystems = 0;
    std::u32string volumeName;
    int64_t created = 0;
    std::vector<FsiNode*> isoDirectories;     // path table order
    std::vector<FsiNode*> jolietDirectories;  // path table order
    std::vector<FsiNode*> files;              // data order
    uint32_t isoPathTableBytes = 0;
    uint32_t jolietPathTableBytes = 0;
    uint32_t isoPathTableL = 0, isoPathTableM = 0, jolietPathTableL = 0, jolietPathTableM = 0;
    uint32_t partitionStart = 0;
    uint32_t partitionBlocks = 0;
    uint64_t nextUniqueId = 0;
    uint32_t totalBlocks = 0;
    std::vector<Region> regions;  // ascending, blocks outside every region are zero

    bool has(uint32_t fileSystem) const { return (fileSystems & fileSystem) != 0; }
    // Joliet rides on the primary ISO 9660 tree, so either one brings that tree.
    bool hasIso() const { return has(kFsIso9660 | kFsJoliet); }
};

// Freezes the tree into a layout; fails when the image would exceed `capacityBlocks`, when
// a file is too large for the chosen file systems, or when no file system is chosen.
std::shared_ptr<const ImageLayout> layOutImage(std::unique_ptr<FsiNode> root, uint32_t fileSystems,
                                               const std::string& volumeName, int64_t created,
                                               uint32_t capacityBlocks);

// Writes the bytes of a region that is not file data into `out` (region.blocks sectors,
// zeroed by the caller).
void renderRegion(const ImageLayout& layout, const Region& region, uint8_t* out);

// ISO 9660 and Joliet structures (iso_writer.cpp).
uint32_t isoDirectoryBytes(const FsiNode& directory, bool joliet);
uint32_t pathTableBytes(const std::vector<FsiNode*>& directories, bool joliet);
void renderIsoRegion(const ImageLayout& layout, const Region& region, uint8_t* out);

// UDF structures (udf_writer.cpp).
uint32_t udfDirectoryBytes(const FsiNode& directory);
void renderUdfRegion(const ImageLayout& layout, const Region& region, uint8_t* out);

}  // namespace mastering
