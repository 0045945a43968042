#include "service/jobs/dispatch.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "service/jobs/cdjob.h"
#include "service/jobs/jobthreads.h"

void startmovejob(int32_t q, int32_t z) { startworker<TVerschiebenThread>(q, z); }

void startcopyjob(int32_t q, int32_t z) { startworker<TKopierenThread>(q, z); }

void startbackupjob(int32_t n, int32_t s) { startworker<TBackupThread>(n, s); }

void startdeletejob(int32_t q, int32_t n) {
    if (::chdir("..") != 0) throw std::system_error(errno, std::generic_category(), "..");
    startworker<TVZLoeschenThread>(q, n);
}

void startcdjob(int32_t p, int32_t n) { startworker<TBackupaufcdThread>(p, n); }

void startkeydatajob(int32_t wpara, int32_t lpara) {
    startworker<THoleEckdatenThread>(wpara, lpara);
}

void dispatchjob(int32_t code, int32_t a, int32_t c) {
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
        case jobCdRequested:
        case jobCdAfterBackup:
            startcdjob(a, c);
            break;
        default:
            break;
    }
}
