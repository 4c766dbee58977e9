#include "window/add_queue.h"

#include "download/thread.h"
#include "window/main_window.h"
#include "window/window_operations.h"

#include <chrono>
#include <limits>

namespace plumo {

namespace {

// How long one turn of the main loop may spend starting tasks, and the pause between turns.
constexpr std::chrono::milliseconds kTurnBudget{8};
constexpr unsigned kTurnGap = 1;   // ms
// How many new rows one frame builds and lays out at most.
constexpr std::size_t kRowsPerFrame = 8;

}  // namespace

AddQueue::~AddQueue() {
    if (frame_callback_ != 0) gtk_widget_remove_tick_callback(paced_list_, frame_callback_);
}

void AddQueue::hold_rows() {
    if (!rows_held_) rows_held_.emplace(win_.downloads());
    if (frame_callback_ != 0) return;
    GtkWidget* list = GTK_WIDGET(win_.content().download_list);
    if (list && gtk_widget_get_mapped(list)) {
        paced_list_ = list;
        frame_callback_ = gtk_widget_add_tick_callback(list, &AddQueue::on_frame, this, [](gpointer data) {
            static_cast<AddQueue*>(data)->frame_callback_ = 0;
        });
    } else {
        schedule_turn();
    }
}

gboolean AddQueue::on_frame(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<AddQueue*>(data);
    return self->show_rows(kRowsPerFrame) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool AddQueue::show_rows(std::size_t at_most) {
    if (!rows_held_) return false;
    if (win_.downloads().announce_pending(at_most) > 0) return true;
    rows_held_.reset();
    check_all_status(win_);
    return false;
}

void AddQueue::start_soon(std::shared_ptr<DownloadThread> task) {
    waiting_.push_back(std::move(task));
    schedule_turn();
}

void AddQueue::schedule_turn() {
    if (scheduled_) return;
    scheduled_ = true;
    // A moment later rather than at once: a frame that is due comes first, and the turns
    // still come while the loop has other work of its own (an idle one would wait for all
    // of it).
    win_.ref().post_after(kTurnGap, [](MainWindow& win) { win.add_queue()->run_turn(); });
}

void AddQueue::run_turn() {
    scheduled_ = false;
    // The exit has begun: what has not started stays as it is (a restored download keeps its
    // record for the next start).
    if (win_.terminating()) waiting_.clear();
    // Not paced by frames: the list is not on screen.
    if (frame_callback_ == 0) show_rows(std::numeric_limits<std::size_t>::max());
    const auto turn_ends = std::chrono::steady_clock::now() + kTurnBudget;
    while (!waiting_.empty() && std::chrono::steady_clock::now() < turn_ends) {
        std::shared_ptr<DownloadThread> task = std::move(waiting_.front());
        waiting_.pop_front();
        // Stopped (and so off the list) before its turn came: it never runs.
        if (win_.downloads().state_of(task.get())) task->start();
    }
    if (!waiting_.empty()) schedule_turn();
}

}  // namespace plumo
