/*
 * Runs the move, copy, delete and key-data jobs against the current-data root, and each of them
 * skips the file work when no root is set. Move and copy share transfertenant and then post a
 * notice to the command port with both tenant numbers. That notice is posted even when no root is
 * configured and nothing was moved. The delete and key-data jobs post no notice.
 */
#include "service/jobs/jobthreads.h"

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
    // For example, source 3 and target 7 give "quelle=3@ziel=7".
    return "quelle=" + std::to_string(quelle) + "@ziel=" + std::to_string(ziel);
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

void THoleEckdatenThread::Execute() {
    const JobContext& job = context();
    if (job.daten.empty()) return;
    const std::string folder = keydatafolder(job.daten);
    forcedirs(folder);
    // The archive is looked up in the program folder. When the lookup finds nothing, the job ends
    // with nothing unpacked.
    const auto archive = findCaseInsensitive(stripbackslash(job.programFolder), contract::keyDataArchive);
    if (archive) unpackflat(*archive, folder, job.daten);
}
