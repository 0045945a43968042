#include "service/jobs/jobthreads.h"

#include <ctime>
#include <stdexcept>
#include <string>

#include "fileutil/contract.h"
#include "fileutil/paths.h"
#include "fileutil/treeops.h"
#include "platform/fsquirks/names.h"
#include "service/jobs/joblog.h"
#include "service/jobs/jobpaths.h"
#include "service/notice.h"
#include "service/zipfiles.h"

namespace {

// Moves or copies the files of tenant source's folder into tenant target's folder; no file
// work without a current-data root.
void transfertenant(const JobContext& job, int32_t source, int32_t target, bool move) {
    const std::string& root = job.daten;
    if (root.empty()) return;
    const std::string targetFolder = tenantfolder(root, target);
    forcedirs(targetFolder);
    ServiceTreeLog log(job.log);
    copytree(tenantfolder(root, source) + "/", targetFolder + "/", move, log, root, job.stop);
}

std::string pairparams(int32_t quelle, int32_t ziel) {
    return "quelle=" + std::to_string(quelle) + "@ziel=" + std::to_string(ziel);
}

std::tm localnow() {
    std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

}  // namespace

void TVerschiebenThread::Execute() {
    transfertenant(context(), Fwparam, Flparam, true);
    postnotice(context().commandPort, "/istverschoben?" + pairparams(Fwparam, Flparam));
}

void TKopierenThread::Execute() {
    transfertenant(context(), Fwparam, Flparam, false);
    postnotice(context().commandPort, "/istkopiert?" + pairparams(Fwparam, Flparam));
}

void TVZLoeschenThread::Execute() {
    const JobContext& job = context();
    if (job.daten.empty()) return;
    ServiceTreeLog log(job.log);
    deletetree(tenantfolder(job.daten, Flparam), log, job.stop);
}

void TBackupThread::Execute() {
    const JobContext& job = context();
    const int32_t n = Fwparam;
    const std::tm when = localnow();
    const std::string source = tenantfolder(job.daten, n);
    const std::string target = backupfolder(job.backup, n);
    const std::string prefix = target + "/" + contract::tenantFolderName(n) + backupstamp(when);
    job.log.writelogfile("Sichere " + source + " in " + prefix + ".ZIP");
    if (job.daten.empty() || job.backup.empty()) throw std::runtime_error("backup roots not set");
    const auto dataFile = findCaseInsensitive(source, contract::dataFile);
    if (!dataFile) throw std::runtime_error(source + ": no data file");
    forcedirs(target);
    const std::string archive = target + "/" + backupfilename(n, when, job.tenantname(n));
    const std::string entryName = dataFile->substr(dataFile->rfind('/') + 1);
    writebackupzip(*dataFile, archive, entryName, job.backup);
    postnotice(job.commandPort,
               "/backupfertig?nr=" + std::to_string(n) + "@newstatus=" + std::to_string(Flparam));
    job.log.writelogfile("Abgeschlossen");
}

void THoleEckdatenThread::Execute() {
    const JobContext& job = context();
    if (job.daten.empty()) return;
    const std::string folder = keydatafolder(job.daten);
    forcedirs(folder);
    const auto archive = findCaseInsensitive(stripbackslash(job.programFolder), contract::keyDataArchive);
    if (archive) unpackflat(*archive, folder, job.daten);
}
