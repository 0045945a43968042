#include "fileutil/treeops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fileutil/filecopy.h"
#include "fileutil/fileio.h"
#include "fileutil/paths.h"

namespace {

enum class Kind { folder, file, other };

struct Entry {
    std::string key;  // upper-case name, for the listing order
    std::string name;
    Kind kind;
    std::int64_t size;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string withslash(const std::string& folder) {
    return (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
}

std::string child(const std::string& folder, const std::string& name) {
    return withslash(stripbackslash(folder)) + name;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool hidden(const std::string& name) { return name[0] == '.'; }

bool followed(const Entry& entry) { return entry.kind == Kind::folder && !hidden(entry.name); }

Kind kindof(mode_t mode) {
    return S_ISDIR(mode) ? Kind::folder : S_ISREG(mode) ? Kind::file : Kind::other;
}

// The entries of a folder without "." and "..", in case-insensitive name order so every
// walk and its log come out the same on every run. Symbolic links are entries of their own,
// never the folder or file they point to. A folder that cannot be listed holds nothing.
// Entries are looked at only where the listing leaves the type open or sizes are wanted.
std::vector<Entry> listfolder(const std::string& folder, bool sizes = false) {
    std::vector<Entry> entries;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return entries;
    while (dirent* found = readdir(dir.get())) {
        std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = found->d_type == DT_DIR   ? Kind::folder
                    : found->d_type == DT_REG ? Kind::file
                                              : Kind::other;
        std::int64_t size = 0;
        if (found->d_type == DT_UNKNOWN || (sizes && kind == Kind::file)) {
            struct stat info;
            if (fstatat(dirfd(dir.get()), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            kind = kindof(info.st_mode);
            size = info.st_size;
        }
        entries.push_back({uppercase(name), std::move(name), kind, size});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.name < b.name;
    });
    return entries;
}

std::int64_t sectorbytes(std::int64_t size) { return (size / 2048 + 1) * 2048; }

std::int64_t treebytes(const std::string& folder) {
    std::int64_t total = 0;
    for (const Entry& entry : listfolder(folder, true)) {
        if (followed(entry))
            total += sectorbytes(0) + treebytes(child(folder, entry.name));
        else if (entry.kind == Kind::file)
            total += sectorbytes(entry.size);
    }
    return total;
}

// Deletes all but the last keep of names (already in order) from folder.
void deleteoldest(const std::string& folder, const std::vector<std::string>& names, int keep) {
    std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
    if (names.size() <= kept) return;
    for (std::size_t i = 0; i < names.size() - kept; ++i) ::unlink(child(folder, names[i]).c_str());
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

void copyorlog(const std::string& from, const std::string& to, bool move, TreeLog& log) {
    if (move) {
        if (movefile(from, to))
            log.writelogfile(from + " --> " + to);
        else
            log.writeerrorlog("Fehler beim Verschieben von " + from + " nach " + to);
    } else {
        if (copyverified(from, to))
            log.writelogfile(from + " +-> " + to);
        else
            log.writeerrorlog("Fehler beim Kopieren von " + from + " nach " + to);
    }
}

}  // namespace

std::int64_t countfiles(const std::string& folder) {
    std::string root = native(folder);
    std::int64_t count = 0;
    for (const Entry& entry : listfolder(root)) {
        if (followed(entry))
            count += countfiles(child(root, entry.name));
        else if (entry.kind == Kind::file)
            ++count;
    }
    return count;
}

std::int64_t treesizemb(const std::string& folder) {
    return treebytes(native(folder)) / 1048576 + 1;
}

bool prunetree(const std::string& folder, int keep) {
    std::string root = native(folder);
    std::vector<std::string> files;
    for (const Entry& entry : listfolder(root)) {
        if (followed(entry))
            prunetree(child(root, entry.name), keep);
        else if (entry.kind == Kind::file)
            files.push_back(entry.name);
    }
    deleteoldest(root, files, keep);
    return true;
}

void prunebackups(const std::string& folder, int keep) {
    std::string root = native(folder);
    // Each sort key beside its own name: a name may hold any character, "*" included.
    std::vector<std::pair<std::string, std::string>> backups;
    for (const Entry& entry : listfolder(root)) {
        if (entry.kind == Kind::file && !hidden(entry.name) && isbackupname(entry.name))
            backups.emplace_back(uppercase(backupkey(entry.name)), entry.name);
    }
    std::sort(backups.begin(), backups.end());
    std::vector<std::string> names;
    for (const auto& backup : backups) names.push_back(backup.second);
    deleteoldest(root, names, keep);
}

bool comparefiles(const std::string& a, const std::string& b) {
    constexpr std::size_t block = 65536;
    FileHandle fileA = openread(a);
    FileHandle fileB = openread(b);
    std::vector<char> bufferA(block), bufferB(block);
    for (;;) {
        std::size_t readA = readfull(fileA.get(), bufferA.data(), block, a);
        if (readA == 0) return true;
        std::size_t readB = readfull(fileB.get(), bufferB.data(), block, b);
        if (readB < readA || std::memcmp(bufferA.data(), bufferB.data(), readA) != 0) return false;
        if (readA < block) return true;
    }
}

void copytree(const std::string& source, const std::string& target, bool move, TreeLog& log) {
    std::string from = withslash(native(source));
    std::string to = withslash(native(target));
    log.writelogfile("Kopiere " + from + " nach " + to);
    for (const Entry& entry : listfolder(from)) {
        if (hidden(entry.name)) continue;
        if (entry.kind == Kind::folder) {
            forcedirs(to + entry.name);
            copytree(from + entry.name + "/", to + entry.name + "/", move, log);
        } else {
            copyorlog(from + entry.name, to + entry.name, move, log);
        }
    }
    log.writelogfile("Abgeschlossen");
}

void deletetree(const std::string& folder, TreeLog& log) {
    if (folder.empty()) return;
    std::string root = stripbackslash(native(folder));
    for (const Entry& entry : listfolder(root)) {
        if (hidden(entry.name)) continue;
        if (entry.kind == Kind::folder)
            deletetree(child(root, entry.name), log);
        else
            ::unlink(child(root, entry.name).c_str());
    }
    if (::chdir("..") != 0) throwerrno("..");
    if (::rmdir(root.c_str()) == 0) log.writelogfile("Lösche Verzeichnis " + root);
}
