/*
 * Path helpers for the configuration's roots. They convert backslashes, normalize paths, create a
 * folder chain, try a creation and undo it, and compare two paths by device and inode. The missing
 * folders are recorded before anything is created, so createfolder knows which new folders to hand
 * to the owner, and trialcreate knows which ones to remove.
 */
#include "config/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fileutil/paths.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing and is not
    // recorded as missing.
    return lstat(path.c_str(), &st) == 0;
}

bool isabsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// The folders of `path` that do not exist yet, deepest first.
std::vector<std::string> missingfolders(std::string path) {
    std::vector<std::string> missing;
    // Stops at "/" because of the size check. For "/a/b" where only "/" exists, the result is
    // ["/a/b", "/a"]; max(slash, 1) keeps "/" when the slash is at position 0. A relative path
    // without any slash ends after one entry.
    while (path.size() > 1 && !exists(path)) {
        missing.push_back(path);
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) break;
        path.erase(std::max<std::size_t>(slash, 1));
    }
    return missing;
}

// A relative root would land wherever the program happens to run.
bool makefolders(const std::string& path) {
    if (!isabsolute(path)) return false;
    const bool created = forcedirs(path);
    // chdir runs even when the creation failed; success needs both.
    return chdir("/") == 0 && created;
}

}  // namespace

std::string nativepath(const std::string& typed) {
    std::string path = typed;
    std::replace(path.begin(), path.end(), '\\', '/');
    return stripbackslash(path);
}

std::string normalpath(const std::string& typed) {
    const std::string path = nativepath(typed);
    if (!isabsolute(path)) return "";
    return stripbackslash(std::filesystem::path(path).lexically_normal().string());
}

bool createfolder(const std::string& typed, const ServiceOwnership& owner) {
    const std::string path = nativepath(typed);
    const std::vector<std::string> missing = missingfolders(path);
    if (!makefolders(path)) return false;
    return std::all_of(missing.begin(), missing.end(),
                       [&](const std::string& folder) { return owner.give(folder); });
}

bool trialcreate(const std::string& typed) {
    const std::string path = nativepath(typed);
    if (!isabsolute(path)) return false;
    const std::vector<std::string> missing = missingfolders(path);
    const bool created = makefolders(path);
    // A folder that failed or that something else filled meanwhile stays.
    for (const std::string& folder : missing) rmdir(folder.c_str());
    return created;
}

bool samefolder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(nativepath(a).c_str(), &sa) != 0 || stat(nativepath(b).c_str(), &sb) != 0)
        return false;
    // Only a is tested for being a folder; the same device and inode mean b is the same object.
    return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
