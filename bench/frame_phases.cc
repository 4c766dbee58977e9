/*
 * Timestamps the signals of a widget's GdkFrameClock to split a frame into phases. One handler
 * resets three shared marks as the frame begins, two move the later marks forward, and the last
 * turns them into durations and keeps those of the longest frame.
 */
#include "frame_phases.h"

#include "bench_support.h"

namespace plumo::bench {

FramePhases::FramePhases(GtkWidget* widget) {
    clock_ = gtk_widget_get_frame_clock(widget);
    // An unrealized widget has no frame clock; nothing is recorded then and frames() stays 0.
    if (!clock_) return;
    g_object_ref(clock_);
    // Connected after the toolkit's own handlers: each one marks the end of its phase.
    handlers_[0] = g_signal_connect(clock_, "before-paint", G_CALLBACK(on_before_paint), this);
    handlers_[1] = g_signal_connect_after(clock_, "update", G_CALLBACK(on_update), this);
    handlers_[2] = g_signal_connect_after(clock_, "layout", G_CALLBACK(on_layout), this);
    handlers_[3] = g_signal_connect(clock_, "after-paint", G_CALLBACK(on_after_paint), this);
}

FramePhases::~FramePhases() {
    if (!clock_) return;
    for (gulong handler : handlers_) g_signal_handler_disconnect(clock_, handler);
    g_object_unref(clock_);
}

void FramePhases::on_before_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<FramePhases*>(data);
    // Equal marks make a phase whose signal does not come count as zero, not reach back into the
    // previous frame.
    self->began_ = self->updated_ = self->laid_out_ = monotonic_seconds();
}

void FramePhases::on_update(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<FramePhases*>(data);
    self->updated_ = self->laid_out_ = monotonic_seconds();
}

void FramePhases::on_layout(GdkFrameClock*, gpointer data) { static_cast<FramePhases*>(data)->laid_out_ = monotonic_seconds(); }

void FramePhases::on_after_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<FramePhases*>(data);
    const double now = monotonic_seconds();
    ++self->frames_;
    const double phases[3] = {self->updated_ - self->began_, self->laid_out_ - self->updated_, now - self->laid_out_};
    // Whole frames are compared: 2 + 3 + 4 ms replaces a stored 1 + 6 + 1, although that layout
    // was longer.
    if (phases[0] + phases[1] + phases[2] > self->longest_[0] + self->longest_[1] + self->longest_[2]) {
        for (int i = 0; i < 3; ++i) self->longest_[i] = phases[i];
    }
}

}  // namespace plumo::bench
