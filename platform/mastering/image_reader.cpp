/*
 * Serves the bytes of a frozen layout front to back as a stream: position_ only grows, and region_
 * and nextFile_ advance with it, so there is no seeking back. Read and CopyTo loop over steps that
 * each stay within one gap or one region. A gap yields zeros, a metadata region is rendered whole
 * into rendered_ and copied from there, and file data comes from one open source file at a time
 * through a read-ahead buffer. Before and after each step, empty files whose place has been
 * reached are opened and closed so that they are checked like files with data.
 */
#include "platform/mastering/image_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fsquirks/rootdir.h"
#include "platform/mastering/failure.h"
#include "platform/mastering/file_copy.h"

namespace mastering {
namespace {

// Bytes fetched per buffer refill, capped by what is left of the file.
constexpr size_t kReadAhead = 1 << 20;

}  // namespace

ImageReader::ImageReader(std::shared_ptr<const ImageLayout> layout) : layout_(std::move(layout)) {}

ImageReader::~ImageReader() { closeFile(); }

size_t ImageReader::Write(const uint8_t*, size_t) { throw Failure(kReadOnly); }

// Returns fewer than `bytes` only at the end of the image: with 800 bytes left before `end`,
// asking for 4096 returns 800.
size_t ImageReader::Read(uint8_t* buffer, size_t bytes) {
    uint64_t end = uint64_t{layout_->totalBlocks} * kSectorSize;
    size_t done = 0;
    while (done < bytes && position_ < end) {
        // Runs before each step so that empty files placed at or before the position are checked
        // first.
        openEmptyFilesReached();
        size_t n = readSome(buffer + done,
                            static_cast<size_t>(std::min<uint64_t>(bytes - done, end - position_)));
        done += n;
        position_ += n;
    }
    // Catches empty files placed exactly at the final position, such as ones laid out after the
    // last data region.
    openEmptyFilesReached();
    return done;
}

// `read` counts image bytes consumed and `written` sums what the target reports. File data is
// handed over as ranges of the open descriptor; everything else passes through a 16 KiB stack
// buffer.
void ImageReader::CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written) {
    uint64_t end = uint64_t{layout_->totalBlocks} * kSectorSize;
    uint8_t buffer[16384];
    read = 0;
    written = 0;
    while (read < bytes && position_ < end) {
        size_t wanted =
            static_cast<size_t>(std::min<uint64_t>({bytes - read, end - position_, sizeof buffer}));
        openEmptyFilesReached();
        uint64_t fileOffset = 0;
        // Also opens the file when needed, so fd_ and current_ name the right file for
        // WriteFileRange below.
        size_t n = fileDataAhead(wanted, fileOffset);
        if (n > 0) {
            written += target.WriteFileRange(fd_, current_->sourcePath, fileOffset, n);
        } else {
            // No file data at the position: a gap, metadata, or the zero padding after a file's
            // last byte.
            n = readSome(buffer, wanted);
            written += target.Write(buffer, n);
        }
        read += n;
        position_ += n;
    }
    openEmptyFilesReached();
}

// Skips regions that end at or before the position's block and never moves back. It returns null
// in a gap, leaving region_ on the next region, or on the end; readSome uses that to find where
// the gap ends. Example: regions at blocks 16 (1 block) and 18 (2 blocks), position in block 17:
// the first is skipped, 18 > 17, so null and the gap ends at block 18.
const Region* ImageReader::regionAtPosition() {
    const auto& regions = layout_->regions;
    uint64_t block = position_ / kSectorSize;
    while (region_ < regions.size() && regions[region_].start + regions[region_].blocks <= block) {
        ++region_;
    }
    if (region_ == regions.size() || regions[region_].start > block) return nullptr;
    return &regions[region_];
}

size_t ImageReader::fileDataAhead(size_t bytes, uint64_t& fileOffset) {
    const Region* region = regionAtPosition();
    if (region == nullptr || region->kind != RegionKind::FileData) return 0;
    fileOffset = position_ - uint64_t{region->start} * kSectorSize;
    const FsiNode& file = *region->node;
    // Positions between the file's size and the end of its last sector are padding, read through
    // readSome as zeros.
    if (fileOffset >= file.size) return 0;  // padding of the last sector
    if (current_ != &file) openFile(file);
    return static_cast<size_t>(std::min<uint64_t>(bytes, file.size - fileOffset));
}

// Returns at most up to the end of the current gap or region, so callers loop to cross boundaries.
size_t ImageReader::readSome(uint8_t* out, size_t bytes) {
    const auto& regions = layout_->regions;
    if (regionAtPosition() == nullptr) {
        uint64_t gapEnd = region_ == regions.size()
                              ? uint64_t{layout_->totalBlocks} * kSectorSize
                              : uint64_t{regions[region_].start} * kSectorSize;
        size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, gapEnd - position_));
        std::memset(out, 0, n);
        return n;
    }
    const Region& region = regions[region_];
    uint64_t regionStart = uint64_t{region.start} * kSectorSize;
    uint64_t offset = position_ - regionStart;
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(bytes, uint64_t{region.blocks} * kSectorSize - offset));
    if (region.kind == RegionKind::FileData) return readFileData(*region.node, offset, out, n);
    // The region is rendered once into a zeroed buffer, as renderRegion requires, and is reused
    // while reads stay inside it; SIZE_MAX means nothing is rendered yet.
    if (renderedRegion_ != region_) {
        rendered_.assign(size_t{region.blocks} * kSectorSize, 0);
        renderRegion(*layout_, region, rendered_.data());
        renderedRegion_ = region_;
    }
    std::memcpy(out, rendered_.data() + offset, n);
    return n;
}

size_t ImageReader::readFileData(const FsiNode& file, uint64_t offset, uint8_t* out, size_t bytes) {
    if (offset >= file.size) {  // padding of the last sector
        // Reaching the padding means the file's data is finished, so its handle is released.
        closeFile();
        std::memset(out, 0, bytes);
        return bytes;
    }
    if (current_ != &file) openFile(file);
    bytes = static_cast<size_t>(std::min<uint64_t>(bytes, file.size - offset));
    // Refills only when the offset falls outside the buffered window [bufferOffset_, bufferOffset_
    // + size).
    if (offset < bufferOffset_ || offset >= bufferOffset_ + buffer_.size())
        fillBuffer(file, offset);
    // May return less than asked when the window ends first; the caller's loop continues from
    // there.
    size_t n =
        static_cast<size_t>(std::min<uint64_t>(bytes, bufferOffset_ + buffer_.size() - offset));
    std::memcpy(out, buffer_.data() + (offset - bufferOffset_), n);
    return n;
}

// Open errors are turned into a Failure carrying the errno and the path. A size other than the one
// frozen in the layout fails with kDataStreamInconsistency, because the extents were placed for
// that size.
void ImageReader::openFile(const FsiNode& file) {
    closeFile();
    try {
        file_.emplace(openLocked(file));
    } catch (const std::system_error& error) {
        throw Failure::fromErrno(error.code().value(), file.sourcePath);
    }
    fd_ = file_->fd();
    if (file_->size() != static_cast<int64_t>(file.size)) {
        closeFile();
        throw Failure(kDataStreamInconsistency, file.sourcePath);
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    current_ = &file;
    buffer_.clear();
    bufferOffset_ = 0;
}

void ImageReader::fillBuffer(const FsiNode& file, uint64_t offset) {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadAhead, file.size - offset));
    buffer_.resize(wanted);
    bufferOffset_ = offset;
    readSourceRange(fd_, file.sourcePath, offset, buffer_.data(), wanted);
}

// Opened beneath the scanned folder without following any link, and without sharing: a
// file another opener holds fails the image.
ExclusiveFile ImageReader::openLocked(const FsiNode& file) {
    // The prefix of length sourceRootLength ends in a separator: for "/src/a/b.txt" with length 5,
    // the root is "/src" and the path opened beneath it is "a/b.txt".
    if (file.sourceRootLength == 0 || file.sourceRootLength > file.sourcePath.size())
        throw Failure(kDataStreamInconsistency, file.sourcePath);
    const std::string root = file.sourcePath.substr(0, file.sourceRootLength - 1);
    // The root directory handle is kept while consecutive files share the same root.
    if (!root_ || root_->path() != root) root_.emplace(root);
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO; O_NOCTTY keeps a terminal
    // from becoming the controlling terminal.
    int flags = ExclusiveFile::openFlags(ExclusiveFile::Mode::read) | O_NONBLOCK | O_NOCTTY;
    FileHandle opened = openbeneath(root_->fd(), file.sourcePath.substr(file.sourceRootLength),
                                    flags, file.sourcePath, 0, Links::never);
    return ExclusiveFile(opened.release(), file.sourcePath, ExclusiveFile::Mode::read);
}

// An empty file owns no block, so no read opens it. It is opened when the reading reaches
// its place all the same: one that another opener holds, or that has grown since the
// image was frozen, fails the image as a file with data would.
void ImageReader::openEmptyFilesReached() {
    // Files are in data order, and empty ones still get a dataBlock, namely the cursor at their
    // turn, so the loop stops at the first file not yet reached.
    const auto& files = layout_->files;
    for (; nextFile_ < files.size() &&
           uint64_t{files[nextFile_]->place.dataBlock} * kSectorSize <= position_;
         ++nextFile_) {
        const FsiNode& file = *files[nextFile_];
        if (file.size > 0) continue;
        openFile(file);
        closeFile();
    }
}

// The buffer is dropped too, so the next file is never served from another file's bytes.
void ImageReader::closeFile() {
    file_.reset();
    fd_ = -1;
    current_ = nullptr;
    buffer_.clear();
    bufferOffset_ = 0;
}

}  // namespace mastering
