/*
 * Finds a folder entry by name regardless of case, preferring an exact match found by lstat and
 * otherwise scanning the listing, and tells hidden names apart.
 */
#include "platform/fsquirks/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/codepage/codepage.h"

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    // Avoids a doubled slash: "a/" or "a" joined with "b" both give "a/b".
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::optional<std::string> findCaseInsensitive(const std::string& folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    const std::string exact = joinPath(folder, name);
    struct stat st {};
    // lstat does not follow links, so an exactly named link counts even when it dangles.
    if (::lstat(exact.c_str(), &st) == 0) return exact;

    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string candidate = entry->d_name;
        // Keeping the smallest match makes the result independent of readdir order.
        if (equalsIgnoreCase(candidate, name) && (!best || candidate < *best)) best = candidate;
    }
    if (!best) return std::nullopt;
    return joinPath(folder, *best);
}

bool isHiddenName(std::string_view name) {
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}
