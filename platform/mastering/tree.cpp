#include "platform/mastering/tree.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/mastering/failure.h"

namespace mastering {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::unique_ptr<FsiNode> makeNode(std::string name, bool directory, const struct stat& info) {
    auto node = std::make_unique<FsiNode>();
    node->name = std::move(name);
    node->directory = directory;
    node->modified = info.st_mtime;
    if (!directory) node->size = static_cast<uint64_t>(info.st_size);
    return node;
}

void scanChildren(FsiNode& directory, const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    if (!dir) throw Failure(kDirectoryReadFailure, path);
    while (true) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0) throw Failure(kDirectoryReadFailure, path);
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string childPath = path + "/" + name;
        struct stat info {};
        if (lstat(childPath.c_str(), &info) != 0) throw Failure(kDirectoryReadFailure, childPath);
        if (S_ISDIR(info.st_mode)) {
            auto child = makeNode(name, true, info);
            scanChildren(*child, childPath);
            directory.children.push_back(std::move(child));
            continue;
        }
        if (S_ISLNK(info.st_mode) && stat(childPath.c_str(), &info) != 0) continue;
        if (!S_ISREG(info.st_mode)) continue;
        auto child = makeNode(name, false, info);
        child->sourcePath = childPath;
        directory.children.push_back(std::move(child));
    }
    std::sort(directory.children.begin(), directory.children.end(),
              [](const auto& a, const auto& b) { return a->name < b->name; });
}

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
            moveChildren(*existing, *child);
        } else {
            target.children.push_back(std::move(child));
        }
    }
    source.children.clear();
}

}  // namespace

std::unique_ptr<FsiNode> scanTree(const std::string& sourceFolder) {
    struct stat info {};
    if (stat(sourceFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw Failure(kSourceNotFound, sourceFolder);
    }
    size_t slash = sourceFolder.find_last_of('/');
    auto root = makeNode(slash == std::string::npos ? sourceFolder : sourceFolder.substr(slash + 1),
                         true, info);
    scanChildren(*root, sourceFolder);
    return root;
}

FsiNode* findChild(FsiNode& directory, const std::string& name) {
    for (auto& child : directory.children) {
        if (child->name == name) return child.get();
    }
    return nullptr;
}

FsiNode* findChildLoosely(FsiNode& directory, const std::string& name) {
    if (FsiNode* exact = findChild(directory, name)) return exact;
    for (auto& child : directory.children) {
        if (strcasecmp(child->name.c_str(), name.c_str()) == 0) return child.get();
    }
    return nullptr;
}

void forEachFile(const FsiNode& node, const std::function<void(const FsiNode&)>& visit) {
    if (!node.directory) {
        visit(node);
        return;
    }
    for (const auto& child : node.children) forEachFile(*child, visit);
}

uint64_t dataSectors(const FsiNode& node) {
    uint64_t sectors = 0;
    forEachFile(node, [&](const FsiNode& file) { sectors += sectorsFor(file.size); });
    return sectors;
}

void mergeInto(FsiNode& target, FsiNode& source) {
    checkMerge(target, source);
    moveChildren(target, source);
}

}  // namespace mastering
