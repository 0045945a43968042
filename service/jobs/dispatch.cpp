/*
 * Turns job codes and their two numbers into job objects for the runner. Each start method builds
 * one job class with the shared context and queues it through start(). No start method waits for
 * its job to run.
 */
#include "service/jobs/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "service/jobs/cdjob.h"
#include "service/jobs/jobthreads.h"

ServiceJobs::ServiceJobs(JobContext context, std::size_t threads)
    : context_(std::move(context)), runner_(threads) {}

void ServiceJobs::startmovejob(int32_t q, int32_t z) { start<TVerschiebenThread>(q, z); }

void ServiceJobs::startcopyjob(int32_t q, int32_t z) { start<TKopierenThread>(q, z); }

void ServiceJobs::startbackupjob(int32_t n, int32_t s) { start<TBackupThread>(n, s); }

void ServiceJobs::startdeletejob(int32_t q, int32_t n) {
    // This changes the current directory of the whole process, and so of every running thread.
    // Because it comes before start(), a failed chdir throws and the delete job is never queued.
    if (::chdir("..") != 0) throw std::system_error(errno, std::generic_category(), "..");
    start<TVZLoeschenThread>(q, n);
}

void ServiceJobs::startcdjob(int32_t p, int32_t n) { start<TBackupaufcdThread>(p, n); }

void ServiceJobs::startkeydatajob(int32_t wpara, int32_t lpara) {
    start<THoleEckdatenThread>(wpara, lpara);
}

void ServiceJobs::dispatchjob(int32_t code, int32_t a, int32_t c) {
    switch (code) {
        case jobMove:
            startmovejob(a, c);
            break;
        case jobCopy:
            startcopyjob(a, c);
            break;
        case jobBackup:
            startbackupjob(a, c);
            break;
        case jobDelete:
            startdeletejob(a, c);
            break;
        // Both CD codes start the same image job: a arrives as wpara, the prune flag, and c as
        // lpara, the tenant.
        case jobCdRequested:
        case jobCdAfterBackup:
            startcdjob(a, c);
            break;
        default:
            break;
    }
}
