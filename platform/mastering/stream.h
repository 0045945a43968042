#pragma once
// Byte streams in the manner of the platform's stream interface: the image result is read
// through one, the target file is written through another, and CopyTo moves bytes between
// them reporting how many were read and how many written. File data may travel as ranges of
// the open source file instead of bytes, for targets that can copy them in the kernel.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mastering {

class Stream {
  public:
    virtual ~Stream() = default;
    // Fewer bytes than asked only at the end of the stream.
    virtual size_t Read(uint8_t* buffer, size_t bytes) = 0;
    virtual size_t Write(const uint8_t* data, size_t bytes) = 0;
    virtual void Commit() {}
    // Writes `bytes` bytes of the open file fd from offset; gives the count written. This
    // one reads them and writes them as bytes.
    virtual size_t WriteFileRange(int fd, const std::string& sourcePath, uint64_t offset,
                                  size_t bytes);

    virtual void CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written);
};

}  // namespace mastering
