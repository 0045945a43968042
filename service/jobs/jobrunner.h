#pragma once
// The module's job threads: at most a fixed number run at once, the jobs beyond them wait
// in a queue and start in the order they were ordered. Until close(), every ordered job
// runs; the destructor waits for the queue to empty and joins the threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/jobs/workerthread.h"

// An order after close(); its text is the reply of the command that ordered the job.
struct JobsClosed : std::runtime_error {
    JobsClosed() : std::runtime_error("Der Service wird beendet") {}
};

class JobRunner {
  public:
    // Enough for a backup, a copy and an image at once without letting a burst of orders
    // make a thread each.
    static constexpr std::size_t defaultThreads = 4;
    // Followed by the thread's number, 1 to the bound.
    static constexpr const char* threadName = "skr-job";

    explicit JobRunner(std::size_t threads = defaultThreads);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Queues the job; a thread is started only while fewer than the bound exist and the
    // free ones do not cover the queue. Throws JobsClosed after close().
    void order(std::unique_ptr<TWorkerThread> job);

    // For the stop: refuses every later order and drops the queued jobs that never started;
    // the running ones go on until they end. Answers how many were dropped.
    std::size_t close();
    // False once closed.
    bool accepting() const;

    // Waits up to `within` for every ordered job to end; true when none is left.
    bool waitIdle(std::chrono::milliseconds within);

    // Jobs queued or running.
    std::size_t pending() const;

  private:
    void work(std::size_t number);
    std::unique_ptr<TWorkerThread> next();
    void finished();

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable ordered_;
    std::condition_variable idle_;
    std::deque<std::unique_ptr<TWorkerThread>> queue_;
    std::size_t running_ = 0;
    std::size_t freeThreads_ = 0;
    bool closing_ = false;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

// The one place that decides what a failed job does: it ends without a word and what it
// did so far stays. A job that owes the log an entry for a failure (the image job's error
// entry) writes it itself before it ends.
void runjob(TWorkerThread& job) noexcept;
