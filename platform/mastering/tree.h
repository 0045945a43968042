#pragma once
// The folder tree of an image as the engine keeps it: names, sizes, times and the source
// path of every file, never file data.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mastering {

struct FsiNode;

// Where the layout put a node; filled when the image is frozen.
struct Placement {
    const FsiNode* parent = nullptr;
    std::string isoId;
    std::u16string jolietId;
    std::u16string udfId;
    uint32_t dataBlock = 0;
    uint32_t udfEntryBlock = 0;
    uint64_t udfUniqueId = 0;
    // Directories only.
    std::vector<FsiNode*> isoOrder;
    std::vector<FsiNode*> jolietOrder;
    uint32_t isoBlock = 0;
    uint32_t isoBytes = 0;
    uint32_t jolietBlock = 0;
    uint32_t jolietBytes = 0;
    uint16_t isoNumber = 0;
    uint16_t jolietNumber = 0;
    uint32_t udfDirectoryBytes = 0;
};

struct FsiNode {
    std::string name;
    bool directory = false;
    std::string sourcePath;  // files: where the data is read from
    // Files: the length of the scanned folder's path plus its "/" at the start of
    // sourcePath; the file is opened beneath that folder, never through a link.
    size_t sourceRootLength = 0;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970, UTC
    std::vector<std::unique_ptr<FsiNode>> children;
    Placement place;
};

inline constexpr uint32_t kSectorSize = 2048;

inline uint64_t sectorsFor(uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// Reads a folder from disk by descriptor: regular files and folders; a symbolic link is
// neither and stays out. The node carries the folder's name and time.
std::unique_ptr<FsiNode> scanTree(const std::string& sourceFolder);

FsiNode* findChild(FsiNode& directory, const std::string& name);
// Exact name first, then the same name without regard to ASCII case.
FsiNode* findChildLoosely(FsiNode& directory, const std::string& name);

void forEachFile(const FsiNode& node, const std::function<void(const FsiNode&)>& visit);
uint64_t dataSectors(const FsiNode& node);

// Puts the children of `source` into `target`: folders of the same name merge, a file whose
// name is taken fails with kDuplicateName before anything is moved.
void mergeInto(FsiNode& target, FsiNode& source);

}  // namespace mastering
