/*
 * Copies or moves one file so that the file it replaces stays intact until a verified copy takes
 * its place. The source and any existing target are opened and held first. The source is then
 * copied into a TempFile in the target's temporary folder, both files are reread from the start
 * and compared, and only then is the temporary renamed over the target. movefile tries a plain
 * rename first and copies only across file systems, and the path overloads open the folders
 * through onpaths before calling the FolderFile versions.
 */
#include "fileutil/filecopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "fileutil/fileio.h"
#include "platform/fsquirks/exclusivefile.h"

namespace {

using Mode = ExclusiveFile::Mode;

// Opening by name relative to the already open folder with O_NOFOLLOW makes a link at that name
// fail instead of being followed; O_NONBLOCK keeps the open itself from waiting.
ExclusiveFile openlocked(const FolderFile& file, Mode mode) {
    int flags = ExclusiveFile::openFlags(mode) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(file.folder, file.name.c_str(), flags, 0666);
    if (fd < 0) throwerrno(file.shown);
    return ExclusiveFile(fd, file.shown, mode);
}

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
        // Null offsets make the kernel use and advance both file offsets, so the fallback resumes
        // exactly where a partial in-kernel copy stopped; zero means the source's end was reached.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean this pair cannot be copied in the kernel at all, so the rest goes
        // through ordinary reads and writes.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
            copybyreading(in, out, source, target);
            return;
        }
        throwerrno(target);
    }
}

}  // namespace

std::optional<ExclusiveFile> holdtarget(const FolderFile& target) {
    try {
        return openlocked(target, Mode::read);
    } catch (const std::system_error& error) {
        // Only a missing target becomes no hold; a held or otherwise unopenable target propagates,
        // so the caller gives up instead of replacing it.
        if (error.code().value() == ENOENT) return std::nullopt;
        throw;
    }
}

bool samecontent(int a, int b, const std::string& pathA, const std::string& pathB) {
    constexpr std::size_t block = 65536;
    // The copy left both offsets at the end of their files, so each is rewound before comparing.
    if (::lseek(a, 0, SEEK_SET) < 0) throwerrno(pathA);
    if (::lseek(b, 0, SEEK_SET) < 0) throwerrno(pathB);
    std::vector<char> bufferA(block), bufferB(block);
    for (;;) {
        std::size_t readA = readfull(a, bufferA.data(), block, pathA);
        if (readA == 0) return true;
        std::size_t readB = readfull(b, bufferB.data(), block, pathB);
        // With 65,536-byte blocks, a 100,000-byte source reads 65,536 and then 34,464 bytes; b
        // must supply at least as many matching bytes each round, and the short second read of a
        // ends with true.
        if (readB < readA || std::memcmp(bufferA.data(), bufferB.data(), readA) != 0) return false;
        if (readA < block) return true;
    }
}

namespace {

struct Folder {
    FileHandle handle;
    FolderFile file;
};

Folder folderfile(const std::string& path) {
    std::string folder = folderof(path);
    FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() < 0) throwerrno(folder);
    int fd = handle.get();
    return {std::move(handle), {fd, filenameof(path), path}};
}

std::unique_ptr<TempFile> copytotemp(ExclusiveFile& source, const FolderFile& target,
                                     const TemporaryFolder& temporaries) {
    struct stat info {};
    if (::fstat(source.fd(), &info) != 0) throwerrno(source.path());
    // Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type.
    auto temp = std::make_unique<TempFile>(temporaries, target.folder, folderof(target.shown),
                                           info.st_mode & 07777);
    copydata(source.fd(), temp->fd(), source.path(), temp->path());
    // Only the modification time is copied from the source; UTIME_OMIT leaves the access time as
    // it is.
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    ::futimens(temp->fd(), times);
    return temp;
}

}  // namespace

CopyResult copycompared(const FolderFile& source, const FolderFile& target,
                        const TemporaryFolder& temporaries) {
    // Destroyed in reverse order, so an uncommitted temporary is removed while the source and
    // target are still held.
    std::optional<ExclusiveFile> from;
    std::optional<ExclusiveFile> held;
    std::unique_ptr<TempFile> temp;
    try {
        from.emplace(openlocked(source, Mode::read));
        held = holdtarget(target);
        temp = copytotemp(*from, target, temporaries);
    } catch (const std::system_error&) {
        return CopyResult::failed;
    }
    if (!samecontent(from->fd(), temp->fd(), source.shown, temp->path()))
        return CopyResult::differs;
    try {
        // The source stays, so nothing is lost if the copy has not reached the disk yet.
        temp->commit(target.name, TempFile::Flush::cached);
    } catch (const std::system_error&) {
        return CopyResult::failed;
    }
    return CopyResult::copied;
}

bool copyverified(const FolderFile& source, const FolderFile& target,
                  const TemporaryFolder& temporaries) {
    return copycompared(source, target, temporaries) == CopyResult::copied;
}

bool movefile(const FolderFile& source, const FolderFile& target,
              const TemporaryFolder& temporaries) {
    try {
        ExclusiveFile from = openlocked(source, Mode::read);
        std::optional<ExclusiveFile> held = holdtarget(target);
        // On one file system the rename replaces target atomically; any error but a cross-device
        // one ends the move.
        if (::renameat(source.folder, source.name.c_str(), target.folder, target.name.c_str()) == 0)
            return true;
        if (errno != EXDEV) return false;
        std::unique_ptr<TempFile> temp = copytotemp(from, target, temporaries);
        if (!samecontent(from.fd(), temp->fd(), source.shown, temp->path())) return false;
        // Synced by default, since the source is removed next and the copy must already be on
        // disk.
        temp->commit(target.name);
    } catch (const std::system_error&) {
        return false;
    }
    return ::unlinkat(source.folder, source.name.c_str(), 0) == 0;
}

namespace {

// Runs operation on the two paths as files in their opened folders; failed when a folder
// cannot be opened.
template <typename Result>
Result onpaths(const std::string& source, const std::string& target,
               Result (*operation)(const FolderFile&, const FolderFile&, const TemporaryFolder&),
               Result failed) {
    // Each Folder owns the folder descriptor that its FolderFile only names, so both must live
    // until operation returns.
    Folder from, to;
    std::optional<TemporaryFolder> temporaries;
    try {
        from = folderfile(source);
        to = folderfile(target);
        temporaries.emplace(folderof(target));
    } catch (const std::system_error&) {
        return failed;
    }
    return operation(from.file, to.file, *temporaries);
}

}  // namespace

CopyResult copycompared(const std::string& source, const std::string& target) {
    return onpaths(source, target, copycompared, CopyResult::failed);
}

bool copyverified(const std::string& source, const std::string& target) {
    return onpaths<bool>(source, target, copyverified, false);
}

bool movefile(const std::string& source, const std::string& target) {
    return onpaths<bool>(source, target, movefile, false);
}
