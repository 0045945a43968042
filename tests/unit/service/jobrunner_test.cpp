/*
 * Tests JobRunner, a pool with a fixed thread bound that takes job orders. Each GateJob records
 * itself on a shared Board and then blocks until the test opens the gate. While the jobs are held,
 * the tests can count running jobs, pending jobs and process threads. Destroying the runner waits
 * for the work that is still queued, and it ends its threads. The first test checks this by
 * comparing thread counts before and after.
 */
#include "service/jobs/jobrunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Counts the entries in /proc/self/task, one for each thread of the process, so the check works
// only on Linux.
std::size_t threadcount() {
    const fs::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
}

// What the jobs of one test share: a gate they wait at, and what they saw.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int mostAtOnce = 0;
    std::vector<int> started;

    // Setting open under the mutex means a job that has just checked the predicate cannot miss the
    // wake-up. notify_all releases every held job at once.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Returns false after 10 s, so a runner that starts too few jobs fails the test instead of
    // hanging it.
    bool reaches(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return running >= count; });
    }
};

// Execute records Fwparam, which the tests expect to equal the job's number. It then raises the
// running count and its maximum, and blocks until the gate opens.
class GateJob : public TWorkerThread {
  public:
    GateJob(const JobContext& context, Board& board, int number, bool fails = false)
        : TWorkerThread(context, number, 0), board_(board), fails_(fails) {}

    void Execute() override {
        std::unique_lock lock(board_.mutex);
        board_.started.push_back(Fwparam);
        board_.mostAtOnce = std::max(board_.mostAtOnce, ++board_.running);
        // Wakes reaches() so it sees the new running count.
        board_.changed.notify_all();
        // The wait releases the mutex, so other jobs can register while this one is held.
        board_.changed.wait(lock, [&] { return board_.open; });
        --board_.running;
        // The count is lowered before the throw, so a failing job still leaves running correct.
        if (fails_) throw std::runtime_error("job failed");
    }

  private:
    Board& board_;
    bool fails_;
};

class JobRunnerTest : public ::testing::Test {
  protected:
    std::unique_ptr<TWorkerThread> job(int number, bool fails = false) {
        return std::make_unique<GateJob>(context, board, number, fails);
    }

    ServiceLog log{fs::temp_directory_path().string()};
    std::atomic<int32_t> status{0};
    TDiscImage image{"DiscImage"};
    StopRequest stop;
    DeflatePool deflate;
    JobContext context{"", "", "", "", 0, log, nullptr, status, image, stop, deflate};
    Board board;
};

TEST_F(JobRunnerTest, TwentyOrdersAtOnceRunOnNoMoreThreadsThanTheBoundAndAllRun) {
    const std::size_t before = threadcount();
    {
        JobRunner runner(4);
        for (int n = 1; n <= 20; ++n) runner.order(job(n));
        // With all jobs held, exactly the four threads of the bound must be busy. Each one holds a
        // job and the other 16 stay queued.
        ASSERT_TRUE(board.reaches(4));
        EXPECT_EQ(threadcount(), before + 4);
        // pending counts both running and queued jobs: 4 + 16 = 20.
        EXPECT_EQ(runner.pending(), 20u);
        // The gate is still closed, so the runner cannot become idle within 50 ms.
        EXPECT_FALSE(runner.waitIdle(std::chrono::milliseconds(50)));
        board.release();
        EXPECT_TRUE(runner.waitIdle(std::chrono::seconds(10)));
    }
    EXPECT_EQ(board.started.size(), 20u);
    // Four jobs ran at once at most, although 20 were ordered together.
    EXPECT_EQ(board.mostAtOnce, 4);
    EXPECT_EQ(threadcount(), before);
}

TEST_F(JobRunnerTest, OneThreadRunsTheJobsInTheOrderTheyWereOrdered) {
    // Opened before ordering, so each job returns at once, and the runner's destructor runs all
    // ten before the check.
    board.release();
    {
        JobRunner runner(1);
        for (int n = 1; n <= 10; ++n) runner.order(job(n));
    }
    EXPECT_EQ(board.started, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A job that throws ends; the thread goes on with the next, and the destructor still runs
// what is queued.
TEST_F(JobRunnerTest, AFailedJobDoesNotStopTheOnesAfterIt) {
    {
        JobRunner runner(1);
        runner.order(job(1, true));
        runner.order(job(2));
        // Job 1 must be running before the gate opens, so its throw happens while job 2 is still
        // queued.
        ASSERT_TRUE(board.reaches(1));
        board.release();
    }
    EXPECT_EQ(board.started, (std::vector<int>{1, 2}));
}

// The stop: the queued jobs that never started are dropped, the running ones end on their
// own, and every later order is refused.
TEST_F(JobRunnerTest, CloseDropsTheQueueLetsTheRunningEndAndRefusesNewOrders) {
    {
        JobRunner runner(2);
        for (int n = 1; n <= 5; ++n) runner.order(job(n));
        ASSERT_TRUE(board.reaches(2));
        EXPECT_TRUE(runner.accepting());
        // Of five orders, two are running and the other three are dropped, so close returns 3.
        EXPECT_EQ(runner.close(), 3u);
        EXPECT_FALSE(runner.accepting());
        EXPECT_THROW(runner.order(job(6)), JobsClosed);
        // Only the two running jobs remain, and they end on their own once released.
        EXPECT_EQ(runner.pending(), 2u);
        EXPECT_FALSE(runner.waitIdle(std::chrono::milliseconds(50)));
        board.release();
        EXPECT_TRUE(runner.waitIdle(std::chrono::seconds(10)));
    }
    // Two threads start jobs 1 and 2 in either order, so the list is sorted before comparing.
    std::sort(board.started.begin(), board.started.end());
    EXPECT_EQ(board.started, (std::vector<int>{1, 2}));
}

}  // namespace
