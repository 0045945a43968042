#include "platform/fsquirks/treewalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool caselessless(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

bool listingorder(const DirEntry& a, const DirEntry& b) {
    if (caselessless(a.name, b.name)) return true;
    if (caselessless(b.name, a.name)) return false;
    return a.name < b.name;
}

}  // namespace

WalkFolder::WalkFolder(FileHandle folder, std::string path)
    : folder_(std::move(folder)), path_(std::move(path)) {
    struct stat info {};
    if (::fstat(folder_.get(), &info) != 0) throwerrno(path_);
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

WalkFolder WalkFolder::open(const std::string& path) {
    std::string shown =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    FileHandle folder(::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) throwerrno(shown);
    return WalkFolder(std::move(folder), shown);
}

std::optional<WalkFolder> WalkFolder::openexisting(const std::string& path) {
    try {
        return open(path);
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT) return std::nullopt;
        throw;
    }
}

std::string WalkFolder::child(const std::string& name) const {
    return (path_.ends_with('/') ? path_ : path_ + "/") + name;
}

std::vector<DirEntry> WalkFolder::entries(Details details) const {
    std::vector<DirEntry> list = listentries(fd(), path_, details);
    std::sort(list.begin(), list.end(), listingorder);
    return list;
}

std::optional<WalkFolder> WalkFolder::enter(const std::string& name) const {
    FileHandle sub(::openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) {
        // A link (ELOOP) or anything else that is no folder now is not walked into.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return std::nullopt;
        throwerrno(child(name));
    }
    return WalkFolder(std::move(sub), child(name));
}

void WalkFolder::resume(const WalkFolder& child) {
    FileHandle parent(::openat(child.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) throwerrno(path_);
    struct stat info {};
    if (::fstat(parent.get(), &info) != 0) throwerrno(path_);
    // The subfolder was moved elsewhere while it was walked: its ".." is another folder.
    if (info.st_dev != device_ || info.st_ino != inode_)
        throw std::system_error(ESTALE, std::generic_category(),
                                path_ + " changed during the walk");
    folder_ = std::move(parent);
}
