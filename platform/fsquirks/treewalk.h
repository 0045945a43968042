#pragma once
// Walking folder trees by descriptor. Only the folder being looked at is held open: a
// folder is closed while a subfolder is walked and reopened afterwards through the
// subfolder's ".." and checked to be the same folder, so any depth costs two descriptors.
// Subfolders are entered without following links.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fsquirks/filehandle.h"
#include "platform/fsquirks/rootdir.h"

class WalkFolder {
  public:
    // The top of a walk. Its last component must be a folder, not a link to one. Throws
    // std::system_error when it cannot be opened.
    static WalkFolder open(const std::string& path);
    // As open, but nothing for a folder that does not exist: a missing folder holds
    // nothing, where one that cannot be read is an error.
    static std::optional<WalkFolder> openexisting(const std::string& path);

    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }
    // path/name, for messages and logs.
    std::string child(const std::string& name) const;

    // The entries in case-insensitive name order, so every walk and its log come out the
    // same on every run. Throws when the folder cannot be read.
    std::vector<DirEntry> entries(Details details = Details::full) const;

    // The subfolder name, never through a link; nothing when name is no folder (now).
    std::optional<WalkFolder> enter(const std::string& name) const;
    // Closes this folder while child (entered from it) is walked; resume reopens it from
    // child and throws std::system_error when it is no longer the folder it was.
    void suspend() { folder_.reset(); }
    void resume(const WalkFolder& child);

  private:
    WalkFolder(FileHandle folder, std::string path);

    FileHandle folder_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Runs walk(subfolder) on the subfolder name of here with here closed meanwhile; false
// when name is no folder.
template <typename Walk>
bool descend(WalkFolder& here, const std::string& name, Walk&& walk) {
    std::optional<WalkFolder> sub = here.enter(name);
    if (!sub) return false;
    here.suspend();
    walk(*sub);
    here.resume(*sub);
    return true;
}

// A name beginning with "." is hidden; walks leave such folders (and temporaries) alone.
inline bool ishidden(const std::string& name) { return !name.empty() && name[0] == '.'; }
