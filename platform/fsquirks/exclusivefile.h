#pragma once
// A file opened without sharing. Every opener in the service takes an exclusive,
// non-blocking advisory lock, so a second open of the same file fails instead of waiting,
// within this process and across processes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ExclusiveFile {
  public:
    enum class Mode {
        read,                 // existing file, read only
        writeCreateTruncate,  // created if missing, emptied once the lock is held
        appendExisting,       // existing file, writes go to its end
        appendOrCreate,       // as appendExisting, created if missing
    };

    // Throws std::system_error naming the file when it cannot be opened, is no regular file
    // or is held by another opener, and (EMLINK) when a writing mode meets a file with more
    // than one link.
    ExclusiveFile(const std::string& path, Mode mode);
    // Takes over fd, opened with openFlags(mode) by whoever resolved the path (a root
    // descriptor), and locks it as above; path only names the file in messages.
    ExclusiveFile(int fd, const std::string& path, Mode mode);
    // The open(2) flags for mode, without O_CLOEXEC.
    static int openFlags(Mode mode);
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    // Up to size bytes; 0 at the end of the file.
    std::size_t read(void* buffer, std::size_t size);
    // Writes all of data.
    void write(std::string_view data);
    int64_t size() const;
    // Closes the file (releasing the lock); reports a failed close. Idempotent.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    void lock(Mode mode);
    [[noreturn]] void fail(int err, const char* what) const;

    std::string path_;
    int fd_ = -1;
};
