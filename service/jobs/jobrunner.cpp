#include "service/jobs/jobrunner.h"

#include <pthread.h>

#include <string>
#include <utility>

JobRunner::JobRunner(std::size_t threads) : bound_(threads == 0 ? 1 : threads) {}

JobRunner::~JobRunner() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ordered_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void JobRunner::order(std::unique_ptr<TWorkerThread> job) {
    std::lock_guard lock(mutex_);
    if (closed_) throw JobsClosed();
    queue_.push_back(std::move(job));
    if (queue_.size() > freeThreads_ && threads_.size() < bound_) {
        threads_.emplace_back(&JobRunner::work, this, threads_.size() + 1);
        ++freeThreads_;
    }
    ordered_.notify_one();
}

std::size_t JobRunner::close() {
    std::deque<std::unique_ptr<TWorkerThread>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
        if (running_ == 0) idle_.notify_all();
    }
    return dropped.size();  // destroyed outside the lock
}

bool JobRunner::accepting() const {
    std::lock_guard lock(mutex_);
    return !closed_;
}

bool JobRunner::waitIdle(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, within, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t JobRunner::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

// A runner being destroyed still runs what is queued; only close() drops jobs.
std::unique_ptr<TWorkerThread> JobRunner::next() {
    std::unique_lock lock(mutex_);
    ordered_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return nullptr;
    std::unique_ptr<TWorkerThread> job = std::move(queue_.front());
    queue_.pop_front();
    --freeThreads_;
    ++running_;
    return job;
}

void JobRunner::finished() {
    std::lock_guard lock(mutex_);
    --running_;
    ++freeThreads_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
}

void JobRunner::work(std::size_t number) {
    // Shows the job threads apart from the servers' in the process's task list. Threads a
    // job starts inherit the name, so the numbers tell the runner's own apart.
    const std::string name = threadName + std::to_string(number);
    pthread_setname_np(pthread_self(), name.c_str());
    while (std::unique_ptr<TWorkerThread> job = next()) {
        runjob(*job);
        job.reset();
        finished();
    }
}

void runjob(TWorkerThread& job) noexcept {
    try {
        job.Execute();
    } catch (...) {
        // Ends without a word; see the declaration.
    }
}
