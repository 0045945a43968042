#include "fileutil/treeops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "fileutil/filecopy.h"
#include "fileutil/fileio.h"
#include "fileutil/paths.h"
#include "platform/fsquirks/treewalk.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string uppercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

std::string native(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool followed(const DirEntry& entry) {
    return entry.kind == EntryKind::folder && !ishidden(entry.name);
}

std::int64_t sectorbytes(std::int64_t size) { return (size / 2048 + 1) * 2048; }

std::int64_t treebytes(WalkFolder& folder) {
    std::int64_t total = 0;
    for (const DirEntry& entry : folder.entries()) {
        if (followed(entry))
            descend(folder, entry.name,
                    [&](WalkFolder& sub) { total += sectorbytes(0) + treebytes(sub); });
        else if (entry.kind == EntryKind::file)
            total += sectorbytes(entry.size);
    }
    return total;
}

std::int64_t filecount(WalkFolder& folder) {
    std::int64_t count = 0;
    for (const DirEntry& entry : folder.entries(Details::kind)) {
        if (followed(entry))
            descend(folder, entry.name, [&](WalkFolder& sub) { count += filecount(sub); });
        else if (entry.kind == EntryKind::file)
            ++count;
    }
    return count;
}

// Deletes all but the last keep of names (already in order) from folder.
void deleteoldest(const WalkFolder& folder, const std::vector<std::string>& names, int keep) {
    std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
    if (names.size() <= kept) return;
    for (std::size_t i = 0; i < names.size() - kept; ++i)
        ::unlinkat(folder.fd(), names[i].c_str(), 0);
}

void prune(WalkFolder& folder, int keep) {
    std::vector<std::string> files;
    for (const DirEntry& entry : folder.entries(Details::kind)) {
        if (followed(entry))
            descend(folder, entry.name, [&](WalkFolder& sub) { prune(sub, keep); });
        else if (entry.kind == EntryKind::file)
            files.push_back(entry.name);
    }
    deleteoldest(folder, files, keep);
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

void copyorlog(const WalkFolder& from, const WalkFolder& to, const std::string& name, bool move,
               TreeLog& log) {
    const FolderFile source{from.fd(), name, from.child(name)};
    const FolderFile target{to.fd(), name, to.child(name)};
    if (move) {
        if (movefile(source, target))
            log.writelogfile(source.shown + " --> " + target.shown);
        else
            log.writeerrorlog("Fehler beim Verschieben von " + source.shown + " nach " +
                              target.shown);
    } else {
        if (copyverified(source, target))
            log.writelogfile(source.shown + " +-> " + target.shown);
        else
            log.writeerrorlog("Fehler beim Kopieren von " + source.shown + " nach " + target.shown);
    }
}

// The target's subfolder name, created when missing; nothing when it cannot be made or
// is a link.
std::optional<WalkFolder> targetfolder(const WalkFolder& to, const std::string& name) {
    ::mkdirat(to.fd(), name.c_str(), 0777);
    return to.enter(name);
}

void copyfolder(WalkFolder& from, WalkFolder& to, bool move, TreeLog& log) {
    log.writelogfile("Kopiere " + from.path() + "/ nach " + to.path() + "/");
    for (const DirEntry& entry : from.entries(Details::kind)) {
        if (ishidden(entry.name)) continue;
        if (entry.kind == EntryKind::folder) {
            std::optional<WalkFolder> sub = from.enter(entry.name);
            std::optional<WalkFolder> target = targetfolder(to, entry.name);
            if (!sub) continue;  // no longer a folder: a link is never copied
            if (!target)
                throw std::system_error(ENOTDIR, std::generic_category(), to.child(entry.name));
            from.suspend();
            to.suspend();
            copyfolder(*sub, *target, move, log);
            from.resume(*sub);
            to.resume(*target);
        } else {
            // A link or pipe is no file: opened without following, it fails and is logged.
            copyorlog(from, to, entry.name, move, log);
        }
    }
    log.writelogfile("Abgeschlossen");
}

// Unlinks name from folder without following it: a link goes, never what it points to.
void removeentry(WalkFolder& folder, const DirEntry& entry, TreeLog& log) {
    if (entry.kind == EntryKind::folder) {
        bool walked = descend(folder, entry.name, [&](WalkFolder& sub) {
            for (const DirEntry& inner : sub.entries(Details::kind)) {
                if (!ishidden(inner.name)) removeentry(sub, inner, log);
            }
        });
        if (walked) {
            if (::chdir("..") != 0) throwerrno("..");
            if (::unlinkat(folder.fd(), entry.name.c_str(), AT_REMOVEDIR) == 0)
                log.writelogfile("Lösche Verzeichnis " + folder.child(entry.name));
            return;
        }
    }
    // A file, a link, or a folder swapped for a link during the walk.
    ::unlinkat(folder.fd(), entry.name.c_str(), 0);
}

void removetemps(WalkFolder& folder) {
    for (const DirEntry& entry : folder.entries(Details::kind)) {
        if (entry.kind == EntryKind::folder)
            descend(folder, entry.name, [](WalkFolder& sub) { removetemps(sub); });
        else if (entry.kind == EntryKind::file && entry.name.starts_with(temporaryprefix))
            ::unlinkat(folder.fd(), entry.name.c_str(), 0);
    }
}

}  // namespace

std::int64_t countfiles(const std::string& folder) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    return top ? filecount(*top) : 0;
}

std::int64_t treesizemb(const std::string& folder) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    return (top ? treebytes(*top) : 0) / 1048576 + 1;
}

bool prunetree(const std::string& folder, int keep) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    if (top) prune(*top, keep);
    return true;
}

void prunebackups(const std::string& folder, int keep) {
    std::optional<WalkFolder> top = WalkFolder::openexisting(native(folder));
    if (!top) return;
    // Each sort key beside its own name: a name may hold any character, "*" included.
    std::vector<std::pair<std::string, std::string>> backups;
    for (const DirEntry& entry : top->entries(Details::kind)) {
        if (entry.kind == EntryKind::file && !ishidden(entry.name) && isbackupname(entry.name))
            backups.emplace_back(uppercase(backupkey(entry.name)), entry.name);
    }
    std::sort(backups.begin(), backups.end());
    std::vector<std::string> names;
    for (const auto& backup : backups) names.push_back(backup.second);
    deleteoldest(*top, names, keep);
}

bool comparefiles(const std::string& a, const std::string& b) {
    FileHandle fileA = openread(a);
    FileHandle fileB = openread(b);
    return samecontent(fileA.get(), fileB.get(), a, b);
}

void copytree(const std::string& source, const std::string& target, bool move, TreeLog& log) {
    std::optional<WalkFolder> from = WalkFolder::openexisting(native(source));
    if (!from) {
        // Nothing to carry over: a tenant without a folder.
        log.writelogfile("Kopiere " + native(source) + " nach " + native(target));
        log.writelogfile("Abgeschlossen");
        return;
    }
    WalkFolder to = WalkFolder::open(native(target));
    copyfolder(*from, to, move, log);
}

void deletetree(const std::string& folder, TreeLog& log) {
    if (folder.empty()) return;
    std::string root = stripbackslash(native(folder));
    if (std::optional<WalkFolder> top = WalkFolder::openexisting(root)) {
        for (const DirEntry& entry : top->entries(Details::kind)) {
            if (!ishidden(entry.name)) removeentry(*top, entry, log);
        }
    }
    if (::chdir("..") != 0) throwerrno("..");
    if (::rmdir(root.c_str()) == 0) log.writelogfile("Lösche Verzeichnis " + root);
}

void removetemporaries(const std::string& folder) {
    try {
        WalkFolder top = WalkFolder::open(native(folder));
        removetemps(top);
    } catch (const std::system_error&) {
        // The next start tries again.
    }
}
