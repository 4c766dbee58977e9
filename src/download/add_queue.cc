#include "download/add_queue.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "main_window.h"
#include "window/window_operations.h"

#include <chrono>

namespace plumo {

namespace {

// How long one turn of the main loop may spend starting tasks.
constexpr std::chrono::milliseconds kTurnBudget{8};

}  // namespace

void AddQueue::hold_rows() {
    if (!rows_held_) rows_held_.emplace(win_.downloads);
    schedule();
}

void AddQueue::start_soon(std::shared_ptr<DownloadThread> task) {
    waiting_.push_back(std::move(task));
    schedule();
}

void AddQueue::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // Below the toolkit's layout and drawing, so that a frame is never held back.
    post_to_main_loop([window = win_.ref()] {
        if (MainWindow* win = window.get()) win->add_queue->run_turn();
    }, G_PRIORITY_DEFAULT_IDLE);
}

void AddQueue::run_turn() {
    scheduled_ = false;
    // The rows first, so that a task's first changes find its row listed.
    const bool rows_shown = rows_held_.has_value();
    rows_held_.reset();
    const auto turn_ends = std::chrono::steady_clock::now() + kTurnBudget;
    while (!waiting_.empty() && std::chrono::steady_clock::now() < turn_ends) {
        std::shared_ptr<DownloadThread> task = std::move(waiting_.front());
        waiting_.pop_front();
        // Stopped (and so off the list) before its turn came: it never runs.
        if (win_.downloads.state_of(task.get())) task->start();
    }
    if (!waiting_.empty()) schedule();
    if (rows_shown) check_all_status(win_);
}

}  // namespace plumo
