#include "platform/fsquirks/rootdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind kindof(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISREG(mode)) return EntryKind::file;
    return S_ISLNK(mode) ? EntryKind::link : EntryKind::other;
}

int openat2beneath(int folderFd, const std::string& relative, int flags, mode_t mode, Links links) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // O_TMPFILE shares its bit with O_DIRECTORY: only the whole of it asks for a mode.
    bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    how.mode = creates ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    if (links == Links::never) how.resolve |= RESOLVE_NO_SYMLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    for (;;) {
        long fd = ::syscall(SYS_openat2, folderFd, name, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
        // EAGAIN: a rename raced the lookup; the kernel asks us to try again.
    }
}

// Without openat2 (old kernels, some sandboxes): one component at a time, never following
// a link and never climbing; links inside the root then do not work.
int openbywalk(int folderFd, const std::string& relative, int flags, mode_t mode) {
    FileHandle current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = relative.find('/', start);
        std::string name = relative.substr(start, slash - start);
        if (name == "..") {
            errno = EXDEV;
            return -1;
        }
        const char* component = name.empty() ? "." : name.c_str();
        if (slash == std::string::npos)
            return ::openat(current.get(), component, flags | O_CLOEXEC | O_NOFOLLOW, mode);
        int next =
            ::openat(current.get(), component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        current.reset(next);
        start = slash + 1;
    }
}

// The kind the listing gives, or nothing where the file system leaves it open.
std::optional<EntryKind> listedkind(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryKind::folder;
        case DT_REG:
            return EntryKind::file;
        case DT_LNK:
            return EntryKind::link;
        case DT_UNKNOWN:
            return std::nullopt;
        default:
            return EntryKind::other;
    }
}

}  // namespace

std::vector<DirEntry> listentries(int folderFd, const std::string& pathForErrors, Details details) {
    // fdopendir owns what it is given and moves its offset; a fresh descriptor keeps the
    // caller's.
    int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) throwerrno(pathForErrors);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        ::close(own);
        throwerrno(pathForErrors);
    }
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(dir.get());
        if (found == nullptr) break;
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        std::optional<EntryKind> listed = listedkind(found->d_type);
        if (details == Details::kind && listed) {
            entries.push_back({std::move(name), *listed, 0, 0});
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed since the listing was read
            throwerrno(pathForErrors + "/" + name);
        }
        EntryKind kind = kindof(info.st_mode);
        std::int64_t size = kind == EntryKind::file ? info.st_size : 0;
        entries.push_back({std::move(name), kind, size, info.st_mtime});
    }
    if (errno != 0) throwerrno(pathForErrors);
    return entries;
}

FileHandle openbeneath(int folderFd, const std::string& relative, int flags,
                       const std::string& shownPath, mode_t mode, Links links) {
    int fd = openat2beneath(folderFd, relative, flags, mode, links);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = openbywalk(folderFd, relative, flags, mode);
    if (fd < 0) throwerrno(shownPath);
    return FileHandle(fd);
}

RootDir::RootDir(const std::string& path) : path_(path) {
    folder_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) throwerrno(path);
}

std::string RootDir::shown(const std::string& relative) const {
    if (relative.empty()) return path_;
    return (path_.ends_with('/') ? path_ : path_ + "/") + relative;
}

FileHandle RootDir::open(const std::string& relative, int flags, mode_t mode) const {
    return openbeneath(fd(), relative, flags, shown(relative), mode);
}

FileHandle RootDir::openfolder(const std::string& relative) const {
    return open(relative, O_RDONLY | O_DIRECTORY);
}

ExclusiveFile RootDir::openlocked(const std::string& relative, ExclusiveFile::Mode mode) const {
    // O_NONBLOCK keeps a pipe from blocking the open; ExclusiveFile refuses it then.
    int flags = ExclusiveFile::openFlags(mode) | O_NOCTTY | O_NONBLOCK;
    FileHandle file = open(relative, flags, 0666);
    return ExclusiveFile(file.release(), shown(relative), mode);
}
