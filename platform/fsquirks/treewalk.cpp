/*
 * WalkFolder holds one open folder together with its device and inode. TreeWalk runs a depth-first
 * walk as a stack of Levels: enter() descends, and next() climbs back by reopening the parent
 * through ".." with parent(), which checks that identity. Each level yields its entries, then
 * done, then left once it is popped.
 */
#include "platform/fsquirks/treewalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

// Folds ASCII letters only; other bytes compare as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool caselessless(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

// Names equal without regard to case fall back to byte order, so the order is total: "B", "a", "A"
// sort as "A", "a", "B".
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
    // Kept so a subfolder's parent() can check that the ".." it reaches is this folder.
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

WalkFolder WalkFolder::open(const std::string& path) {
    // One trailing slash is dropped, except from "/" itself: "/srv/data/" becomes "/srv/data".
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
    return enter(name, child(name));
}

std::optional<WalkFolder> WalkFolder::enter(const std::string& name, std::string shown) const {
    FileHandle sub(::openat(fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) {
        // A link (ELOOP) or anything else that is no folder now is not walked into.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENOENT) return std::nullopt;
        throwerrno(shown);
    }
    return WalkFolder(std::move(sub), std::move(shown));
}

namespace {

// The folder above child, checked to be the expected one: a subfolder moved elsewhere
// while it was walked has another folder as its "..".
FileHandle openabove(const WalkFolder& child, WalkFolder::Identity expected,
                     const std::string& path) {
    FileHandle parent(::openat(child.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) throwerrno(path);
    struct stat info {};
    if (::fstat(parent.get(), &info) != 0) throwerrno(path);
    if (info.st_dev != expected.device || info.st_ino != expected.inode)
        throw std::system_error(ESTALE, std::generic_category(), path + " changed during the walk");
    return parent;
}

}  // namespace

WalkFolder WalkFolder::parent(std::string path, Identity expected) const {
    FileHandle above = openabove(*this, expected, path);
    return WalkFolder(std::move(above), std::move(path));
}

TreeWalk::TreeWalk(WalkFolder top, Details details, Depth depth)
    : current_(std::move(top)), details_(details), depth_(depth) {
    levels_.push_back({current_.entries(details_), 0, false, {}, 0, {}});
}

bool TreeWalk::next() {
    Level& level = levels_.back();
    if (level.next < level.entries.size()) {
        entry_ = std::move(level.entries[level.next++]);
        event_ = Event::entry;
        return true;
    }
    // done is reported once per level; the call after it climbs out.
    if (!level.done) {
        level.done = true;
        event_ = Event::done;
        return true;
    }
    // The top level has nothing above it, so the walk ends after its done.
    if (levels_.size() == 1) return false;
    // The parent is reopened before anything is popped, so if parent() throws, the levels stay.
    // Its path is the current one cut to the stored length: leaving "/t/x", entered from "/t",
    // cuts it at 2.
    WalkFolder above =
        current_.parent(current_.path().substr(0, level.abovePathLength), level.above);
    // Restores the entry that named the folder, so the left event tells which subfolder was
    // finished.
    entry_ = std::move(level.from);
    event_ = Event::left;
    levels_.pop_back();
    current_ = std::move(above);
    if (unnamed_ > 0) --unnamed_;
    return true;
}

std::optional<std::string> TreeWalk::childpath(const std::string& name) const {
    // Once a level has no name, every folder below it has none either.
    if (unnamed_ > 0) return std::nullopt;
    std::string path = current_.child(name);
    if (path.size() >= longestwalkpath) return std::nullopt;
    return path;
}

TreeWalk::Entered TreeWalk::enter() {
    std::optional<std::string> path = childpath(entry_.name);
    // With Depth::any, a folder without a path is still entered and shown with the current
    // folder's path.
    if (!path && depth_ == Depth::named) return Entered::toodeep;
    std::optional<WalkFolder> sub = current_.enter(entry_.name, path ? *path : current_.path());
    if (!sub) return Entered::nofolder;
    // Listing before pushing leaves the walk unchanged when the subfolder cannot be read.
    std::vector<DirEntry> entries = sub->entries(details_);
    // The current folder's identity and path length are stored before current_ is replaced, since
    // next() needs them to climb back.
    levels_.push_back(
        {std::move(entries), 0, false, current_.identity(), current_.path().size(), entry_});
    current_ = std::move(*sub);
    if (!path) ++unnamed_;
    return Entered::yes;
}
