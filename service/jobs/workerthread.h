#pragma once
// Base of the service's jobs: made with its context and two numbers, run once by the
// module's JobRunner, which owns it.

#include <cstdint>

#include "service/jobs/jobcontext.h"

class TWorkerThread {
  public:
    TWorkerThread(const JobContext& context, int32_t wpara, int32_t lpara)
        : Fwparam(wpara), Flparam(lpara), context_(context) {}
    virtual ~TWorkerThread() = default;
    TWorkerThread(const TWorkerThread&) = delete;
    TWorkerThread& operator=(const TWorkerThread&) = delete;

    // The job. What an exception that escapes it does is up to the runner.
    virtual void Execute() = 0;

    const int32_t Fwparam;
    const int32_t Flparam;

  protected:
    const JobContext& context() const { return context_; }

  private:
    const JobContext& context_;
};
