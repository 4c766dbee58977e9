// Lets one thread sleep until another says something happened, or a time has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace plumo {

class WakeSignal {
public:
    void notify() {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }

    // Returns once notify() was called after this call began, `longest` passed, or `stop` was
    // requested; true in the first case.
    bool wait_for(std::stop_token stop, std::chrono::milliseconds longest) {
        return wait_after(std::move(stop), generation(), longest);
    }

    // How many times notify() was called so far; for wait_after.
    std::uint64_t generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    // The same as wait_for, counting the notify() calls since generation() was `seen`: one
    // that came while the caller was busy ends the wait at once.
    bool wait_after(std::stop_token stop, std::uint64_t seen, std::chrono::milliseconds longest) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, stop, longest, [&] { return generation_ != seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t generation_ = 0;
};

}  // namespace plumo
