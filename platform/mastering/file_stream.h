#pragma once
// A write stream into a file the caller opened and puts in place (a temporary file that
// replaces the target whole once complete). Written data is handed to the disk in steps
// while the image is built, so the caller's final sync waits only for the last of it. File
// data handed over as ranges of source files is copied inside the kernel where it can be.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mastering/stream.h"

namespace mastering {

class FileStream : public Stream {
  public:
    // Writes into fd from its current offset; fd stays the caller's. path names the file
    // in errors.
    FileStream(int fd, std::string path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    size_t Read(uint8_t* buffer, size_t bytes) override;
    size_t Write(const uint8_t* data, size_t bytes) override;
    size_t WriteFileRange(int fd, const std::string& sourcePath, uint64_t offset,
                          size_t bytes) override;
    // Writes what is still buffered; the caller syncs the file when it puts it in place.
    void Commit() override;

  private:
    // Adjacent ranges of one source file, gathered into one copy. It holds a duplicate of
    // the source descriptor, as the reader may close its own before the copy.
    struct SourceRange {
        int callerFd = -1;
        int fd = -1;
        std::string path;
        uint64_t offset = 0;
        uint64_t bytes = 0;
    };

    void flush();
    void flushBuffer();
    void flushRange();
    void wrote(uint64_t bytes);
    void startWriteback();

    std::string path_;
    int fd_;
    bool committed_ = false;
    std::vector<uint8_t> buffer_;
    SourceRange range_;
    off_t written_ = 0;         // bytes written to the file so far
    off_t writebackStart_ = 0;  // where the range not yet handed to the disk begins
};

}  // namespace mastering
