// ISO 9660 and Joliet structures: volume descriptors, path tables, directory records.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/mastering/bytes.h"
#include "platform/mastering/layout.h"
#include "platform/mastering/names.h"
#include "platform/mastering/time_fields.h"

namespace mastering {
namespace {

// Record identifiers for "." and "..": a single byte of 0 and of 1.
constexpr char kSelfIdentifier[] = {0};
constexpr char kParentIdentifier[] = {1};
constexpr char32_t kApplication[] = U"SKRIBOLANTIUM";

// The 33-byte fixed part, then the identifier, plus a zero pad byte when the identifier length is
// even, so lengths stay even: "README.TXT;1" (12 bytes) gives 46, and "." gives 34.
size_t recordLength(size_t identifierBytes) {
    return 33 + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0);
}

// Writes each UTF-16 unit high byte first; a surrogate pair is written as its two units.
std::string ucs2BigEndian(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
}

std::string recordIdentifier(const FsiNode& node, bool joliet) {
    return joliet ? ucs2BigEndian(node.place.jolietId) : node.place.isoId;
}

// The root is its own parent, so the root's ".." record and its path table parent point back to
// it.
const FsiNode& parentOf(const FsiNode& directory) {
    return directory.place.parent ? *directory.place.parent : directory;
}

struct Extent {
    uint32_t block;
    uint32_t bytes;
};

// Files have one data extent shared by both trees; directories have separate ISO and Joliet
// extents. File sizes are cut to 32 bits here, and checkFileSize rejects larger files whenever ISO
// or Joliet is on.
Extent extentOf(const FsiNode& node, bool joliet) {
    if (!node.directory) return {node.place.dataBlock, static_cast<uint32_t>(node.size)};
    return joliet ? Extent{node.place.jolietBlock, node.place.jolietBytes}
                  : Extent{node.place.isoBlock, node.place.isoBytes};
}

// Calls visit(offset, node, identifier) for ".", ".." and every child in order; a record
// never crosses a sector boundary. Answers the directory's size in whole sectors.
template <class Visit>
uint32_t forEachRecord(const FsiNode& directory, bool joliet, Visit visit) {
    uint32_t offset = 0;
    auto place = [&](const FsiNode& node, const std::string& identifier) {
        auto length = static_cast<uint32_t>(recordLength(identifier.size()));
        // When the record would cross into the next sector, the offset moves to that sector's
        // start. Example: 8 bytes left and a 46-byte record place it at the next sector; the gap
        // stays zero.
        if (offset % kSectorSize + length > kSectorSize) {
            offset = static_cast<uint32_t>(sectorsFor(offset) * kSectorSize);
        }
        visit(offset, node, identifier);
        offset += length;
    };
    place(directory, std::string(kSelfIdentifier, 1));
    place(parentOf(directory), std::string(kParentIdentifier, 1));
    const auto& order = joliet ? directory.place.jolietOrder : directory.place.isoOrder;
    for (const FsiNode* child : order) place(*child, recordIdentifier(*child, joliet));
    // Rounded up to whole sectors; placeIsoTrees divides this by kSectorSize to get the region's
    // block count.
    return static_cast<uint32_t>(sectorsFor(offset) * kSectorSize);
}

// The buffer is zeroed beforehand, so fields not set here, and the identifier's pad byte, stay 0.
// Flag 2 marks a directory, and the volume sequence number is 1.
void writeRecord(uint8_t* p, const FsiNode& node, const std::string& identifier, bool joliet) {
    Extent extent = extentOf(node, joliet);
    p[0] = static_cast<uint8_t>(recordLength(identifier.size()));
    putBoth32(p + 2, extent.block);
    putBoth32(p + 10, extent.bytes);
    putIsoShortDate(p + 18, node.modified);
    p[25] = node.directory ? 2 : 0;
    putBoth16(p + 28, 1);
    p[32] = static_cast<uint8_t>(identifier.size());
    std::memcpy(p + 33, identifier.data(), identifier.size());
}

// A text field: blanks in ISO 9660, UCS-2 blanks in Joliet, then the text.
void putText(uint8_t* p, size_t length, std::u32string_view text, bool joliet) {
    // Text longer than the field is cut off; characters outside ASCII become '_'.
    if (!joliet) {
        std::memset(p, ' ', length);
        for (size_t i = 0; i < std::min(length, text.size()); ++i) {
            p[i] = static_cast<uint8_t>(text[i] < 0x80 ? text[i] : '_');
        }
        return;
    }
    // Fills the field with UCS-2 blanks (0x00 0x20), converts at most length/2 characters, and
    // stops at the field's end.
    for (size_t i = 0; i < length; ++i) p[i] = i % 2 ? ' ' : 0;
    std::u16string units = jolietIdentifier(text.substr(0, length / 2), 0);
    for (size_t i = 0; i < units.size() && 2 * i + 1 < length; ++i) putBe16(p + 2 * i, units[i]);
}

// Type 1 is the primary descriptor and type 2 the Joliet supplementary one; "%/E" is the escape
// sequence that marks Joliet. The root directory's record is embedded at byte 156. Both dates are
// taken from layout.created, and the expiration and effective dates are left unset.
void renderVolumeDescriptor(const ImageLayout& layout, bool joliet, uint8_t* b) {
    b[0] = joliet ? 2 : 1;
    std::memcpy(b + 1, "CD001", 5);
    b[6] = 1;
    putText(b + 8, 32, U"", joliet);
    if (joliet) {
        putText(b + 40, 32, layout.volumeName, true);
        std::memcpy(b + 88, "%/E", 3);
    } else {
        std::string label = isoVolumeIdentifier(layout.volumeName);
        putText(b + 40, 32, std::u32string(label.begin(), label.end()), false);
    }
    putBoth32(b + 80, layout.totalBlocks);
    putBoth16(b + 120, 1);
    putBoth16(b + 124, 1);
    putBoth16(b + 128, kSectorSize);
    putBoth32(b + 132, joliet ? layout.jolietPathTableBytes : layout.isoPathTableBytes);
    putLe32(b + 140, joliet ? layout.jolietPathTableL : layout.isoPathTableL);
    putBe32(b + 148, joliet ? layout.jolietPathTableM : layout.isoPathTableM);
    writeRecord(b + 156, *layout.root, std::string(kSelfIdentifier, 1), joliet);
    putText(b + 190, 128, U"", joliet);
    putText(b + 318, 128, U"", joliet);
    putText(b + 446, 128, U"", joliet);
    putText(b + 574, 128, kApplication, joliet);
    for (size_t field : {702, 739, 776}) putText(b + field, 37, U"", joliet);
    putIsoLongDate(b + 813, layout.created);
    putIsoLongDate(b + 830, layout.created);
    putIsoLongDate(b + 847, std::nullopt);
    putIsoLongDate(b + 864, std::nullopt);
    // File structure version.
    b[881] = 1;
}

// Type 255 ends the descriptor set; all remaining bytes are the caller's zeros.
void renderSetTerminator(uint8_t* b) {
    b[0] = 255;
    std::memcpy(b + 1, "CD001", 5);
    b[6] = 1;
}

// Each entry is 8 bytes plus the identifier, padded to an even length. The root's identifier is
// the single zero byte. L tables are little-endian and M tables big-endian. Parent numbers are the
// 1-based indexes set in layOutImage.
void renderPathTable(const std::vector<FsiNode*>& directories, bool joliet, bool bigEndian,
                     uint8_t* p) {
    for (const FsiNode* directory : directories) {
        bool root = directory->place.parent == nullptr;
        std::string identifier =
            root ? std::string(kSelfIdentifier, 1) : recordIdentifier(*directory, joliet);
        const FsiNode& parent = parentOf(*directory);
        uint16_t parentNumber = joliet ? parent.place.jolietNumber : parent.place.isoNumber;
        uint32_t block = joliet ? directory->place.jolietBlock : directory->place.isoBlock;
        p[0] = static_cast<uint8_t>(identifier.size());
        if (bigEndian) {
            putBe32(p + 2, block);
            putBe16(p + 6, parentNumber);
        } else {
            putLe32(p + 2, block);
            putLe16(p + 6, parentNumber);
        }
        std::memcpy(p + 8, identifier.data(), identifier.size());
        p += 8 + identifier.size() + identifier.size() % 2;
    }
}

}  // namespace

// Sizing uses the same placement walk as rendering with a visitor that does nothing, so the
// computed sizes and the rendered records cannot disagree.
uint32_t isoDirectoryBytes(const FsiNode& directory, bool joliet) {
    return forEachRecord(directory, joliet, [](uint32_t, const FsiNode&, const std::string&) {});
}

// Uses the same entry size as renderPathTable: the root takes 8+1+1 = 10 bytes, a folder named
// "DOCS" 8+4 = 12.
uint32_t pathTableBytes(const std::vector<FsiNode*>& directories, bool joliet) {
    uint32_t bytes = 0;
    for (const FsiNode* directory : directories) {
        size_t identifier =
            directory->place.parent ? recordIdentifier(*directory, joliet).size() : 1;
        bytes += static_cast<uint32_t>(8 + identifier + identifier % 2);
    }
    return bytes;
}

void renderIsoRegion(const ImageLayout& layout, const Region& region, uint8_t* out) {
    bool joliet = region.kind == RegionKind::JolietSupplementary ||
                  region.kind == RegionKind::JolietDirectory ||
                  region.kind == RegionKind::JolietPathTableL ||
                  region.kind == RegionKind::JolietPathTableM;
    const auto& directories = joliet ? layout.jolietDirectories : layout.isoDirectories;
    switch (region.kind) {
        case RegionKind::IsoPrimary:
        case RegionKind::JolietSupplementary:
            renderVolumeDescriptor(layout, joliet, out);
            break;
        case RegionKind::SetTerminator:
            renderSetTerminator(out);
            break;
        case RegionKind::IsoPathTableL:
        case RegionKind::JolietPathTableL:
            renderPathTable(directories, joliet, false, out);
            break;
        case RegionKind::IsoPathTableM:
        case RegionKind::JolietPathTableM:
            renderPathTable(directories, joliet, true, out);
            break;
        default:
            // The remaining kinds routed here are IsoDirectory and JolietDirectory, which carry
            // their directory in region.node.
            forEachRecord(*region.node, joliet,
                          [&](uint32_t offset, const FsiNode& node, const std::string& identifier) {
                              writeRecord(out + offset, node, identifier, joliet);
                          });
    }
}

}  // namespace mastering
