#include "fileutil/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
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

std::string folderof(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileHandle openread(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwerrno(path);
    return FileHandle(fd);
}

std::size_t readfull(int fd, char* buffer, std::size_t count, const std::string& path) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwerrno(path);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeall(int fd, const char* data, std::size_t count, const std::string& path) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwerrno(path);
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

namespace {

std::string randomsuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

}  // namespace

TempFile::TempFile(const std::string& folder, mode_t mode) {
    for (;;) {
        path_ = folder + "/.skrtmp-" + randomsuffix();
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            file_.reset(fd);
            return;
        }
        if (errno != EEXIST) throwerrno(path_);
    }
}

TempFile::~TempFile() {
    file_.reset();
    if (!committed_) ::unlink(path_.c_str());
}

void TempFile::commit(const std::string& finalPath) {
    if (::rename(path_.c_str(), finalPath.c_str()) != 0) throwerrno(finalPath);
    committed_ = true;
    file_.reset();
}

void TempFile::commitnew(const std::string& finalPath) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the no-replace rename: a hard link fails on an existing
        // name just as well.
        if (errno != EINVAL && errno != ENOSYS) throwerrno(finalPath);
        if (::link(path_.c_str(), finalPath.c_str()) != 0) throwerrno(finalPath);
        ::unlink(path_.c_str());
    }
    committed_ = true;
    file_.reset();
}
