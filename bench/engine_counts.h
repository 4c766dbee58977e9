// The engine's own counts of its downloads, asked from a thread of the benchmark's own (so
// that no request of ours runs on the main loop being measured) until it is stopped.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace plumo::bench {

class EngineCounts {
public:
    EngineCounts(const std::string& port, const std::string& secret);
    ~EngineCounts();
    EngineCounts(const EngineCounts&) = delete;
    EngineCounts& operator=(const EngineCounts&) = delete;

    // Ends the asking (before a measurement, so that its requests are not counted).
    void stop();

    int active() const { return active_; }
    int waiting() const { return waiting_; }   // paused ones included
    int stopped_total() const { return stopped_total_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> active_{0};
    std::atomic<int> waiting_{0};
    std::atomic<int> stopped_total_{0};
    std::thread asker_;
};

}  // namespace plumo::bench
