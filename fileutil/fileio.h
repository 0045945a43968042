#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Small POSIX file helpers shared by the tree operations and the archive code.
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

// The folder part of a "/"-separated path: "." without one, "/" for a file in the root.
std::string folderof(const std::string& path);

// Opens path read-only; throws on failure.
FileHandle openread(const std::string& path);

// Reads until count bytes or end of file; returns the bytes read. Throws on error.
std::size_t readfull(int fd, char* buffer, std::size_t count, const std::string& path);

// Writes all count bytes; throws on error.
void writeall(int fd, const char* data, std::size_t count, const std::string& path);

// A new file under a hidden unique name in a folder. It is removed on destruction unless
// commit() renamed it into place, so a failed write never leaves a partial file behind and
// never touches the file it was meant to replace. The hidden name keeps tree walks off it.
class TempFile {
  public:
    // mode is subject to the umask, as for any new file.
    explicit TempFile(const std::string& folder, mode_t mode = 0666);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    int fd() const { return file_.get(); }
    void close() { file_.reset(); }

    // Renames the file to finalPath, replacing what is there atomically.
    void commit(const std::string& finalPath);
    // Renames the file to finalPath only when no entry of that name exists; otherwise
    // throws (EEXIST) and the file stays a temporary one.
    void commitnew(const std::string& finalPath);

  private:
    std::string path_;
    FileHandle file_;
    bool committed_ = false;
};
