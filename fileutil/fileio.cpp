/*
 * Provides path helpers, full reads and writes, and the temporary-file machinery behind each
 * atomic file replacement. TemporaryFolder makes and checks the private folder at the top of a
 * root. TempFile duplicates that folder's descriptor and the target folder's, creates a uniquely
 * named file, and on commit sets its mode, optionally syncs it, and renames it into the target
 * folder; otherwise it removes the file on destruction. replacefile combines these to swap a
 * file's whole content in one rename.
 */
#include "fileutil/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#include "platform/fsquirks/rootdir.h"
#include "platform/fsquirks/statefile.h"

// Examples: "a/b/c" gives "a/b", "c" gives ".", "/c" gives "/", and "a/" gives "a".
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
    // Returns less than count only when end of file came first; interrupted reads are retried.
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

std::string filenameof(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::string randomsuffix() {
    // One engine per thread, seeded once, so threads share no state; 16 hex digits plus the
    // terminator fill text[17].
    thread_local std::mt19937_64 engine{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(engine()));
    return text;
}

void syncfd(int fd, const std::string& path) {
    if (::fsync(fd) != 0) throwerrno(path);
}

std::string joinpath(const std::string& folder, const std::string& name) {
    return (folder.ends_with('/') ? folder : folder + "/") + name;
}

FileHandle openfolder(const std::string& path) {
    FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throwerrno(path);
    return folder;
}

FileHandle duplicate(int fd, const std::string& path) {
    // The duplicate keeps the folder open after the caller's own handle is closed.
    FileHandle copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0) throwerrno(path);
    return copy;
}

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& root)
    : path_(joinpath(root, temporaryfoldername)) {
    FileHandle top = openfolder(root);
    struct stat owner {};
    if (::fstat(top.get(), &owner) != 0) throwerrno(root);
    // An existing folder is accepted; whether it was made here decides the chown below.
    const bool made = ::mkdirat(top.get(), temporaryfoldername, 0700) == 0;
    if (!made && errno != EEXIST) throwerrno(path_);
    // Opened through the root descriptor with O_NOFOLLOW, so the ownership and mode checks below
    // and every later use refer to this same directory, never to a link.
    folder_.reset(
        ::openat(top.get(), temporaryfoldername, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder_.get() < 0) throwerrno(path_);
    // Made by the configuration program as root in the service's folder: the service's.
    if (made && ::geteuid() == 0) (void)::fchown(folder_.get(), owner.st_uid, owner.st_gid);
    // Any user but us and the root's owner could swap a temporary file before its commit.
    struct stat info {};
    if (::fstat(folder_.get(), &info) != 0) throwerrno(path_);
    if (info.st_uid != ::geteuid() && info.st_uid != owner.st_uid)
        throw std::system_error(EPERM, std::generic_category(), path_ + ": owned by another user");
    if ((info.st_mode & 077) != 0 && ::fchmod(folder_.get(), 0700) != 0) throwerrno(path_);
}

void removeleftovers(const std::string& root) {
    const std::string path = joinpath(root, temporaryfoldername);
    // A missing folder, or a link in its place, leaves nothing to remove.
    FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return;
    try {
        // Nothing but temporary files is ever made here: libzip's own ones included.
        for (const DirEntry& entry : listentries(folder.get(), path, Details::kind)) {
            if (entry.kind != EntryKind::folder) ::unlinkat(folder.get(), entry.name.c_str(), 0);
        }
    } catch (const std::system_error&) {
        // The next start tries again.
    }
}

// The TemporaryFolder and the opened folder are temporaries of this expression; the delegated
// constructor duplicates both descriptors, so they may close when it returns.
TempFile::TempFile(const std::string& root, const std::string& folder, mode_t mode)
    : TempFile(TemporaryFolder(root), openfolder(folder).get(), folder, mode) {}

TempFile::TempFile(const TemporaryFolder& temporaries, int folderFd, const std::string& folder,
                   mode_t mode)
    : temporaries_(duplicate(temporaries.fd(), temporaries.path())),
      temporariesPath_(temporaries.path()),
      folderPath_(folder),
      folder_(duplicate(folderFd, folder)),
      mode_(mode) {
    create();
}

// Read and write: a copy reads its temporary back to verify it.
void TempFile::create() {
    // O_EXCL makes a name collision fail with EEXIST, which draws a new random name; any other
    // error throws.
    for (;;) {
        name_ = temporaryprefix + randomsuffix();
        path_ = joinpath(temporariesPath_, name_);
        int fd = ::openat(temporaries_.get(), name_.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            file_.reset(fd);
            return;
        }
        if (errno != EEXIST) throwerrno(path_);
    }
}

TempFile::~TempFile() {
    // The file is closed before the unlink; unless committed, the temporary is removed by name, so
    // an abandoned write leaves nothing behind.
    file_.reset();
    if (!committed_) ::unlinkat(temporaries_.get(), name_.c_str(), 0);
}

void TempFile::setowner(uid_t owner, gid_t group) {
    if (file_.get() >= 0) (void)::fchown(file_.get(), owner, group);
}

// A writer that replaced the file by name (libzip) left file_ on the old inode, so the
// file is reached by its name in the folder; O_NOFOLLOW keeps a planted link out.
void TempFile::prepare(Flush flush) {
    if (file_.get() < 0) {
        file_.reset(::openat(temporaries_.get(), name_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (file_.get() < 0) throwerrno(path_);
    }
    // The final mode is applied only now; until commit the file stays 0600.
    if (::fchmod(file_.get(), mode_) != 0) throwerrno(path_);
    if (flush == Flush::synced) syncfd(file_.get(), path_);
}

void TempFile::finish(Flush flush) {
    // Set before the folder sync because the rename has already happened, so even if that sync
    // throws, the destructor does not treat the file as uncommitted.
    committed_ = true;
    file_.reset();
    if (flush == Flush::synced) syncfd(folder_.get(), folderPath_);
}

void TempFile::commit(const std::string& name, Flush flush) {
    prepare(flush);
    // On failure committed_ stays false, so the destructor removes the temporary and the target is
    // untouched.
    if (::renameat(temporaries_.get(), name_.c_str(), folder_.get(), name.c_str()) != 0)
        throwerrno(joinpath(folderPath_, name));
    finish(flush);
}

void TempFile::commitnew(const std::string& name) {
    prepare(Flush::synced);
    const int from = temporaries_.get();
    const int folder = folder_.get();
    if (::renameat2(from, name_.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the no-replace rename: a hard link fails on an existing
        // name just as well.
        if (errno != EINVAL && errno != ENOSYS) throwerrno(joinpath(folderPath_, name));
        // linkat fails with EEXIST on an existing name; after it succeeds, the temporary name is
        // removed and only the new name remains.
        if (::linkat(from, name_.c_str(), folder, name.c_str(), 0) != 0)
            throwerrno(joinpath(folderPath_, name));
        ::unlinkat(from, name_.c_str(), 0);
    }
    finish(Flush::synced);
}

namespace {

// A configuration file reached through a link is saved where the link points, so the
// link stays.
std::string followedpath(const std::string& path) {
    struct stat info {};
    // A path that cannot be examined or is not a link is used as given.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    // realpath resolves every link in the path and allocates its result, which is freed below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) throwerrno(path);
    std::string target = resolved;
    std::free(resolved);
    return target;
}

}  // namespace

void replacefile(const std::string& path, std::string_view bytes) {
    const std::string target = followedpath(path);
    const std::string folder = folderof(target);
    TempFile temp(folder, folder, statefilemode(folder));
    struct stat old {};
    // stat follows links; an existing file passes its owner on, while a new one keeps the
    // process's owner.
    if (::stat(target.c_str(), &old) == 0) temp.setowner(old.st_uid, old.st_gid);
    writeall(temp.fd(), bytes.data(), bytes.size(), temp.path());
    temp.commit(filenameof(target));
}
