/*
 * Applies the client file system's name rules to client paths. One function trims trailing blanks
 * and dots from each name between separators, and the other scans a path for characters that names
 * may not hold.
 */
#include "platform/fsquirks/windowsnames.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void appendName(std::string& out, std::string_view name) {
    if (name != "." && name != "..") {
        // "a.. " keeps "a". A name of blanks and dots only yields npos and becomes empty.
        size_t keep = name.find_last_not_of(" .");
        name = keep == std::string_view::npos ? std::string_view() : name.substr(0, keep + 1);
    }
    out += name;
}

}  // namespace

std::string withoutTrailingBlanksAndDots(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    // The index runs one past the end, so the last name (after the final separator) is appended
    // too. Separators are copied unchanged.
    for (size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !isSeparator(path[at])) continue;
        appendName(out, path.substr(start, at - start));
        if (at < path.size()) out += path[at];
        start = at + 1;
    }
    return out;
}

bool holdsForbiddenNameCharacter(std::string_view path) {
    for (char c : path) {
        auto code = static_cast<unsigned char>(c);
        if (code < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return true;
    }
    return false;
}
