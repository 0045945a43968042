#pragma once
// Walking folder trees by descriptor. Only the folder being looked at is held open: a
// folder is closed while a subfolder is walked and reopened afterwards through the
// subfolder's ".." and checked to be the same folder, so any depth costs two descriptors.
// Subfolders are entered without following links.

#include <sys/types.h>

#include <cstddef>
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
    // The same, shown as shown.
    std::optional<WalkFolder> enter(const std::string& name, std::string shown) const;

    // Which folder this is, to find it again from a subfolder.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    Identity identity() const { return {device_, inode_}; }
    // The folder above this one, shown as path; throws std::system_error when it is no
    // longer the folder expected (this one was moved elsewhere meanwhile).
    WalkFolder parent(std::string path, Identity expected) const;

  private:
    WalkFolder(FileHandle folder, std::string path);

    FileHandle folder_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// No path-based call and no client can name a folder whose path reaches this length, and
// log lines naming what lies deeper would grow without end.
inline constexpr std::size_t longestwalkpath = 4095;

// Walks a tree depth first, in listing order, without recursion: one folder is open at a
// time, and each level above it keeps only its identity and the entries still to visit,
// so the stack stays flat and memory grows with the entries, never with the square of the
// depth.
class TreeWalk {
  public:
    enum class Event {
        entry,  // an entry of folder()
        done,   // the entries of folder() are done; the walk leaves it next
        left,   // the walk is back in folder() from the subfolder entry() names
    };
    enum class Entered { yes, nofolder, toodeep };
    // named: a folder whose path would reach longestwalkpath is not entered. any: it is,
    // and it and everything below it carry the path of the deepest folder that has a name.
    enum class Depth { named, any };

    explicit TreeWalk(WalkFolder top, Details details = Details::kind, Depth depth = Depth::named);

    // The next event; false after the top folder's done.
    bool next();
    Event event() const { return event_; }
    const DirEntry& entry() const { return entry_; }
    WalkFolder& folder() { return current_; }
    const WalkFolder& folder() const { return current_; }
    // The number of folders entered below the top.
    std::size_t depth() const { return levels_.size() - 1; }
    // The path of name in folder(); nothing where it has none (Depth::any).
    std::optional<std::string> childpath(const std::string& name) const;

    // Walks into the folder entry() of the last entry event: its entries come next and a
    // left event ends them. nofolder when it is no folder now (a link is none), toodeep when
    // its path would reach longestwalkpath.
    Entered enter();

  private:
    struct Level {
        std::vector<DirEntry> entries;
        std::size_t next = 0;
        bool done = false;
        // The folder this level was entered from, and the entry that named it there.
        WalkFolder::Identity above;
        std::size_t abovePathLength = 0;
        DirEntry from;
    };

    WalkFolder current_;
    Details details_;
    Depth depth_;
    std::size_t unnamed_ = 0;  // levels entered below the deepest named folder
    std::vector<Level> levels_;
    Event event_ = Event::entry;
    DirEntry entry_;
};

// A name beginning with "." is hidden; walks leave such folders (and temporaries) alone.
inline bool ishidden(const std::string& name) { return !name.empty() && name[0] == '.'; }
