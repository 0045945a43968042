#pragma once
// Byte streams in the manner of the platform's stream interface: the image result is read
// through one, the target file is written through another, and CopyTo moves bytes between
// them reporting how many were read and how many written.
#include <cstddef>
#include <cstdint>

namespace mastering {

class Stream {
  public:
    virtual ~Stream() = default;
    // Fewer bytes than asked only at the end of the stream.
    virtual size_t Read(uint8_t* buffer, size_t bytes) = 0;
    virtual size_t Write(const uint8_t* data, size_t bytes) = 0;
    virtual void Commit() {}

    void CopyTo(Stream& target, uint64_t bytes, uint64_t& read, uint64_t& written);
};

}  // namespace mastering
