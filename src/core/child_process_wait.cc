// The waits of both forms of ChildProcess, on their wait_for_change.
#include "child_process.h"

namespace plumo {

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
