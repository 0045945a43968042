// The backup job: the data file is opened beneath the current-data root and the archive
// made beneath the backup root, neither through a link, so a link planted in either root
// can neither pack an outside file nor place the archive outside.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileutil/contract.h"
#include "platform/codepage/codepage.h"
#include "platform/fsquirks/rootdir.h"
#include "service/jobs/jobpaths.h"
#include "service/jobs/jobthreads.h"
#include "service/notice.h"
#include "service/zipfiles.h"

namespace {

std::tm localnow() {
    std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

FileHandle openfolderbeneath(const RootDir& root, const std::string& name) {
    return openbeneath(root.fd(), name, O_RDONLY | O_DIRECTORY, root.shown(name), 0, Links::never);
}

// The entry named name without regard to case: an exact match wins, otherwise the first
// match in byte order.
std::optional<std::string> matchingname(const std::vector<DirEntry>& entries,
                                        const std::string& name) {
    std::optional<std::string> best;
    for (const DirEntry& entry : entries) {
        if (entry.name == name) return entry.name;
        if (equalsIgnoreCase(entry.name, name) && (!best || entry.name < *best)) best = entry.name;
    }
    return best;
}

// The tenant's data file, held without sharing: a file an upload holds fails the backup
// instead of packing what it has so far.
ExclusiveFile opendatafile(const RootDir& root, const std::string& tenantFolder) {
    FileHandle folder = openfolderbeneath(root, tenantFolder);
    const std::string shownFolder = root.shown(tenantFolder);
    const auto name =
        matchingname(listentries(folder.get(), shownFolder, Details::kind), contract::dataFile);
    if (!name) throw std::runtime_error(shownFolder + ": no data file");
    const std::string shown = shownFolder + "/" + *name;
    const int flags = ExclusiveFile::openFlags(ExclusiveFile::Mode::read) | O_NOCTTY | O_NONBLOCK;
    FileHandle file = openbeneath(folder.get(), *name, flags, shown, 0, Links::never);
    return ExclusiveFile(file.release(), shown, ExclusiveFile::Mode::read);
}

// The tenant's folder below the backup root, made when missing.
FileHandle openbackupfolder(const RootDir& root, const std::string& name) {
    if (::mkdirat(root.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
        throwerrno(root.shown(name));
    return openfolderbeneath(root, name);
}

}  // namespace

void TBackupThread::Execute() {
    const JobContext& job = context();
    const int32_t n = Fwparam;
    const std::tm when = localnow();
    const std::string source = tenantfolder(job.daten, n);
    const std::string target = backupfolder(job.backup, n);
    const std::string prefix = target + "/" + contract::tenantFolderName(n) + backupstamp(when);
    job.log.writelogfile("Sichere " + source + " in " + prefix + ".ZIP");
    if (job.daten.empty() || job.backup.empty()) throw std::runtime_error("backup roots not set");
    const RootDir dataRoot(job.daten);
    const ExclusiveFile data = opendatafile(dataRoot, contract::tenantFolderName(n));
    const RootDir backupRoot(job.backup);
    const std::string folderName = contract::backupFolderName(n);
    const FileHandle folder = openbackupfolder(backupRoot, folderName);
    const TemporaryFolder temporaries(job.backup);
    BackupZip archive(temporaries, folder.get(), backupRoot.shown(folderName),
                      {job.deflate, job.stop});
    archive.pack(data, filenameof(data.path()));
    archive.commit(backupfilename(n, when, job.tenantname(n)));
    postnotice(job.commandPort,
               "/backupfertig?nr=" + std::to_string(n) + "@newstatus=" + std::to_string(Flparam));
    job.log.writelogfile("Abgeschlossen");
}
