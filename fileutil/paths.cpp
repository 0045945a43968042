/*
 * Implements the path, name, number and date helpers that paths.h declares, with "/" and "\" both
 * accepted as separators. Calendar parts are read in local time. forcedirs makes each folder along
 * the path and then changes into the last one, so the current directory of the process changes.
 */
#include "fileutil/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// localtime_r writes into the caller's struct, so concurrent callers do not share one static
// result.
std::tm localParts(std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string stripbackslash(const std::string& path) {
    if (path.size() == 1 && isSeparator(path[0])) return "/";
    // Only one trailing separator goes: "a/b\" gives "a/b", "a//" gives "a/".
    if (!path.empty() && isSeparator(path.back())) return path.substr(0, path.size() - 1);
    return path;
}

std::string fixslashes(const std::string& path) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string out;
    out.reserve(slashed.size());
    for (std::size_t i = 0; i < slashed.size(); ++i) {
        out += slashed[i];
        // After a "/" is copied, a following "/" is skipped: "///" keeps indexes 0 and 2, giving
        // "//".
        if (slashed[i] == '/' && i + 1 < slashed.size() && slashed[i + 1] == '/') ++i;
    }
    return out;
}

std::string cleanname(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (std::string_view(":?/\\|*<>\"").find(c) != std::string_view::npos) c = ' ';
    }
    return out;
}

std::string zeropad(int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) >= width) return digits;
    // Padding goes in front of the whole text, sign included (-7 at width 5 is 000-7), as
    // the names of existing folders were made.
    return std::string(width - digits.size(), '0') + digits;
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
int yearof(std::time_t t) { return localParts(t).tm_year + 1900; }
int monthof(std::time_t t) { return localParts(t).tm_mon + 1; }
int dayof(std::time_t t) { return localParts(t).tm_mday; }
int yearof(std::chrono::system_clock::time_point t) {
    return yearof(std::chrono::system_clock::to_time_t(t));
}
int monthof(std::chrono::system_clock::time_point t) {
    return monthof(std::chrono::system_clock::to_time_t(t));
}
int dayof(std::chrono::system_clock::time_point t) {
    return dayof(std::chrono::system_clock::to_time_t(t));
}

int hexbyte(std::string_view text) {
    if (text.size() < 2) return -1;
    const int high = hexDigit(text[0]);
    const int low = hexDigit(text[1]);
    if (high < 0 || low < 0) return -1;
    // "7f" gives 7*16 + 15 = 127.
    return high * 16 + low;
}

std::size_t rootlength(const std::string& path) {
    return (!path.empty() && isSeparator(path[0])) ? 1 : 0;
}

bool forcedirs(const std::string& path) {
    if (rootlength(path) == 0) return false;
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    // Starting at 1 skips the root "/" itself; for "/a/b" this makes "/a", and the mkdir after the
    // loop makes "/a/b".
    for (std::size_t i = 1; i < native.size(); ++i) {
        if (native[i] == '/') ::mkdir(native.substr(0, i).c_str(), 0777);
    }
    ::mkdir(native.c_str(), 0777);
    // The result reflects only chdir, so a path that already existed still gives true.
    return ::chdir(stripbackslash(native).c_str()) == 0;
}
