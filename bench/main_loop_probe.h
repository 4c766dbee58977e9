// Running the GLib main loop in a benchmark, and measuring how late it gets.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace plumo::bench {

// A 5 ms timer at high priority, so that no ordinary source delays it by mere number; how
// much later than due it ran is how long the main loop was busy with something else (one
// dispatch that took that long: a stall the user would see as a frozen window).
class StallProbe {
public:
    StallProbe();
    ~StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // Forgets the longest lateness so far.
    void restart();
    double longest_ms() const { return longest_ms_; }

private:
    static gboolean on_tick(gpointer data);

    guint source_ = 0;
    double last_ = 0;          // monotonic seconds of the previous tick
    double longest_ms_ = 0;
};

// Runs the default main context (blocking in poll, as the program's own main loop does, so
// that the probe sees the program's lateness and not the benchmark's) for `duration`.
void run_main_loop_for(std::chrono::milliseconds duration);
// The same until `condition` holds, checked every `interval`, or `timeout` passes; whether it
// held.
bool run_main_loop_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(20));

}  // namespace plumo::bench
