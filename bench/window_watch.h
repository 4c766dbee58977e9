// When the program's window reached the screen, watched from outside the program: the first
// application window among GTK's toplevels, the moment it is mapped and the end of its first
// painted frame.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace plumo::bench {

class FirstWindowWatch {
public:
    // `on_mapped` and `on_painted` run on the main loop once the window is mapped and once
    // its first frame has been painted.
    FirstWindowWatch(std::function<void()> on_mapped, std::function<void()> on_painted);
    ~FirstWindowWatch();
    FirstWindowWatch(const FirstWindowWatch&) = delete;
    FirstWindowWatch& operator=(const FirstWindowWatch&) = delete;

    // Monotonic seconds (see monotonic_seconds()); 0 until it happened.
    double mapped_at() const { return mapped_at_; }
    double painted_at() const { return painted_at_; }

private:
    static void on_toplevels_changed(GListModel* toplevels, guint position, guint removed, guint added,
                                     gpointer data);
    static void on_map(GtkWidget* window, gpointer data);
    static void on_after_paint(GdkFrameClock* clock, gpointer data);

    std::function<void()> on_mapped_;
    std::function<void()> on_painted_;
    gulong toplevels_handler_ = 0;
    GtkWidget* window_ = nullptr;
    GdkFrameClock* clock_ = nullptr;
    gulong paint_handler_ = 0;
    double mapped_at_ = 0;
    double painted_at_ = 0;
};

}  // namespace plumo::bench
