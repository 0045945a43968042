#include "service/jobcommands.h"

#include <algorithm>

#include "fileutil/contract.h"
#include "fileutil/treeops.h"
#include "service/jobs/dispatch.h"
#include "service/jobs/jobpaths.h"
#include "service/skribolantiumservice.h"

namespace {

constexpr int64_t cdImageLimitMb = 600;

bool busyholder(int32_t status) { return status == 2 || status == 3; }

// Once the stop began no job starts, and the command fails before it changes anything. The
// stop closes the runner under the tenant table's lock, which the command holds, so the
// answer holds until the command orders its job.
void refusewhenstopping(const CommandRequest& request) {
    if (!request.service.jobs().runner().accepting()) throw JobsClosed();
}

// Saves tenants quelle to ziel in either order and composes the tenant list reply.
std::string savepair(const CommandRequest& request) {
    const TParams& p = request.params;
    request.table.writeinifile(std::min(p.quelle, p.ziel), std::max(p.quelle, p.ziel));
    return mandantenReply(request);
}

// Move and copy: both tenants busy for the sender, the target takes the source's name and
// password; the job starts once the reply is composed.
std::string orderpairjob(const CommandRequest& request, int32_t code) {
    refusewhenstopping(request);
    const TParams& p = request.params;
    TMandant& quelle = mandantAt(request.table, p.quelle);
    TMandant& ziel = mandantAt(request.table, p.ziel);
    quelle.status = 3;
    ziel.status = 3;
    ziel.bezeichnung = quelle.bezeichnung;
    ziel.pw = quelle.pw;
    quelle.user = p.user;
    ziel.user = p.user;
    std::string reply = savepair(request);
    request.service.jobs().dispatchjob(code, p.quelle, p.ziel);
    return reply;
}

void inuse(TMandant& tenant) {
    tenant.status = 1;
    tenant.user.clear();
}

// The notices of move and copy: a moved source becomes free, a copied one is in use again,
// and the target is in use.
std::string finishpairjob(const CommandRequest& request, bool moved) {
    const TParams& p = request.params;
    TMandant& quelle = mandantAt(request.table, p.quelle);
    TMandant& ziel = mandantAt(request.table, p.ziel);
    if (moved)
        quelle = {quelle.nr, 0, "unbenutzt", "", ""};
    else
        inuse(quelle);
    inuse(ziel);
    return savepair(request);
}

void prunebymode(int32_t sicherungen, const std::string& folder) {
    if (sicherungen & contract::modeKeep3) prunebackups(folder, 3);
    if (sicherungen & contract::modeKeep6) prunebackups(folder, 6);
}

}  // namespace

std::string cmdCdbackup(const CommandRequest& request) {
    request.service.jobs().dispatchjob(jobCdRequested, 0, request.params.nr);
    return "Ready";
}

// The job starts first: it reads the tenant's name under the lock this command holds, so it
// sees the table only after the command is done.
std::string cmdAutobackup(const CommandRequest& request) {
    const TParams& p = request.params;
    TMandant& tenant = mandantAt(request.table, p.nr);
    request.service.jobs().dispatchjob(jobBackup, p.nr, p.newstatus);
    tenant.status = 3;
    tenant.user = busyholder(p.newstatus) ? p.user : "";
    request.table.IniFile1().writeInteger(std::to_string(p.nr), contract::tenantStatusKey, 3);
    return mandantenReply(request);
}

std::string cmdVerschieben(const CommandRequest& request) { return orderpairjob(request, jobMove); }

std::string cmdKopieren(const CommandRequest& request) { return orderpairjob(request, jobCopy); }

// The delete job sends no notice: the tenant stays busy until a client changes it.
std::string cmdDateienloeschen(const CommandRequest& request) {
    refusewhenstopping(request);
    const TParams& p = request.params;
    TMandant& tenant = mandantAt(request.table, p.quelle);
    tenant.status = 3;
    tenant.user = p.user;
    request.table.writeinifile(p.quelle, p.quelle);
    std::string reply = mandantenReply(request);
    request.service.jobs().dispatchjob(jobDelete, p.quelle, p.quelle);
    return reply;
}

std::string cmdIstverschoben(const CommandRequest& request) { return finishpairjob(request, true); }

std::string cmdIstkopiert(const CommandRequest& request) { return finishpairjob(request, false); }

// Sets the tenant's new status, applies the backup retention, and images the backups when
// they have outgrown a CD. A notice that arrives while the service stops still sets the
// status; the image is left to the next backup's notice, which measures again.
std::string cmdBackupfertig(const CommandRequest& request) {
    TSkribolantiumService& s = request.service;
    const TParams& p = request.params;
    mandantAt(request.table, p.nr).status = p.newstatus;
    request.table.writeinifile(p.nr, p.nr);
    const std::string folder = backupfolder(s.settings().Skbackuplokalvz, p.nr);
    prunebymode(s.settings().sicherungen, folder);
    std::string reply = mandantenReply(request);
    if ((s.settings().sicherungen & contract::modeIsoImage) && s.jobs().runner().accepting() &&
        treesizemb(folder) > cdImageLimitMb)
        s.jobs().dispatchjob(jobCdAfterBackup, 1, p.nr);
    return reply;
}
