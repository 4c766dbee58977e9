/*
 * Runs real jobs through BackgroundJobs and checks what the end of its owner guarantees: the
 * running jobs are asked to stop, and the destructor returns only once they have. Gate plays the
 * part of blocking work, as its wait ends either on open() or on the job's stop token. The tests
 * use promises and counters to know that a job has begun before they let the owner leave its
 * scope. Apart from the owner itself, what a job captures by reference is declared before the
 * BackgroundJobs object, so it outlives the jobs.
 */
#include "background_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace plumo {
namespace {

using namespace std::chrono_literals;

// Parks a job until the test lets it go or its stop is requested.
class Gate {
public:
    // Returns whether the stop came first.
    bool wait(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        // The wait hands back the predicate's last value, so false means the stop ended it with
        // open_ still unset. A gate that is already open wins even if a stop is requested as well.
        return !changed_.wait(lock, stop, [this] { return open_; });
    }
    void open() {
        {
            // Set under the mutex, so a waiter cannot test the flag, miss the notification and
            // then sleep on.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    // The plain condition_variable has no wait that takes a stop_token.
    std::condition_variable_any changed_;
    bool open_ = false;
};

TEST(BackgroundJobs, RunsEachJobOffTheCallingThread) {
    std::promise<std::thread::id> ran_on;
    BackgroundJobs jobs;
    ASSERT_TRUE(jobs.start([&](std::stop_token) { ran_on.set_value(std::this_thread::get_id()); }));
    // The job may have answered already; the promise keeps the value until the future is taken.
    auto answer = ran_on.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_NE(answer.get(), std::this_thread::get_id());
}

TEST(BackgroundJobs, DestructionStopsAWaitingJobAndWaitsUntilItHasReturned) {
    Gate gate;  // never opened: only the stop ends the job
    std::atomic<bool> stopped{false};
    std::atomic<bool> returned{false};
    {
        std::promise<void> waiting;
        BackgroundJobs jobs;
        jobs.start([&](std::stop_token stop) {
            waiting.set_value();
            stopped = gate.wait(stop);
            std::this_thread::sleep_for(50ms);  // still busy after the stop
            returned = true;
        });
        // Without this the owner could end before the job's body had begun.
        waiting.get_future().wait();
        EXPECT_EQ(jobs.running(), 1u);
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(returned);
}

TEST(BackgroundJobs, DestructionWaitsForAJobThatDoesNotListenForTheStop) {
    std::atomic<bool> returned{false};
    {
        BackgroundJobs jobs;
        jobs.start([&](std::stop_token) {
            std::this_thread::sleep_for(200ms);
            returned = true;
        });
    }
    EXPECT_TRUE(returned);
}

TEST(BackgroundJobs, StopsEveryJobBeforeWaitingForTheFirst) {
    // Each job only returns once all have heard the stop, so stopping one at a time would hang.
    constexpr int kJobs = 4;
    std::atomic<int> heard{0};
    std::atomic<int> returned{0};
    {
        // Declared ahead of the owner because the jobs count themselves in it; the owner only ends
        // once all four are running.
        std::atomic<int> started{0};
        BackgroundJobs jobs;
        for (int i = 0; i < kJobs; ++i) {
            jobs.start([&](std::stop_token stop) {
                ++started;
                Gate never;
                never.wait(stop);
                ++heard;
                while (heard < kJobs) std::this_thread::sleep_for(1ms);
                ++returned;
            });
        }
        while (started < kJobs) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(returned, kJobs);
}

TEST(BackgroundJobs, AJobStartedWhileTheOwnerEndsIsDroppedWithoutRunning) {
    // Not atomic: the job writes it, and the test reads it only after the owner's destructor has
    // waited for that job.
    std::optional<bool> accepted;
    std::atomic<bool> late_job_ran{false};
    {
        std::promise<void> waiting;
        BackgroundJobs jobs;
        jobs.start([&](std::stop_token stop) {
            waiting.set_value();
            Gate never;
            never.wait(stop);
            // The gate is never opened, so this line is reached only after the destructor has
            // requested the stop.
            accepted = jobs.start([&](std::stop_token) { late_job_ran = true; });
        });
        waiting.get_future().wait();
    }
    ASSERT_TRUE(accepted.has_value());
    EXPECT_FALSE(*accepted);
    EXPECT_FALSE(late_job_ran);
}

TEST(BackgroundJobs, AJobMayStartAnotherWhileTheOwnerLives) {
    std::promise<void> second_ran;
    BackgroundJobs jobs;
    jobs.start([&](std::stop_token) { jobs.start([&](std::stop_token) { second_ran.set_value(); }); });
    EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BackgroundJobs, CountsOnlyTheJobsThatHaveNotReturned) {
    Gate gate;
    std::promise<void> waiting;
    BackgroundJobs jobs;
    jobs.start([&](std::stop_token stop) {
        waiting.set_value();
        gate.wait(stop);
    });
    waiting.get_future().wait();
    for (int i = 0; i < 3; ++i) jobs.start([](std::stop_token) {});
    gate.open();
    // Jobs end on their own threads, so the count is polled, with a limit that turns a stuck job
    // into a failure.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (jobs.running() != 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(jobs.running(), 0u);
}

}  // namespace
}  // namespace plumo
