#include "service/jobs/workerthread.h"

#include <thread>

void TWorkerThread::Start() { std::thread(run, this).detach(); }

void TWorkerThread::run(TWorkerThread* thread) {
    try {
        thread->Execute();
    } catch (...) {
        // A job that fails ends without a word; what it did so far stays.
    }
    delete thread;
}
