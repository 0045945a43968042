#include "fileutil/servedroot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/names.h"

namespace {

std::string openedroot(std::string root) {
    std::replace(root.begin(), root.end(), '\\', '/');
    root = stripbackslash(root);
    if (root.empty()) throw std::runtime_error("Root folder not available");
    return root;
}

std::string join(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

std::string parentpart(const std::string& relative) {
    auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::vector<std::string> namesof(const std::string& clientPath) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < clientPath.size()) {
        std::size_t end = std::min(clientPath.find('/', start), clientPath.size());
        if (end > start) names.push_back(clientPath.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The entry of the open folder that is name or, failing that, matches it without regard
// to case.
std::optional<std::string> existingname(int folder, const std::string& path,
                                        const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return name;
    std::optional<std::string> best;
    for (const DirEntry& entry : listentries(folder, path)) {
        if (equalsIgnoreCase(entry.name, name) && (!best || entry.name < *best)) best = entry.name;
    }
    return best;
}

// A path that resolves out of the root (EXDEV; ELOOP where links are not followed) is
// refused, where other failures of the command are not reported.
void refuseleadingout(const std::system_error& error) {
    if (error.code().value() == EXDEV || error.code().value() == ELOOP)
        throw std::runtime_error("Access denied: path leads outside the served folder");
}

// The file with the lock that every opener in the service takes, so that a file held
// elsewhere is not removed. A file the service may neither read nor write no opener of it can
// hold: then nothing is locked and the removal goes ahead.
std::optional<ExclusiveFile> lockforremoval(const RootDir& root, const std::string& file) {
    for (ExclusiveFile::Mode mode :
         {ExclusiveFile::Mode::read, ExclusiveFile::Mode::appendExisting}) {
        try {
            return root.openlocked(file, mode);
        } catch (const std::system_error& error) {
            if (error.code().value() != EACCES) throw;
        }
    }
    return std::nullopt;
}

}  // namespace

ServedRoot::ServedRoot(const std::string& root) try : root_(openedroot(root)) {
} catch (const std::system_error&) {
    throw std::runtime_error("Root folder not available: " + root);
}

std::string ServedRoot::relative(const std::string& clientPath) const {
    const std::vector<std::string> names = namesof(clientPath);
    // The root's temporary folder holds the half-written files of jobs.
    if (!names.empty() && equalsIgnoreCase(names.front(), temporaryfoldername))
        throw std::runtime_error("Access denied: " + clientPath);
    std::string relative;
    bool exists = true;
    for (std::string name : names) {
        if (exists) {
            std::optional<std::string> found;
            try {
                found = existingname(root_.openfolder(relative).get(), root_.shown(relative), name);
            } catch (const std::system_error&) {
                // Missing, no folder or leading out: nothing below it to match.
            }
            exists = found.has_value();
            if (found) name = *found;
        }
        relative = join(relative, name);
    }
    return relative;
}

std::string ServedRoot::shown(const std::string& clientPath) const {
    return root_.shown(relative(clientPath));
}

ExclusiveFile ServedRoot::openfile(const std::string& clientPath, ExclusiveFile::Mode mode) const {
    const std::string path = relative(clientPath);
    try {
        return root_.openlocked(path, mode);
    } catch (const std::system_error& error) {
        if (error.code().value() != EMLINK || mode != ExclusiveFile::Mode::writeCreateTruncate)
            throw;
    }
    // Stored over a file with other links: a new file takes the name and the other names
    // keep the old content. The old file is held meanwhile, so one in use stays as it is.
    ExclusiveFile held = root_.openlocked(path, ExclusiveFile::Mode::read);
    FileHandle parent = parentof(path);
    if (::unlinkat(parent.get(), filenameof(path).c_str(), 0) != 0) throwerrno(root_.shown(path));
    return root_.openlocked(path, mode);
}

std::vector<DirEntry> ServedRoot::list(const std::string& clientPath) const {
    const std::string folder = relative(clientPath);
    FileHandle handle;
    try {
        handle = root_.openfolder(folder);
    } catch (const std::system_error& error) {
        if (error.code().value() == ENOENT) return {};
        throw;
    }
    std::vector<DirEntry> shownEntries;
    for (const char* dots : {".", ".."}) {
        struct stat info {};
        if (::fstatat(handle.get(), dots, &info, 0) == 0)
            shownEntries.push_back({dots, EntryKind::folder, 0, info.st_mtime});
    }
    for (DirEntry entry : listentries(handle.get(), root_.shown(folder))) {
        if (isHiddenName(entry.name)) continue;
        if (entry.kind == EntryKind::link) {
            struct stat info {};
            try {
                FileHandle target = root_.open(join(folder, entry.name), O_PATH);
                if (::fstat(target.get(), &info) != 0) continue;
            } catch (const std::system_error&) {
                continue;  // dangling or leading out
            }
            entry.kind = S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::file;
            entry.size = S_ISDIR(info.st_mode) ? 0 : info.st_size;
            entry.modified = info.st_mtime;
        }
        shownEntries.push_back(std::move(entry));
    }
    return shownEntries;
}

void ServedRoot::makefolders(const std::string& clientPath) const {
    std::string done;
    for (const std::string& name : namesof(relative(clientPath))) {
        try {
            ::mkdirat(root_.openfolder(done).get(), name.c_str(), 0777);
        } catch (const std::system_error& error) {
            refuseleadingout(error);
            return;
        }
        done = join(done, name);
    }
}

bool ServedRoot::isfolder(const std::string& clientPath) const {
    try {
        root_.openfolder(relative(clientPath));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

FileHandle ServedRoot::parentof(const std::string& relative) const {
    return root_.openfolder(parentpart(relative));
}

bool ServedRoot::removefolder(const std::string& clientPath) const {
    const std::string folder = relative(clientPath);
    if (folder.empty()) return false;
    try {
        return ::unlinkat(parentof(folder).get(), filenameof(folder).c_str(), AT_REMOVEDIR) == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

void ServedRoot::removefile(const std::string& clientPath) const {
    const std::string file = relative(clientPath);
    try {
        // A file another opener holds stays, as a file opened without sharing would.
        const std::optional<ExclusiveFile> held = lockforremoval(root_, file);
        ::unlinkat(parentof(file).get(), filenameof(file).c_str(), 0);
    } catch (const std::system_error& error) {
        refuseleadingout(error);
        // Otherwise the client hears of success whatever happened.
    }
}

std::int64_t ServedRoot::filesize(const std::string& clientPath) const {
    try {
        return openfile(clientPath, ExclusiveFile::Mode::read).size();
    } catch (const std::system_error& error) {
        // Nothing there, no regular file or a path leading out: 0. A file that is there but
        // cannot be opened (held elsewhere, not readable): -1.
        switch (error.code().value()) {
            case ENOENT:
            case ENOTDIR:
            case EISDIR:
            case EINVAL:
            case EXDEV:
            case ELOOP:
                return 0;
            default:
                return -1;
        }
    }
}
