#pragma once

#include <string>

// Failures throw std::system_error carrying errno and the path.
[[noreturn]] void throwerrno(const std::string& what);

// Owns a file descriptor; closes it on destruction.
class FileHandle {
  public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_;
};
