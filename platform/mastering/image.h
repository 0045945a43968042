#pragma once
// The mastering engine's object model: a file-system image that is filled from folder trees
// and then frozen into a result whose stream yields the image block by block.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/mastering/failure.h"
#include "platform/mastering/layout.h"
#include "platform/mastering/stream.h"
#include "platform/mastering/tree.h"

namespace mastering {

// File-system mask bits: kFsIso9660 = 1, kFsJoliet = 2, kFsUdf = 4 (layout.h).

// Physical media types are numbered as the platform numbers them (0 unknown to 19 BD-RE).
inline constexpr int32_t kMediaCdRw = 3;

// Receives the progress notification that the image sends while trees are added.
class FileSystemImageEvents {
  public:
    virtual ~FileSystemImageEvents() = default;
    virtual void Update(const std::string& currentFile, int32_t copiedSectors,
                        int32_t totalSectors) = 0;
};

class FileSystemImage;

// The root folder of an image.
class FsiDirectoryItem {
  public:
    // Adds the folder `sourceDirectory` from disk: as a folder of its name when
    // `includeBaseDirectory`, else its contents. Folders of the same name merge; a file whose
    // name is taken fails with kDuplicateName and nothing is added.
    void AddTree(const std::string& sourceDirectory, bool includeBaseDirectory);
    // Removes the item at `path` ("/" or "\" separated) with everything below it.
    void RemoveTree(const std::string& path);

  private:
    friend class FileSystemImage;
    explicit FsiDirectoryItem(FileSystemImage& image) : image_(image) {}
    FileSystemImage& image_;
};

class FileSystemImageResult {
  public:
    explicit FileSystemImageResult(std::shared_ptr<const ImageLayout> layout);
    int32_t TotalBlocks() const;
    int32_t BlockSize() const;
    // A new stream positioned at the first byte of the image.
    std::unique_ptr<Stream> ImageStream() const;

  private:
    std::shared_ptr<const ImageLayout> layout_;
};

class FileSystemImage {
  public:
    FileSystemImage();
    FileSystemImage(const FileSystemImage&) = delete;
    FileSystemImage& operator=(const FileSystemImage&) = delete;

    uint32_t FileSystemsToCreate() const { return fileSystems_; }
    void SetFileSystemsToCreate(uint32_t mask);
    // Sets the capacity of the medium; the file-system mask is left as it is.
    void ChooseImageDefaultsForMediaType(int32_t mediaType);
    // Blocks that the image may take, the medium's capacity.
    uint32_t FreeMediaBlocks() const { return capacityBlocks_; }
    const std::string& WorkingDirectory() const { return workingDirectory_; }
    // The engine reads file data straight from the sources, so it stages nothing there;
    // the folder must exist all the same.
    void SetWorkingDirectory(const std::string& folder);
    const std::string& VolumeName() const { return volumeName_; }
    void SetVolumeName(const std::string& name);
    FsiDirectoryItem& Root() { return rootItem_; }

    uint32_t ConnectEvents(FileSystemImageEvents& receiver);
    void DisconnectEvents(uint32_t cookie);

    // Freezes the image: lays it out and checks it against the capacity. Afterwards the
    // image can no longer be changed.
    std::unique_ptr<FileSystemImageResult> CreateResultImage();

  private:
    friend class FsiDirectoryItem;
    FsiNode& tree();
    void checkCapacity(uint64_t dataSectors) const;
    void notify(const std::string& currentFile, uint64_t copiedSectors, uint64_t totalSectors);

    uint32_t fileSystems_ = kFsIso9660 | kFsJoliet | kFsUdf;
    uint32_t capacityBlocks_ = 0x7FFFFFFF;
    std::string workingDirectory_;
    std::string volumeName_;
    std::unique_ptr<FsiNode> root_;
    FsiDirectoryItem rootItem_{*this};
    std::map<uint32_t, FileSystemImageEvents*> receivers_;
    uint32_t nextCookie_ = 1;
};

}  // namespace mastering
