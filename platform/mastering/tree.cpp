/*
 * Builds the in-memory FsiNode tree of a source folder and offers lookup, traversal and merging
 * over it. scanTree checks the folder and makes the root node. scanChildren then walks the folder
 * with a TreeWalk, keeping a stack of the directory nodes being filled, and sorts each folder's
 * children when its walk is done. mergeInto checks the whole merge with checkMerge before
 * moveChildren moves any node, so a name clash leaves both trees unchanged.
 */
#include "platform/mastering/tree.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/fsquirks/names.h"
#include "platform/fsquirks/treewalk.h"
#include "platform/mastering/failure.h"

namespace mastering {
namespace {

std::unique_ptr<FsiNode> makeNode(std::string name, bool directory, int64_t modified,
                                  uint64_t size) {
    auto node = std::make_unique<FsiNode>();
    node->name = std::move(name);
    node->directory = directory;
    node->modified = modified;
    // Directories keep size 0 whatever is passed.
    if (!directory) node->size = size;
    return node;
}

void sortChildren(FsiNode& directory) {
    // Plain byte comparison, so upper-case ASCII sorts first, e.g. "Zeta" before "alpha".
    std::sort(directory.children.begin(), directory.children.end(),
              [](const auto& a, const auto& b) { return a->name < b->name; });
}

// Hidden entries stay out: the temporary folder of a root, and any hidden file, holds the
// half-written files of running jobs.
bool leftOut(const TreeWalk& walk) { return ishidden(walk.entry().name); }

// Walks by descriptor, without recursion: a link is neither file nor folder and stays out
// of the image. A folder too deep to enter fails the image.
void scanChildren(FsiNode& top, WalkFolder folder, size_t rootLength) {
    TreeWalk walk(std::move(folder), Details::full);
    // The back of the stack is the node that receives new children; top stays at the bottom.
    std::vector<FsiNode*> directories{&top};
    while (walk.next()) {
        const DirEntry& entry = walk.entry();
        // A done event closes the innermost open folder: its children are complete, so they are
        // sorted once and the node leaves the stack.
        if (walk.event() == TreeWalk::Event::done) {
            sortChildren(*directories.back());
            directories.pop_back();
        } else if (walk.event() == TreeWalk::Event::left || leftOut(walk)) {
            continue;
        } else if (entry.kind == EntryKind::folder) {
            auto child = makeNode(entry.name, true, entry.modified, 0);
            TreeWalk::Entered entered = walk.enter();
            // The node is built before entering but added only once the folder is entered; a
            // folder that cannot be entered for a reason other than depth is dropped without
            // error.
            if (entered == TreeWalk::Entered::toodeep)
                throw Failure(kDirectoryReadFailure, walk.folder().child(entry.name));
            if (entered != TreeWalk::Entered::yes) continue;
            directories.back()->children.push_back(std::move(child));
            // Pushing the owned node's address is stable: a later reallocation of children moves
            // the unique_ptr, not the node.
            directories.push_back(directories.back()->children.back().get());
        } else if (entry.kind == EntryKind::file) {
            auto child =
                makeNode(entry.name, false, entry.modified, static_cast<uint64_t>(entry.size));
            child->sourcePath = walk.folder().child(entry.name);
            // sourcePath is the full path, and rootLength marks where the part below the scanned
            // folder begins.
            child->sourceRootLength = rootLength;
            directories.back()->children.push_back(std::move(child));
        }
    }
}

// A dry run of moveChildren: two nodes with the same name may meet only when both are directories,
// and then their children are checked in turn.
void checkMerge(FsiNode& target, FsiNode& source) {
    for (auto& child : source.children) {
        FsiNode* existing = findChild(target, child->name);
        if (!existing) continue;
        if (!existing->directory || !child->directory) throw Failure(kDuplicateName, child->name);
        checkMerge(*existing, *child);
    }
}

void moveChildren(FsiNode& target, FsiNode& source) {
    for (auto& child : source.children) {
        FsiNode* existing = findChild(target, child->name);
        if (existing) {
            // A merged directory's children are moved into the existing one; the emptied source
            // node is dropped by the clear below.
            moveChildren(*existing, *child);
        } else {
            // Moved nodes are appended after the target's existing children without re-sorting,
            // and leave empty pointers in source.children until the clear.
            target.children.push_back(std::move(child));
        }
    }
    source.children.clear();
}

}  // namespace

std::unique_ptr<FsiNode> scanTree(const std::string& sourceFolder) {
    struct stat info {};
    // stat follows links, so a source folder given as a link is accepted; anything that is not a
    // directory fails as not found.
    if (stat(sourceFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Failure(kSourceNotFound, sourceFolder);
    }
    size_t slash = sourceFolder.find_last_of('/');
    // The root takes the last path component, e.g. "/data/disc" gives "disc".
    auto root = makeNode(slash == std::string::npos ? sourceFolder : sourceFolder.substr(slash + 1),
                         true, info.st_mtime, 0);
    try {
        WalkFolder top = WalkFolder::open(sourceFolder);
        // The +1 counts the '/' that joins the folder path to a child name.
        const size_t rootLength = top.path().size() + 1;
        scanChildren(*root, std::move(top), rootLength);
    } catch (const std::system_error& error) {
        throw Failure(kDirectoryReadFailure, error.what());
    }
    return root;
}

FsiNode* findChild(FsiNode& directory, const std::string& name) {
    for (auto& child : directory.children) {
        if (child->name == name) return child.get();
    }
    return nullptr;
}

// strcasecmp folds ASCII only, and among loose matches the first in children order wins.
FsiNode* findChildLoosely(FsiNode& directory, const std::string& name) {
    if (FsiNode* exact = findChild(directory, name)) return exact;
    for (auto& child : directory.children) {
        if (strcasecmp(child->name.c_str(), name.c_str()) == 0) return child.get();
    }
    return nullptr;
}

// Depth first in children order; directories themselves are never visited, and a file node passed
// directly is visited once.
void forEachFile(const FsiNode& node, const std::function<void(const FsiNode&)>& visit) {
    if (!node.directory) {
        visit(node);
        return;
    }
    for (const auto& child : node.children) forEachFile(*child, visit);
}

uint64_t dataSectors(const FsiNode& node) {
    uint64_t sectors = 0;
    // Each file is rounded up to whole sectors: a 1-byte file costs 1 and an empty file 0.
    forEachFile(node, [&](const FsiNode& file) { sectors += sectorsFor(file.size); });
    return sectors;
}

void mergeInto(FsiNode& target, FsiNode& source) {
    checkMerge(target, source);
    moveChildren(target, source);
}

}  // namespace mastering
