/*
 * Buffers plain writes and gathers adjacent source ranges, then pushes either into the image file.
 * Write first flushes a pending range, and WriteFileRange first flushes the buffer, so bytes reach
 * the file in call order. Both paths report their byte counts to wrote, which starts background
 * writeback every 8 MiB. Commit flushes whatever remains; from then on Write and WriteFileRange
 * fail with kReadOnly.
 */
#include "platform/mastering/file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/mastering/failure.h"
#include "platform/mastering/file_copy.h"

namespace mastering {
namespace {

constexpr size_t kBufferSize = 1 << 20;
// Written bytes are handed to the disk in steps of this size while the image is still
// being built, so the flush at the end waits only for the last of them.
constexpr off_t kWritebackStep = 8 << 20;

}  // namespace

// One reservation serves the whole stream, since flushBuffer clears the buffer without shrinking
// it.
FileStream::FileStream(int fd, std::string path) : path_(std::move(path)), fd_(fd) {
    buffer_.reserve(kBufferSize);
}

FileStream::~FileStream() {
    // Only the duplicated source descriptor is owned here; fd_ stays open for the caller.
    if (range_.fd >= 0) close(range_.fd);
}

size_t FileStream::Read(uint8_t*, size_t) { throw Failure(E_NOTIMPL_CODE); }

size_t FileStream::Write(const uint8_t* data, size_t bytes) {
    if (committed_) throw Failure(kReadOnly, path_);
    flushRange();
    // The buffer stays at or under 1 MiB, except that a single larger write into an empty buffer
    // is held whole.
    if (buffer_.size() + bytes > kBufferSize) flushBuffer();
    buffer_.insert(buffer_.end(), data, data + bytes);
    return bytes;
}

size_t FileStream::WriteFileRange(int fd, const std::string& sourcePath, uint64_t offset,
                                  size_t bytes) {
    if (committed_) throw Failure(kReadOnly, path_);
    flushBuffer();
    // A range at offset 0 of 4096 bytes, then one at 4096 from the same fd and path, merge into
    // one 8192-byte copy. A gap or another file starts a new range.
    bool continues = range_.fd >= 0 && range_.callerFd == fd &&
                     range_.offset + range_.bytes == offset && range_.path == sourcePath;
    if (!continues) {
        flushRange();
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) throw Failure::fromErrno(errno, sourcePath);
        range_ = {fd, copy, sourcePath, offset, 0};
    }
    range_.bytes += bytes;
    // A gathered range is copied once it reaches 8 MiB, so one source never piles up unbounded.
    if (range_.bytes >= static_cast<uint64_t>(kWritebackStep)) flushRange();
    return bytes;
}

void FileStream::flush() {
    flushBuffer();
    flushRange();
}

void FileStream::flushBuffer() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure::fromErrno(errno, path_);
        done += static_cast<size_t>(n);
    }
    wrote(buffer_.size());
    buffer_.clear();
}

void FileStream::flushRange() {
    if (range_.fd < 0) return;
    // range_ is reset before copying, so a failed copy leaves nothing that a later flush would
    // retry. The duplicate is closed on both paths.
    SourceRange range = std::move(range_);
    range_ = {};
    try {
        appendSourceRange(range.fd, range.path, range.offset, range.bytes, fd_, path_);
    } catch (...) {
        close(range.fd);
        throw;
    }
    close(range.fd);
    wrote(range.bytes);
}

void FileStream::wrote(uint64_t bytes) {
    written_ += static_cast<off_t>(bytes);
    if (written_ - writebackStart_ >= kWritebackStep) startWriteback();
}

void FileStream::startWriteback() {
    // Only a head start: a failure here shows again, and is reported, at the final flush.
    (void)sync_file_range(fd_, writebackStart_, written_ - writebackStart_, SYNC_FILE_RANGE_WRITE);
    writebackStart_ = written_;
}

void FileStream::Commit() {
    if (committed_) return;
    flush();
    // Set only after a successful flush; if the flush throws, Commit can be called again.
    committed_ = true;
}

}  // namespace mastering
