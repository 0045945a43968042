/*
 * Opens a file by path, or takes over a descriptor already opened with openFlags, and in both
 * cases lock() checks that it is a regular file, takes an exclusive non-blocking flock and only
 * then truncates, so a file another opener holds is never emptied. Any failure there closes the
 * descriptor and throws. Afterwards read, write, size and close work on the locked descriptor, and
 * a move leaves its source holding -1.
 */
#include "platform/fsquirks/exclusivefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

int ExclusiveFile::openFlags(Mode mode) {
    switch (mode) {
        case ExclusiveFile::Mode::read:
            return O_RDONLY;
        // Truncation waits for the lock: emptying on open would destroy a held file.
        case ExclusiveFile::Mode::writeCreateTruncate:
            return O_WRONLY | O_CREAT;
        case ExclusiveFile::Mode::appendExisting:
            return O_WRONLY | O_APPEND;
        case ExclusiveFile::Mode::appendOrCreate:
            return O_WRONLY | O_APPEND | O_CREAT;
    }
    // Reached only for a value outside the four enumerators.
    return O_RDONLY;
}

ExclusiveFile::ExclusiveFile(const std::string& path, Mode mode) : path_(path) {
    // O_NONBLOCK keeps open() from hanging on a pipe; lock() then refuses anything that is not a
    // regular file.
    fd_ = ::open(path.c_str(), openFlags(mode) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0) fail(errno, "cannot open");
    lock(mode);
}

ExclusiveFile::ExclusiveFile(int fd, const std::string& path, Mode mode) : path_(path), fd_(fd) {
    if (fd_ < 0) fail(EBADF, "cannot open");
    lock(mode);
}

void ExclusiveFile::lock(Mode mode) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(errno, "cannot open");
    if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "cannot open");
    // EWOULDBLOCK means another opener holds the lock; it is reported as EBUSY, with a message
    // such as "file is in use: <path>".
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) fail(EBUSY, "file is in use:");
        fail(errno, "cannot lock");
    }
    // A file with a name elsewhere too (a hard link) is never written: the other name would
    // change with it.
    if (mode != Mode::read && st.st_nlink > 1) fail(EMLINK, "file has other links:");
    if (mode == Mode::writeCreateTruncate && ::ftruncate(fd_, 0) != 0) fail(errno, "cannot empty");
    // O_NONBLOCK only kept open() from hanging on special files; regular files ignore it.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) ::close(fd_);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    // The self check keeps a self-move from closing the descriptor it would then keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closes before throwing because the throw leaves a constructor, so no destructor runs to close
// it.
void ExclusiveFile::fail(int err, const char* what) const {
    if (fd_ >= 0) ::close(fd_);
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + path_);
}

std::size_t ExclusiveFile::read(void* buffer, std::size_t size) {
    for (;;) {
        // A short count is returned as it is, and EINTR only retries.
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
        }
    }
}

void ExclusiveFile::write(std::string_view data) {
    while (!data.empty()) {
        // A partial write shortens data by the count written: 10 bytes with 4 written leaves 6 for
        // the next pass.
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

int64_t ExclusiveFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot measure " + path_);
    }
    return st.st_size;
}

void ExclusiveFile::close() {
    if (fd_ < 0) return;
    // fd_ becomes -1 before close() runs, so even a throwing close leaves nothing for a second
    // call or the destructor to close; EINTR is not reported.
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "cannot close " + path_);
    }
}
