/*
 * Measures main loop stalls with a repeating timer that compares the time between its ticks with
 * its interval, and runs a GLib main loop until a condition holds or a deadline passes. The
 * waiting function polls the condition from one timer and quits from another; the fixed-length run
 * is the same wait with a condition that stays false.
 */
#include "main_loop_probe.h"

#include "bench_support.h"

namespace plumo::bench {

namespace {

constexpr guint kProbeIntervalMs = 5;

}  // namespace

StallProbe::StallProbe() {
    // Sets last_ before the first tick, which would otherwise measure from zero.
    restart();
    source_ = g_timeout_add_full(G_PRIORITY_HIGH, kProbeIntervalMs, &StallProbe::on_tick, this, nullptr);
}

StallProbe::~StallProbe() { g_source_remove(source_); }

void StallProbe::restart() {
    longest_ms_ = 0;
    last_ = monotonic_seconds();
}

gboolean StallProbe::on_tick(gpointer data) {
    auto* self = static_cast<StallProbe*>(data);
    const double now = monotonic_seconds();
    // A tick 25 ms after the previous one is 20 ms late.
    const double late_ms = (now - self->last_) * 1000.0 - kProbeIntervalMs;
    if (late_ms > self->longest_ms_) self->longest_ms_ = late_ms;
    self->last_ = now;
    return G_SOURCE_CONTINUE;
}

bool run_main_loop_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds interval) {
    if (condition()) return true;
    struct Waiting {
        const std::function<bool()>& condition;
        GMainLoop* loop;
        bool held = false;
    } waiting{condition, g_main_loop_new(nullptr, FALSE)};
    const guint check = g_timeout_add(static_cast<guint>(interval.count()), +[](gpointer data) -> gboolean {
        auto* state = static_cast<Waiting*>(data);
        if (!state->condition()) return G_SOURCE_CONTINUE;
        state->held = true;
        g_main_loop_quit(state->loop);
        // Both timers stay attached after quitting the loop, so the g_source_remove calls below
        // still find their ids.
        return G_SOURCE_CONTINUE;
    }, &waiting);
    const guint deadline = g_timeout_add(static_cast<guint>(timeout.count()), +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_CONTINUE;
    }, waiting.loop);
    g_main_loop_run(waiting.loop);
    g_source_remove(check);
    g_source_remove(deadline);
    g_main_loop_unref(waiting.loop);
    // The condition may have come true between the last check and the deadline, so it is asked
    // once more.
    return waiting.held || condition();
}

void run_main_loop_for(std::chrono::milliseconds duration) {
    run_main_loop_until([] { return false; }, duration, duration);
}

}  // namespace plumo::bench
