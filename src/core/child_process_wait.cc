// What both forms of ChildProcess share: whether it runs, and the waits, on their
// try_reap_locked and wait_for_change.
#include "child_process.h"

#include <mutex>

namespace plumo {

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    return !try_reap_locked();
}

bool ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!running()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        wait_for_change(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                        std::chrono::milliseconds(1));
    }
}

void ChildProcess::wait() {
    while (running()) wait_for_change(std::chrono::seconds(1));
}

}  // namespace plumo
