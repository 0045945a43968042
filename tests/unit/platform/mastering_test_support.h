/*
 * TempTree owns a unique folder under /tmp for the life of a test and builds inputs in it by
 * relative path: files with content, sparse files of a given length and empty folders. readImage
 * drains an image stream into memory. isoRootRecords finds the root directory through a volume
 * descriptor and isoRecords walks a directory extent in those bytes, giving identifier, extent,
 * size and directory flag of each record for assertions.
 */
#pragma once
// Helpers for tests that build small images: a temporary folder tree on disk and a few
// readers of the finished bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mastering/bytes.h"
#include "platform/mastering/image.h"

namespace mastering_test {

class TempTree {
  public:
    TempTree() {
        char pattern[] = "/tmp/mastering-test.XXXXXX";
        // mkdtemp replaces the six X's with a unique suffix and creates the folder, and it needs a
        // writable buffer, hence the array.
        root_ = mkdtemp(pattern);
    }
    ~TempTree() { std::filesystem::remove_all(root_); }
    // Copying is deleted because each copy would remove the same folder in its destructor.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // An empty relative path gives the root itself, with no trailing slash.
    std::string path(const std::string& relative = {}) const {
        return relative.empty() ? root_ : root_ + "/" + relative;
    }
    // Creates any missing parent folders first, writes the content byte for byte and returns the
    // full path.
    std::string file(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
        return path(relative);
    }
    // A file of `size` bytes that takes no room on disk.
    std::string sparse(const std::string& relative, uint64_t size) const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        // The file is created empty and then grown with resize_file, so no bytes are ever written.
        std::ofstream(path(relative), std::ios::binary).close();
        std::filesystem::resize_file(path(relative), size);
        return path(relative);
    }
    std::string folder(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
        return path(relative);
    }

  private:
    std::string root_;
};

// Reads sector-sized blocks until Read returns 0, appending each block by the count Read returned,
// so a short last block is kept exactly.
inline std::vector<uint8_t> readAll(mastering::Stream& stream) {
    std::vector<uint8_t> bytes;
    uint8_t block[mastering::kSectorSize];
    while (size_t n = stream.Read(block, sizeof block)) bytes.insert(bytes.end(), block, block + n);
    return bytes;
}

inline std::vector<uint8_t> readImage(const mastering::FileSystemImageResult& result) {
    return readAll(*result.ImageStream());
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One directory record as read from the image; extent is a sector number and size a byte length.
struct IsoRecord {
    std::string identifier;
    uint32_t extent;
    uint32_t size;
    bool directory;
    size_t offset;  // within the directory's extent
};

// The records of an ISO 9660 directory extent, "." and ".." included.
inline std::vector<IsoRecord> isoRecords(const std::vector<uint8_t>& image, uint32_t extent,
                                         uint32_t size) {
    std::vector<IsoRecord> records;
    // The extent counts sectors, so the byte start is extent times the sector size, computed in
    // size_t so the product is not limited to 32 bits.
    const uint8_t* base = image.data() + size_t{extent} * mastering::kSectorSize;
    size_t offset = 0;
    while (offset < size) {
        uint8_t length = base[offset];
        if (length == 0) {  // rest of the sector is padding
            // Rounds the offset up to the start of the next sector and goes on reading there.
            offset = (offset / mastering::kSectorSize + 1) * mastering::kSectorSize;
            continue;
        }
        const uint8_t* r = base + offset;
        // ISO 9660 record layout: byte 0 is the length, bytes 2 and 10 start the little-endian
        // extent and size, bit 1 of byte 25 flags a directory, byte 32 is the identifier length
        // and the identifier follows from byte 33.
        records.push_back({std::string(reinterpret_cast<const char*>(r + 33), r[32]),
                           mastering::getLe32(r + 2), mastering::getLe32(r + 10), (r[25] & 2) != 0,
                           offset});
        offset += length;
    }
    return records;
}

// The root directory's records of the descriptor at `sector` (16 primary, 17 Joliet).
inline std::vector<IsoRecord> isoRootRecords(const std::vector<uint8_t>& image, int sector = 16) {
    // A volume descriptor holds the root directory record at byte 156, and that record's extent
    // and size start the walk.
    const uint8_t* root = image.data() + sector * mastering::kSectorSize + 156;
    return isoRecords(image, mastering::getLe32(root + 2), mastering::getLe32(root + 10));
}

inline std::vector<std::string> isoRootNames(const std::vector<uint8_t>& image) {
    std::vector<std::string> names;
    for (const auto& record : isoRootRecords(image)) {
        // Skips "." and "..", which are stored as the one-byte identifiers 0 and 1.
        if (record.identifier.size() > 1 || record.identifier[0] > 1) {
            names.push_back(record.identifier);
        }
    }
    return names;
}

}  // namespace mastering_test
