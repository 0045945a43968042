#include "net/ftp/ftp_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace skr::ftp {
namespace {

void applySegments(std::vector<std::string>& segments, std::string_view path) {
    std::string segment;
    auto flush = [&] {
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        segment.clear();
    };
    for (char c : path) {
        if (c == '/' || c == '\\')
            flush();
        else
            segment += c;
    }
    flush();
}

bool startsWithSeparator(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

// realpath of the longest existing prefix of `path`, or "" when not even "/" resolves.
std::string canonicalExistingPrefix(std::string path) {
    while (true) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) return resolved;
        if (errno != ENOENT && errno != ENOTDIR) return "";
        // A dangling symbolic link would let a later create leave the tree.
        struct stat info;
        if (lstat(path.c_str(), &info) == 0) return "";
        auto slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return "";
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

bool isInside(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

std::string resolveClientPath(std::string_view currentDirectory, std::string_view argument) {
    std::vector<std::string> segments;
    if (!startsWithSeparator(argument)) applySegments(segments, currentDirectory);
    applySegments(segments, argument);
    std::string result;
    for (const auto& segment : segments) result += "/" + segment;
    return result.empty() ? "/" : result;
}

std::string confinedLocalPath(const std::string& root, std::string_view clientPath) {
    char resolvedRoot[PATH_MAX];
    if (!realpath(root.c_str(), resolvedRoot))
        throw std::runtime_error("Root folder not available: " + root);
    std::string canonicalRoot = resolvedRoot;
    std::string relative = resolveClientPath("/", clientPath);
    std::string local = canonicalRoot == "/" ? relative
                        : relative == "/"    ? canonicalRoot
                                             : canonicalRoot + relative;
    if (!isInside(canonicalExistingPrefix(local), canonicalRoot))
        throw std::runtime_error("Access denied: path leads outside the served folder");
    return local;
}

}  // namespace skr::ftp
