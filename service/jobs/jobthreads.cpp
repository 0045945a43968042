#include "service/jobs/jobthreads.h"

#include <ctime>
#include <stdexcept>
#include <string>

#include "fileutil/paths.h"
#include "fileutil/treeops.h"
#include "platform/fsquirks/names.h"
#include "service/jobs/joblog.h"
#include "service/jobs/jobpaths.h"
#include "service/notice.h"
#include "service/skribolantiumservice.h"
#include "service/zipfiles.h"

namespace {

const char* const dataFileName = "Skribolantium.abs";
const char* const keyDataArchiveName = "SkribolantiumDATA.ZIP";

TSkribolantiumService& service() {
    if (SkribolantiumService == nullptr) throw std::logic_error("no service module");
    return *SkribolantiumService;
}

// Moves or copies the files of tenant source's folder into tenant target's folder; no file
// work without a current-data root.
void transfertenant(int32_t source, int32_t target, bool move) {
    TSkribolantiumService& module = service();
    const std::string& root = module.Skdatenlokalvz;
    if (root.empty()) return;
    const std::string targetFolder = tenantfolder(root, target);
    forcedirs(targetFolder);
    ServiceTreeLog log(module);
    copytree(tenantfolder(root, source) + "/", targetFolder + "/", move, log);
}

std::string pairparams(int32_t quelle, int32_t ziel) {
    return "quelle=" + std::to_string(quelle) + "@ziel=" + std::to_string(ziel);
}

// The tenant's name, read under the table's lock; empty for a number outside the table.
std::string tenantname(TSkribolantiumService& module, int32_t n) {
    std::lock_guard lock(module.mandantenMutex);
    return module.Mandanten.contains(n) ? module.Mandanten[n].bezeichnung : std::string();
}

std::tm localnow() {
    std::time_t now = std::time(nullptr);
    std::tm when{};
    localtime_r(&now, &when);
    return when;
}

}  // namespace

void TVerschiebenThread::Execute() {
    transfertenant(Fwparam, Flparam, true);
    postnotice(service().httpPort1, "/istverschoben?" + pairparams(Fwparam, Flparam));
}

void TKopierenThread::Execute() {
    transfertenant(Fwparam, Flparam, false);
    postnotice(service().httpPort1, "/istkopiert?" + pairparams(Fwparam, Flparam));
}

void TVZLoeschenThread::Execute() {
    TSkribolantiumService& module = service();
    if (module.Skdatenlokalvz.empty()) return;
    ServiceTreeLog log(module);
    deletetree(tenantfolder(module.Skdatenlokalvz, Flparam), log);
}

void TBackupThread::Execute() {
    TSkribolantiumService& module = service();
    const int32_t n = Fwparam;
    const std::tm when = localnow();
    const std::string source = tenantfolder(module.Skdatenlokalvz, n);
    const std::string target = backupfolder(module.Skbackuplokalvz, n);
    const std::string prefix = target + "/Sk" + zeropad(n, 5) + backupstamp(when);
    module.writelogfile("Sichere " + source + " in " + prefix + ".ZIP");
    if (module.Skdatenlokalvz.empty() || module.Skbackuplokalvz.empty())
        throw std::runtime_error("backup roots not set");
    const auto dataFile = findCaseInsensitive(source, dataFileName);
    if (!dataFile) throw std::runtime_error(source + ": no data file");
    forcedirs(target);
    const std::string archive = target + "/" + backupfilename(n, when, tenantname(module, n));
    const std::string entryName = dataFile->substr(dataFile->rfind('/') + 1);
    writebackupzip(*dataFile, archive, entryName);
    postnotice(module.httpPort1,
               "/backupfertig?nr=" + std::to_string(n) + "@newstatus=" + std::to_string(Flparam));
    module.writelogfile("Abgeschlossen");
}

void THoleEckdatenThread::Execute() {
    TSkribolantiumService& module = service();
    if (module.Skdatenlokalvz.empty()) return;
    const std::string folder = keydatafolder(module.Skdatenlokalvz);
    forcedirs(folder);
    const auto archive =
        findCaseInsensitive(stripbackslash(module.programFolder()), keyDataArchiveName);
    if (archive) unpackflat(*archive, folder);
}
