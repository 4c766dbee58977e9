// How long the window's frames take, phase by phase: the update (tick callbacks), the layout
// (measuring and allocating, where list views bind their rows) and the paint (snapshot and
// render). Keeps the longest frame seen, and counts the frames.
#pragma once

#include <gtk/gtk.h>

namespace plumo::bench {

class FramePhases {
public:
    explicit FramePhases(GtkWidget* widget);
    ~FramePhases();
    FramePhases(const FramePhases&) = delete;
    FramePhases& operator=(const FramePhases&) = delete;

    // Seconds of the longest frame's update, layout and paint.
    const double* longest() const { return longest_; }
    // Frames painted since the start.
    long frames() const { return frames_; }

private:
    static void on_before_paint(GdkFrameClock*, gpointer data);
    static void on_update(GdkFrameClock*, gpointer data);
    static void on_layout(GdkFrameClock*, gpointer data);
    static void on_after_paint(GdkFrameClock*, gpointer data);

    GdkFrameClock* clock_ = nullptr;
    gulong handlers_[4] = {};
    double began_ = 0, updated_ = 0, laid_out_ = 0;
    double longest_[3] = {};
    long frames_ = 0;
};

}  // namespace plumo::bench
