/*
 * Builds an absolute client path by splitting the current directory and the argument into segments
 * on "/" or "\", applying "." and ".." in order, and joining the remaining segments with "/". An
 * argument that starts with a separator ignores the current directory.
 */
#include "net/ftp/ftp_path.h"

#include <vector>

namespace skr::ftp {
namespace {

void applySegments(std::vector<std::string>& segments, std::string_view path) {
    std::string segment;
    auto flush = [&] {
        if (segment == "..") {
            // A ".." at the root is dropped, so "/../../a" resolves to "/a".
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

}  // namespace

std::string resolveClientPath(std::string_view currentDirectory, std::string_view argument) {
    std::vector<std::string> segments;
    if (!startsWithSeparator(argument)) applySegments(segments, currentDirectory);
    applySegments(segments, argument);
    std::string result;
    for (const auto& segment : segments) result += "/" + segment;
    return result.empty() ? "/" : result;
}

}  // namespace skr::ftp
