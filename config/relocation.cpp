#include "config/relocation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>
#include <vector>

#include "config/failuretext.h"
#include "config/folders.h"
#include "fileutil/filecopy.h"
#include "fileutil/paths.h"
#include "platform/fsquirks/names.h"
#include "platform/fsquirks/treewalk.h"

namespace {

constexpr int dataroot = 0;
constexpr std::array<const char*, 6> excludedwords{"_qsq",   "laender", "rahmen",
                                                   "tester", "dox",     "answer"};

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Plain visible files directly in `folder`, never links. A missing folder holds nothing,
// and so does one that cannot be listed: that is told in `notcarried`.
std::vector<std::string> plainfiles(const std::string& folder,
                                    std::vector<std::string>& notcarried) {
    std::vector<std::string> names;
    try {
        std::optional<WalkFolder> listing = WalkFolder::openexisting(folder);
        if (!listing) return names;
        for (const DirEntry& entry : listing->entries(Details::kind)) {
            if (entry.kind == EntryKind::file && !isHiddenName(entry.name))
                names.push_back(entry.name);
        }
    } catch (const std::system_error& e) {
        notcarried.push_back(stripbackslash(folder) +
                             ": Verzeichnis nicht lesbar, nichts umkopiert (" + failuretext(e) +
                             ")");
        names.clear();
    }
    return names;
}

// The form of an operation that takes two paths.
template <typename Result>
auto pathoperation(Result (*operation)(const std::string&, const std::string&)) {
    return operation;
}

// A failed verification read names the file; it ends the relocation.
template <typename Operation>
auto verifying(const std::string& from, const std::string& to, Operation operation) {
    try {
        return operation(from, to);
    } catch (const std::exception& e) {
        throw RelocationError("\"" + from + "\" nach \"" + to + "\": " + failuretext(e));
    }
}

// A file nobody may write to stands for the clients' read-only attribute, which keeps a
// file from being overwritten or deleted.
bool isreadonlyfile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// True when the target holds the file afterwards.
bool carryfile(const std::string& from, const std::string& to, bool move) {
    // Both operations leave the target as it was when they fail, so a retry never costs
    // the file that was there before. Only a copy that differs is made again: one that
    // failed would fail the same way.
    for (int attempt = 0; attempt < relocationattempts; ++attempt) {
        if (move) {
            if (verifying(from, to, pathoperation(movefile))) return true;
            continue;
        }
        const CopyResult result = verifying(from, to, pathoperation(copycompared));
        if (result == CopyResult::copied) return true;
        if (result == CopyResult::failed) break;
    }
    return false;
}

// Answers why the file was not carried over, or nothing when it was.
std::optional<std::string> relocatefile(const std::string& from, const std::string& to, bool move,
                                        const ServiceOwnership& owner) {
    if (isreadonlyfile(to)) return to + ": schreibgeschützt, nicht überschrieben";
    if (!carryfile(from, to, move)) return from + ": nicht " + (move ? "verschoben" : "kopiert");
    if (!owner.give(to)) return to + ": Besitzer nicht änderbar";
    return std::nullopt;
}

std::string withseparator(std::string folder) {
    folder = nativepath(folder);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string tenantfolder(const std::string& root, int32_t tenant) {
    return withseparator(root) + contract::tenantFolderName(tenant);
}

std::string tenantline(int32_t tenant, const std::string& folder, const std::string& why) {
    return "Mandant " + std::to_string(tenant) + " (" + folder + "): " + why;
}

void relocatetenants(RelocationRequest& request, const AskOverwrite& ask) {
    const std::string& newroot = request.fields[dataroot];
    const std::string& oldroot = request.oldroots[dataroot];
    RelocationReport& report = request.report;
    for (int32_t n = 1; n <= request.datensaetze; ++n) {
        const std::string target = tenantfolder(newroot, n);
        if (!confirmtarget(target, tenantdatafile, ask)) {
            report.skipped.push_back(
                tenantline(n, target, "enthält bereits Daten, nicht umkopiert"));
            continue;
        }
        if (!createfolder(target, request.owner)) {
            report.failed.push_back(
                tenantline(n, target, "Verzeichnis kann nicht erzeugt werden, nicht umkopiert"));
            continue;
        }
        if (newroot.empty() || oldroot.empty()) continue;
        for (std::string& line :
             relocatefiles(tenantfolder(oldroot, n), target, request.move, request.owner))
            report.failed.push_back(std::move(line));
    }
}

// A field whose folder cannot be created goes back to its old root.
void createroots(RelocationRequest& request) {
    for (int i = 0; i < rootcount; ++i) {
        std::string& field = request.fields[i];
        if (createfolder(field, request.owner)) continue;
        // A cleared field counts as unchanged, as the window always had it.
        if (!field.empty())
            request.report.failed.push_back(field +
                                            ": Das angegebene Verzeichnis kann nicht erzeugt "
                                            "werden! Es bleibt " +
                                            request.oldroots[i] + ".");
        field = request.oldroots[i];
    }
}

}  // namespace

bool isexcludedname(const std::string& name) {
    const std::string lower = lowercase(name);
    return std::any_of(excludedwords.begin(), excludedwords.end(),
                       [&](const char* word) { return lower.find(word) != std::string::npos; });
}

bool confirmtarget(const std::string& folder, const std::string& filename,
                   const AskOverwrite& ask) {
    // Clients store the data file as they spell it.
    if (!findCaseInsensitive(nativepath(folder), filename)) return true;
    return ask();
}

std::vector<std::string> relocatefiles(const std::string& source, const std::string& target,
                                       bool move, const ServiceOwnership& owner) {
    const std::string from = withseparator(source);
    const std::string to = withseparator(target);
    std::vector<std::string> notcarried;
    if (samefolder(from, to)) return notcarried;
    for (const std::string& name : plainfiles(from, notcarried)) {
        if (isexcludedname(name)) continue;
        if (auto why = relocatefile(from + name, to + name, move, owner))
            notcarried.push_back(std::move(*why));
    }
    return notcarried;
}

void relocateonclose(RelocationRequest& request, const AskOverwrite& ask) {
    createroots(request);
    for (int i = 0; i < rootcount; ++i) {
        const std::string& field = request.fields[i];
        const std::string& oldroot = request.oldroots[i];
        if (field == oldroot || !request.relocate) continue;
        // The same folder under another spelling: relocating it onto itself
        // could only lose files.
        if (samefolder(field, oldroot)) continue;
        if (i == dataroot) {
            relocatetenants(request, ask);
        } else if (!oldroot.empty()) {
            for (std::string& line : relocatefiles(oldroot, field, request.move, request.owner))
                request.report.failed.push_back(std::move(line));
        }
    }
}
