// Work that runs off the main thread for an owner that must not go before it: each job runs on
// a thread of its own that this object owns. Destroying it asks every running job to stop
// (through the job's stop token) and waits until each has returned, so a job may read what the
// owner declared before this object. A job must return soon after its stop is requested:
// within its network time-outs, or at once when it waits on the token.
//
// Threads: start() from any thread, a job's own included; the destructor from the owner's.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace plumo {

class BackgroundJobs {
public:
    BackgroundJobs() = default;
    ~BackgroundJobs();
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Runs `job(stop_token)` on a new thread. Once the destruction has begun, the job is
    // dropped without running; returns whether it was started.
    template <typename Job>
    bool start(Job job) {
        std::lock_guard lock(mutex_);
        join_finished();
        if (ending_) return false;
        auto& entry = *jobs_.emplace_back(std::make_unique<Entry>());
        entry.thread = std::jthread([&entry, job = std::move(job)](std::stop_token stop) mutable {
            job(std::move(stop));
            entry.finished = true;
        });
        return true;
    }

    // Jobs started and not yet returned.
    std::size_t running() const;

private:
    struct Entry {
        std::atomic<bool> finished{false};
        std::jthread thread;
    };
    // With mutex_ held: forgets the jobs that have returned.
    void join_finished();

    mutable std::mutex mutex_;
    bool ending_ = false;
    std::list<std::unique_ptr<Entry>> jobs_;
};

}  // namespace plumo
