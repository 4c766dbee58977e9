// The downloads just added: their rows reach the list a few per frame, in order, and their
// tasks start a few per turn of the main loop. The list builds a row for every item near
// what it shows, so a thousand rows announced at once would build and lay out all of those
// in one frame; and a thousand threads started in one go hold up the turn that starts them.
//
// Threads: main loop only.
#pragma once

#include "model/download_list.h"

#include <gtk/gtk.h>

#include <deque>
#include <memory>
#include <optional>

namespace plumo {

class DownloadThread;
class MainWindow;

class AddQueue {
public:
    explicit AddQueue(MainWindow& win) : win_(win) {}
    // Announces the rows still held back (the tasks that have not started stay so).
    ~AddQueue();
    AddQueue(const AddQueue&) = delete;
    AddQueue& operator=(const AddQueue&) = delete;

    // Holds back the announcement of the rows added from now on: they come a few per frame
    // (all at once while the list is not on screen, which builds no rows).
    void hold_rows();
    // `task` is listed already: it starts soon, after those queued before it.
    void start_soon(std::shared_ptr<DownloadThread> task);
    // Some rows are still held back.
    bool holds_rows() const { return rows_held_.has_value(); }

private:
    static gboolean on_frame(GtkWidget* list, GdkFrameClock*, gpointer data);
    // Announces the next rows; false once none are held back any more.
    bool show_rows(std::size_t at_most);
    void schedule_turn();
    void run_turn();

    MainWindow& win_;
    std::optional<DownloadList::Batch> rows_held_;
    GtkWidget* paced_list_ = nullptr;     // the list whose frames pace the rows
    guint frame_callback_ = 0;
    std::deque<std::shared_ptr<DownloadThread>> waiting_;
    bool scheduled_ = false;
};

}  // namespace plumo
