#include "fileutil/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "fileutil/fileio.h"
#include "fileutil/treeops.h"

namespace {

void copybyreading(int in, int out, const std::string& source, const std::string& target) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        std::size_t n = readfull(in, buffer.data(), buffer.size(), source);
        if (n == 0) return;
        writeall(out, buffer.data(), n, target);
    }
}

// copy_file_range keeps the data in the kernel; file systems or kernels that refuse it
// get the plain read and write loop from the current offsets.
void copydata(int in, int out, const std::string& source, const std::string& target) {
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            copybyreading(in, out, source, target);
            return;
        }
        throwerrno(target);
    }
}

std::unique_ptr<TempFile> copytotemp(const std::string& source, const std::string& target) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) throwerrno(source);
    if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category(), source);
    auto temp = std::make_unique<TempFile>(folderof(target), info.st_mode & 0777);
    copydata(in.get(), temp->fd(), source, temp->path());
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    ::futimens(temp->fd(), times);
    return temp;
}

}  // namespace

CopyResult copycompared(const std::string& source, const std::string& target) {
    std::unique_ptr<TempFile> temp;
    try {
        temp = copytotemp(source, target);
    } catch (const std::system_error&) {
        return CopyResult::failed;
    }
    if (!comparefiles(source, temp->path())) return CopyResult::differs;
    try {
        temp->commit(target);
    } catch (const std::system_error&) {
        return CopyResult::failed;
    }
    return CopyResult::copied;
}

bool copyverified(const std::string& source, const std::string& target) {
    return copycompared(source, target) == CopyResult::copied;
}

bool movefile(const std::string& source, const std::string& target) {
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    try {
        if (!copyverified(source, target)) return false;
    } catch (const std::system_error&) {
        return false;
    }
    return ::unlink(source.c_str()) == 0;
}
