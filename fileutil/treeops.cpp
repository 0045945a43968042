#include "fileutil/treeops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "fileutil/filecopy.h"
#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "platform/fsquirks/treewalk.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool followed(const DirEntry& entry) {
    return entry.kind == EntryKind::folder && !ishidden(entry.name);
}

std::int64_t sectorbytes(std::int64_t size) { return (size / 2048 + 1) * 2048; }

// Calls counted(entry) for every counted file and every followed folder walked into.
template <typename Counted>
void eachcounted(WalkFolder top, Details details, const StopRequest& stop, Counted&& counted) {
    TreeWalk walk(std::move(top), details);
    while (walk.next()) {
        stop.check();
        if (walk.event() != TreeWalk::Event::entry) continue;
        const DirEntry& entry = walk.entry();
        if (followed(entry)) {
            if (walk.enter() == TreeWalk::Entered::yes) counted(entry);
        } else if (entry.kind == EntryKind::file) {
            counted(entry);
        }
    }
}

// Deletes all but the last keep of names (already in order) from folder.
void deleteoldest(const WalkFolder& folder, const std::vector<std::string>& names, int keep) {
    std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
    if (names.size() <= kept) return;
    for (std::size_t i = 0; i < names.size() - kept; ++i)
        ::unlinkat(folder.fd(), names[i].c_str(), 0);
}

// Each folder's files wait on a stack until its entries are done, so its subfolders are
// pruned first.
void prune(WalkFolder top, int keep, const StopRequest& stop) {
    TreeWalk walk(std::move(top));
    std::vector<std::vector<std::string>> files(1);
    while (walk.next()) {
        stop.check();
        const DirEntry& entry = walk.entry();
        switch (walk.event()) {
            case TreeWalk::Event::entry:
                if (followed(entry)) {
                    if (walk.enter() == TreeWalk::Entered::yes) files.emplace_back();
                } else if (entry.kind == EntryKind::file) {
                    files.back().push_back(entry.name);
                }
                break;
            case TreeWalk::Event::done:
                deleteoldest(walk.folder(), files.back(), keep);
                files.pop_back();
                break;
            case TreeWalk::Event::left:
                break;
        }
    }
}

bool isbackupname(const std::string& name) {
    std::string upperName = uppercase(name);
    return upperName.size() >= 6 && upperName.starts_with("SK") && upperName.ends_with(".ZIP");
}

// The stamp from the second digit of the year to "(" sorts oldest first; the whole name
// settles ties.
std::string backupkey(const std::string& name) {
    std::string stamp = name.size() > 9 ? name.substr(9, 20) : std::string();
    return uppercase(stamp) + "*" + name;
}

std::string failuretext(bool move, const std::string& source, const std::string& target) {
    return std::string(move ? "Fehler beim Verschieben von " : "Fehler beim Kopieren von ") +
           source + " nach " + target;
}

// The target side of a copy, one level beside the walk of the source. Only the deepest
// target folder that exists is open; below it, levels whose folder could not be made are
// counted, and their files fail.
class TargetFolders {
  public:
    TargetFolders(std::optional<WalkFolder> top, std::string path)
        : open_(std::move(top)), missing_(open_ ? 0 : 1), topPath_(std::move(path)) {}

    // The target folder of the source folder being walked; nothing when it is missing.
    const WalkFolder* current() const { return missing_ == 0 ? &*open_ : nullptr; }

    // The subfolder name, made when missing; a file or link in its place leaves it missing.
    void enter(const std::string& name) {
        if (missing_ == 0) {
            ::mkdirat(open_->fd(), name.c_str(), 0777);
            if (std::optional<WalkFolder> sub = open_->enter(name)) {
                above_.push_back(open_->identity());
                open_ = std::move(sub);
                return;
            }
        }
        ++missing_;
    }

    void leave() {
        if (missing_ > 0) {
            --missing_;
            return;
        }
        const std::string& path = open_->path();
        open_ = open_->parent(path.substr(0, path.rfind('/')), above_.back());
        above_.pop_back();
    }

    // Where relative (below the top) lies in the target, for the log.
    std::string shown(std::string_view relative) const { return topPath_ + std::string(relative); }

  private:
    std::optional<WalkFolder> open_;
    std::size_t missing_;
    std::vector<WalkFolder::Identity> above_;
    std::string topPath_;
};

class TreeCopy {
  public:
    // Without temporaries no target is open, so no file is written.
    TreeCopy(WalkFolder source, std::optional<WalkFolder> target, std::string targetPath,
             std::optional<TemporaryFolder> temporaries, bool move, TreeLog& log)
        : sourceTopLength_(source.path().size()),
          walk_(std::move(source)),
          targets_(std::move(target), std::move(targetPath)),
          temporaries_(std::move(temporaries)),
          move_(move),
          log_(log) {}

    void run(const StopRequest& stop) {
        started();
        while (walk_.next()) {
            stop.check();
            switch (walk_.event()) {
                case TreeWalk::Event::entry:
                    if (!ishidden(walk_.entry().name)) visit(walk_.entry());
                    break;
                case TreeWalk::Event::done:
                    log_.writelogfile("Abgeschlossen");
                    break;
                case TreeWalk::Event::left:
                    targets_.leave();
                    break;
            }
        }
    }

  private:
    std::string relative() const { return walk_.folder().path().substr(sourceTopLength_); }
    std::string sourcepath(const std::string& name) { return walk_.folder().child(name); }
    std::string targetpath(const std::string& name) {
        return targets_.shown(relative() + "/" + name);
    }

    void started() {
        log_.writelogfile("Kopiere " + walk_.folder().path() + "/ nach " +
                          targets_.shown(relative()) + "/");
    }

    void visit(const DirEntry& entry) {
        if (entry.kind != EntryKind::folder) {
            // A link or pipe is no file: opened without following, it fails and is logged.
            transfer(entry.name);
            return;
        }
        TreeWalk::Entered entered = TreeWalk::Entered::nofolder;
        try {
            entered = walk_.enter();
        } catch (const std::system_error&) {
            failed(entry.name);  // a folder that cannot be read
            return;
        }
        if (entered == TreeWalk::Entered::toodeep) failed(entry.name);
        if (entered != TreeWalk::Entered::yes) return;  // a link is never copied
        targets_.enter(entry.name);
        started();
    }

    void transfer(const std::string& name) {
        const WalkFolder* to = targets_.current();
        if (!to) {
            failed(name);
            return;
        }
        const WalkFolder& from = walk_.folder();
        const FolderFile source{from.fd(), name, from.child(name)};
        const FolderFile target{to->fd(), name, to->child(name)};
        bool done = move_ ? movefile(source, target, *temporaries_)
                          : copyverified(source, target, *temporaries_);
        if (!done) {
            failed(name);
            return;
        }
        log_.writelogfile(source.shown + (move_ ? " --> " : " +-> ") + target.shown);
    }

    void failed(const std::string& name) {
        log_.writeerrorlog(failuretext(move_, sourcepath(name), targetpath(name)));
    }

    std::size_t sourceTopLength_;
    TreeWalk walk_;
    TargetFolders targets_;
    std::optional<TemporaryFolder> temporaries_;
    bool move_;
    TreeLog& log_;
};

// Unlinks every visible entry below top without following links: a link goes, never what
// it points to. Folders are removed once their entries are done, at any depth; a folder
// whose path is too long to name goes without a log line.
void removetree(WalkFolder top, TreeLog& log, const StopRequest& stop) {
    TreeWalk walk(std::move(top), Details::kind, TreeWalk::Depth::any);
    while (walk.next()) {
        stop.check();
        const DirEntry& entry = walk.entry();
        if (walk.event() == TreeWalk::Event::left) {
            if (::chdir("..") != 0) throwerrno("..");
            if (::unlinkat(walk.folder().fd(), entry.name.c_str(), AT_REMOVEDIR) != 0) continue;
            if (std::optional<std::string> path = walk.childpath(entry.name))
                log.writelogfile("Lösche Verzeichnis " + *path);
        } else if (walk.event() == TreeWalk::Event::entry && !ishidden(entry.name)) {
            // A file, a link, or a folder swapped for a link during the walk.
            if (entry.kind != EntryKind::folder || walk.enter() == TreeWalk::Entered::nofolder)
                ::unlinkat(walk.folder().fd(), entry.name.c_str(), 0);
        }
    }
}

}  // namespace

std::int64_t countfiles(const std::string& folder, const StopRequest& stop) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    std::int64_t count = 0;
    if (top)
        eachcounted(std::move(*top), Details::kind, stop, [&](const DirEntry& entry) {
            if (entry.kind == EntryKind::file) ++count;
        });
    return count;
}

std::int64_t treesizemb(const std::string& folder, const StopRequest& stop) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    std::int64_t total = 0;
    if (top)
        eachcounted(std::move(*top), Details::full, stop, [&](const DirEntry& entry) {
            total += sectorbytes(entry.kind == EntryKind::file ? entry.size : 0);
        });
    return total / 1048576 + 1;
}

bool prunetree(const std::string& folder, int keep, const StopRequest& stop) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    if (top) prune(std::move(*top), keep, stop);
    return true;
}

void prunebackups(const std::string& folder, int keep) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    if (!top) return;
    // Each sort key beside its own name: a name may hold any character, "*" included.
    std::vector<std::pair<std::string, std::string>> backups;
    for (const DirEntry& entry : top->entries(Details::kind)) {
        if (entry.kind == EntryKind::file && !ishidden(entry.name) && isbackupname(entry.name))
            backups.emplace_back(uppercase(backupkey(entry.name)), entry.name);
    }
    std::sort(backups.begin(), backups.end());
    std::vector<std::string> names;
    for (const auto& backup : backups) names.push_back(backup.second);
    deleteoldest(*top, names, keep);
}

bool comparefiles(const std::string& a, const std::string& b) {
    FileHandle fileA = openread(a);
    FileHandle fileB = openread(b);
    return samecontent(fileA.get(), fileB.get(), a, b);
}

void copytree(const std::string& source, const std::string& target, bool move, TreeLog& log,
              const std::string& temporariesRoot, const StopRequest& stop) {
    std::optional<WalkFolder> from;
    bool unreadable = false;
    try {
        from = WalkFolder::openexisting(native(source));
    } catch (const std::system_error&) {
        unreadable = true;  // a link or a folder that cannot be opened: it fails as a whole
    }
    if (!from) {
        // Nothing to carry over: a tenant without a folder.
        log.writelogfile("Kopiere " + native(source) + " nach " + native(target));
        if (unreadable) log.writeerrorlog(failuretext(move, native(source), native(target)));
        log.writelogfile("Abgeschlossen");
        return;
    }
    // A target that is no folder is missing: each file fails, the walk goes on.
    std::string targetPath = stripbackslash(native(target));
    std::optional<TemporaryFolder> temporaries;
    std::optional<WalkFolder> to;
    try {
        temporaries.emplace(native(temporariesRoot));
        to = WalkFolder::open(targetPath);
    } catch (const std::system_error&) {
    }
    TreeCopy(std::move(*from), std::move(to), targetPath, std::move(temporaries), move, log)
        .run(stop);
}

void deletetree(const std::string& folder, TreeLog& log, const StopRequest& stop) {
    if (folder.empty()) return;
    std::string root = stripbackslash(native(folder));
    if (std::optional<WalkFolder> top = WalkFolder::openexisting(root))
        removetree(std::move(*top), log, stop);
    if (::chdir("..") != 0) throwerrno("..");
    if (::rmdir(root.c_str()) == 0) log.writelogfile("Lösche Verzeichnis " + root);
}
