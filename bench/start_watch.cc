/*
 * Times one window start. The window watch reports the map and the first frame; both restart a
 * stall probe, and the map also starts a repeating check that decides when the watch is over and
 * calls on_done. The outcome travels as one line of text that start_times() parses.
 */
#include "start_watch.h"

#include "bench_support.h"

#include <cstdio>

namespace plumo::bench {

namespace {

constexpr double kFirstFrameLimit = 60;   // seconds after the map
constexpr guint kCheckIntervalMs = 50;

}  // namespace

StartWatch::StartWatch(std::function<void()> on_done)
    : on_done_(std::move(on_done)),
      window_(
          [this] {
              // The probes are declared before window_, so they are already built when its
              // callbacks restart them.
              from_map_.restart();
              check_ = g_timeout_add_full(G_PRIORITY_HIGH, kCheckIntervalMs, &StartWatch::on_check, this, nullptr);
          },
          [this] { from_frame_.restart(); }) {}

StartWatch::~StartWatch() {
    if (check_) g_source_remove(check_);
}

gboolean StartWatch::on_check(gpointer data) {
    auto* self = static_cast<StartWatch*>(data);
    const double now = monotonic_seconds();
    const double since_map = now - self->window_.mapped_at();
    const bool painted = self->window_.painted_at() != 0;
    // Both waits must be over: a first frame 0.2 s after the map ends the watch at 3 s, one at 2.5
    // s ends it at 3.5 s.
    const bool done = painted ? since_map >= kAfterMap.count() / 1000.0 &&
                                    now - self->window_.painted_at() >= kAfterFrame.count() / 1000.0
                              : since_map >= kFirstFrameLimit;
    if (!done) return G_SOURCE_CONTINUE;
    // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the destructor
    // from removing it again.
    self->check_ = 0;
    if (self->on_done_) self->on_done_();
    return G_SOURCE_REMOVE;
}

std::string StartWatch::result() const {
    char text[160];
    std::snprintf(text, sizeof text, "%.6f %.6f %.3f %.3f", window_.mapped_at(), window_.painted_at(),
                  from_map_.longest_ms(), from_frame_.longest_ms());
    return text;
}

bool start_times(const std::string& result, StartTimes* times) {
    // A painted_at of 0 is accepted, as a start without a frame yields it; on false, *times may be
    // partly overwritten.
    return std::sscanf(result.c_str(), "%lf %lf %lf %lf", &times->mapped_at, &times->painted_at,
                       &times->stall_from_map_ms, &times->stall_from_frame_ms) == 4 &&
           times->mapped_at > 0;
}

}  // namespace plumo::bench
