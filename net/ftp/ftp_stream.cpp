/*
 * Wraps an owned POSIX file descriptor as an FtpStream, turning each failed system call into a
 * std::runtime_error that carries the errno text. Reads and writes retry when interrupted by a
 * signal, and close() gives up ownership so the destructor does not close the descriptor a second
 * time.
 */
#include "net/ftp/ftp_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace skr::ftp {
namespace {

// Reads errno when the message is built, so it must be called right after the failing call and
// before anything else can change errno.
[[noreturn]] void throwErrno(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

FdStream::FdStream(int fd) : fd_(fd) {}

FdStream::~FdStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns after the first read that is not interrupted, so it may return fewer bytes than asked,
// and 0 at end of file.
size_t FdStream::read(char* buffer, size_t size) {
    while (true) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throwErrno("Read error");
    }
}

// Loops until every byte is written: a short write moves the pointer forward and writes the rest.
void FdStream::write(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("Write error");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void FdStream::seek(int64_t offset) {
    if (lseek(fd_, offset, SEEK_SET) < 0) throwErrno("Seek error");
}

int64_t FdStream::size() {
    struct stat info;
    if (fstat(fd_, &info) != 0) throwErrno("Stat error");
    return info.st_size;
}

// fd_ is cleared before ::close, so the destructor skips the descriptor even when close fails and
// throws.
void FdStream::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throwErrno("Close error");
}

}  // namespace skr::ftp
