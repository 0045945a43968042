#pragma once
// A write stream on a file that replaces the file whole: the bytes go to a temporary file
// beside it, and only Commit puts that file in place of the target, so an existing file is
// either kept as it was or replaced by the complete new content.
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
    void Commit() override;

  private:
    void flush();
    void startWriteback();

    std::string path_;
    std::string temporaryPath_;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    off_t written_ = 0;         // bytes written to the file so far
    off_t writebackStart_ = 0;  // where the range not yet handed to the disk begins
};

}  // namespace mastering
