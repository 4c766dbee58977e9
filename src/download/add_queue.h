// The downloads added in one turn of the main loop: their rows reach the list together once
// the turn is over, as one insertion, and their tasks start a few per turn, in the order they
// were added. A thousand added at once thus never hold the main loop up, nor do a thousand
// threads start in one go.
//
// Threads: main loop only.
#pragma once

#include "model/download_list.h"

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
    ~AddQueue() = default;
    AddQueue(const AddQueue&) = delete;
    AddQueue& operator=(const AddQueue&) = delete;

    // Holds back the announcement of the rows added from now on until the turn is over.
    void hold_rows();
    // `task` is listed already: it starts soon, after those queued before it.
    void start_soon(std::shared_ptr<DownloadThread> task);

private:
    void schedule();
    void run_turn();

    MainWindow& win_;
    std::optional<DownloadList::Batch> rows_held_;
    std::deque<std::shared_ptr<DownloadThread>> waiting_;
    bool scheduled_ = false;
};

}  // namespace plumo
