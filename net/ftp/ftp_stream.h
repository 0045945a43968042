#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace skr::ftp {

// A file handed to the engine by a retrieve or store hook. The engine owns it from then
// on and calls close() after the transfer, also after a failed one. Failures are thrown
// as exceptions; their message reaches the client.
class FtpStream {
  public:
    virtual ~FtpStream() = default;
    // Up to `size` bytes; 0 at the end.
    virtual size_t read(char* buffer, size_t size) = 0;
    virtual void write(const char* data, size_t size) = 0;
    // Moves to an absolute offset; used for REST and APPE.
    virtual void seek(int64_t offset) = 0;
    virtual int64_t size() = 0;
    virtual void close() = 0;
};

using FtpStreamPtr = std::unique_ptr<FtpStream>;

// An FtpStream over an open file descriptor, which it owns (for example a file the
// owner opened and locked).
class FdStream : public FtpStream {
  public:
    explicit FdStream(int fd);
    ~FdStream() override;
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    size_t read(char* buffer, size_t size) override;
    void write(const char* data, size_t size) override;
    void seek(int64_t offset) override;
    int64_t size() override;
    void close() override;

  private:
    int fd_;
};

}  // namespace skr::ftp
