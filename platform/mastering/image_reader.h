#pragma once
// The bytes of a laid-out image, produced as they are read: metadata sectors are rendered
// region by region, file data is read from the source files on disk, blocks that no region
// covers are zero. Nothing but the current region is held.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fsquirks/exclusivefile.h"
#include "platform/fsquirks/rootdir.h"
#include "platform/mastering/layout.h"
#include "platform/mastering/stream.h"

namespace mastering {

class ImageReader : public Stream {
  public:
    explicit ImageReader(std::shared_ptr<const ImageLayout> layout);
    ~ImageReader() override;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    size_t Read(uint8_t* buffer, size_t bytes) override;
    size_t Write(const uint8_t* data, size_t bytes) override;
    // Hands file data to the target as ranges of the source files.
    void CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written) override;

  private:
    const Region* regionAtPosition();
    // The bytes of source file data that follow at the position, up to `bytes`, with their
    // offset in the file (opened for them); 0 where no file data follows.
    size_t fileDataAhead(size_t bytes, uint64_t& fileOffset);
    size_t readSome(uint8_t* out, size_t bytes);
    size_t readFileData(const FsiNode& file, uint64_t offset, uint8_t* out, size_t bytes);
    void openFile(const FsiNode& file);
    ExclusiveFile openLocked(const FsiNode& file);
    void openEmptyFilesReached();
    void fillBuffer(const FsiNode& file, uint64_t offset);
    void closeFile();

    std::shared_ptr<const ImageLayout> layout_;
    uint64_t position_ = 0;
    size_t region_ = 0;
    size_t renderedRegion_ = SIZE_MAX;
    std::vector<uint8_t> rendered_;
    std::optional<RootDir> root_;  // the scanned folder of the current file
    std::optional<ExclusiveFile> file_;
    const FsiNode* current_ = nullptr;
    size_t nextFile_ = 0;  // in layout_->files: the first whose place was not yet reached
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    uint64_t bufferOffset_ = 0;
};

}  // namespace mastering
