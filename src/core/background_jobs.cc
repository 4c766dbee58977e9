#include "background_jobs.h"

#include <algorithm>

namespace plumo {

BackgroundJobs::~BackgroundJobs() {
    std::list<std::unique_ptr<Entry>> jobs;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        jobs.swap(jobs_);
    }
    // Every job hears the request before the first join, so they end side by side; the lock is
    // not held, so a job that starts another meanwhile is told no instead of waiting.
    for (auto& entry : jobs) entry->thread.request_stop();
    for (auto& entry : jobs) {
        if (entry->thread.joinable()) entry->thread.join();
    }
}

std::size_t BackgroundJobs::running() const {
    std::lock_guard lock(mutex_);
    return std::count_if(jobs_.begin(), jobs_.end(), [](const auto& entry) { return !entry->finished; });
}

void BackgroundJobs::join_finished() {
    // A job sets its flag as its last step, after any start() of its own, so the join only
    // waits for the thread's exit and never for the thread calling here.
    for (auto entry = jobs_.begin(); entry != jobs_.end();) {
        if ((*entry)->finished) {
            (*entry)->thread.join();
            entry = jobs_.erase(entry);
        } else {
            ++entry;
        }
    }
}

}  // namespace plumo
