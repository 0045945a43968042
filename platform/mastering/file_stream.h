#pragma once
// A write stream on a file that replaces the file whole: the bytes go to a temporary file
// beside it, and only Commit puts that file in place of the target, so an existing file is
// either kept as it was or replaced by the complete new content. File data handed over as
// ranges of source files is copied inside the kernel where it can be.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mastering/stream.h"

namespace mastering {

class FileStream : public Stream {
  public:
    // Fails with the system error when the folder of `path` cannot take the file.
    explicit FileStream(const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    size_t Read(uint8_t* buffer, size_t bytes) override;
    size_t Write(const uint8_t* data, size_t bytes) override;
    size_t WriteFileRange(int fd, const std::string& sourcePath, uint64_t offset,
                          size_t bytes) override;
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
    std::string temporaryPath_;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    SourceRange range_;
    off_t written_ = 0;         // bytes written to the file so far
    off_t writebackStart_ = 0;  // where the range not yet handed to the disk begins
};

}  // namespace mastering
