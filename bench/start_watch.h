// One start of a program with a window, watched from inside its process but outside its code:
// when its window was mapped and painted first, and the main loop's longest stall from the
// map on (which includes the first frame) and from the first frame on.
#pragma once

#include "main_loop_probe.h"
#include "window_watch.h"

#include <chrono>
#include <functional>
#include <string>

namespace plumo::bench {

// A start is watched for kAfterMap after its window's map, and at least kAfterFrame after
// its first frame.
inline constexpr std::chrono::milliseconds kAfterMap{3000};
inline constexpr std::chrono::milliseconds kAfterFrame{1000};

class StartWatch {
public:
    // `on_done` runs once on the main loop when the watch is over (or a minute after the map
    // when no frame came).
    explicit StartWatch(std::function<void()> on_done);
    ~StartWatch();
    StartWatch(const StartWatch&) = delete;
    StartWatch& operator=(const StartWatch&) = delete;

    // "<mapped at> <painted at> <longest stall from the map, ms> <from the first frame, ms>",
    // the times in monotonic seconds; start_times() reads it back.
    std::string result() const;

private:
    static gboolean on_check(gpointer data);

    std::function<void()> on_done_;
    StallProbe from_map_;
    StallProbe from_frame_;
    FirstWindowWatch window_;
    guint check_ = 0;
};

struct StartTimes {
    double mapped_at = 0, painted_at = 0, stall_from_map_ms = 0, stall_from_frame_ms = 0;
};
// Reads a result() back; false when it is not one.
bool start_times(const std::string& result, StartTimes* times);

}  // namespace plumo::bench
