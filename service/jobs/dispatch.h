#pragma once
// The service's jobs: their context and the runner that runs them. The module makes it
// once the configuration is read; ordering a job does not wait for it.

#include <cstdint>
#include <memory>

#include "service/jobs/jobcontext.h"
#include "service/jobs/jobrunner.h"

// Job codes of dispatchjob.
inline constexpr int32_t jobMove = 1525;
inline constexpr int32_t jobCopy = 1526;
inline constexpr int32_t jobBackup = 1527;
inline constexpr int32_t jobDelete = 1529;
inline constexpr int32_t jobCdRequested = 1544;
inline constexpr int32_t jobCdAfterBackup = 1547;

class ServiceJobs {
  public:
    explicit ServiceJobs(JobContext context, std::size_t threads = JobRunner::defaultThreads);

    void startmovejob(int32_t q, int32_t z);
    void startcopyjob(int32_t q, int32_t z);
    // s: the status the tenant is to get when the backup is done.
    void startbackupjob(int32_t n, int32_t s);
    // Moves the process's current directory one level up first; throws std::system_error
    // when that fails, and then orders nothing.
    void startdeletejob(int32_t q, int32_t n);
    // p 1: prune the imaged backups after a successful image; n: the tenant, 0 for all.
    void startcdjob(int32_t p, int32_t n);
    void startkeydatajob(int32_t wpara, int32_t lpara);

    // Orders the job of code with a and c passed on unchanged; any other code orders
    // nothing.
    void dispatchjob(int32_t code, int32_t a, int32_t c);

    const JobContext& context() const { return context_; }
    JobRunner& runner() { return runner_; }

  private:
    template <class T>
    void start(int32_t wpara, int32_t lpara) {
        runner_.order(std::make_unique<T>(context_, wpara, lpara));
    }

    const JobContext context_;
    // After the context, which its jobs use until it has joined them.
    JobRunner runner_;
};
