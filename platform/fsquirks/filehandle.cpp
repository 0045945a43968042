/*
 * Owns one descriptor: release() hands it over without closing, reset() closes the held one before
 * taking another, and moves use both; throwerrno reads errno when it is called.
 */
#include "platform/fsquirks/filehandle.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

void throwerrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    reset(other.release());
    return *this;
}

FileHandle::~FileHandle() { reset(); }

int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileHandle::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}
