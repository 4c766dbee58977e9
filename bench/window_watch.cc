/*
 * Times a window's arrival through a chain of GTK signals. The toplevel list yields the first
 * GtkApplicationWindow, that window's "map" gives the mapped time and the frame clock, and the
 * clock's "after-paint" gives the painted time. Each step connects the next, so the object has to
 * exist before the program makes its window.
 */
#include "window_watch.h"

#include "bench_support.h"

namespace plumo::bench {

FirstWindowWatch::FirstWindowWatch(std::function<void()> on_mapped, std::function<void()> on_painted)
    : on_mapped_(std::move(on_mapped)), on_painted_(std::move(on_painted)) {
    toplevels_handler_ = g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                                          G_CALLBACK(&FirstWindowWatch::on_toplevels_changed), this);
}

// GTK may have destroyed the window or its clock by now. The weak pointers are then null and these
// branches skip them.
FirstWindowWatch::~FirstWindowWatch() {
    if (toplevels_handler_) g_signal_handler_disconnect(gtk_window_get_toplevels(), toplevels_handler_);
    if (clock_) {
        if (paint_handler_) g_signal_handler_disconnect(clock_, paint_handler_);
        g_object_remove_weak_pointer(G_OBJECT(clock_), reinterpret_cast<gpointer*>(&clock_));
    }
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
}

void FirstWindowWatch::on_toplevels_changed(GListModel* toplevels, guint position, guint, guint added,
                                            gpointer data) {
    auto* self = static_cast<FirstWindowWatch*>(data);
    // Only the added range is looked at: position 2 with 1 added checks index 2, and a plain
    // removal checks nothing.
    for (guint i = position; i < position + added && !self->window_; ++i) {
        auto* widget = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        if (GTK_IS_APPLICATION_WINDOW(widget)) {
            self->window_ = widget;
            g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&self->window_));
            g_signal_connect(widget, "map", G_CALLBACK(&FirstWindowWatch::on_map), self);
        }
        // The list handed out a reference of its own; dropping it keeps the watch from prolonging
        // the window's life.
        g_object_unref(widget);
    }
    if (self->window_) {
        g_signal_handler_disconnect(toplevels, self->toplevels_handler_);
        self->toplevels_handler_ = 0;
    }
}

void FirstWindowWatch::on_map(GtkWidget* window, gpointer data) {
    auto* self = static_cast<FirstWindowWatch*>(data);
    // A window hidden and shown again emits "map" again; the first time stands.
    if (self->mapped_at_ != 0) return;
    self->mapped_at_ = monotonic_seconds();
    self->clock_ = gtk_widget_get_frame_clock(window);
    if (self->clock_) {
        g_object_add_weak_pointer(G_OBJECT(self->clock_), reinterpret_cast<gpointer*>(&self->clock_));
        self->paint_handler_ =
            g_signal_connect(self->clock_, "after-paint", G_CALLBACK(&FirstWindowWatch::on_after_paint), self);
    }
    if (self->on_mapped_) self->on_mapped_();
}

void FirstWindowWatch::on_after_paint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<FirstWindowWatch*>(data);
    self->painted_at_ = monotonic_seconds();
    // Later frames paint too, so the handler goes after the first.
    g_signal_handler_disconnect(clock, self->paint_handler_);
    self->paint_handler_ = 0;
    if (self->on_painted_) self->on_painted_();
}

}  // namespace plumo::bench
