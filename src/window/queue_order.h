// The queue's order: which downloads the simultaneous limit starts first. That is the order of
// the window's downloads (oldest first), which the records keep as their index, so a restart
// brings the queue back as it was; the engine's own queue of waiting downloads follows each
// move (download/engine_queue.h). Main loop only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

enum class QueueMove { top, up, down, bottom };

// Moves `tasks` (keeping their order among themselves); finished downloads stay where they
// are. `done` runs on the main loop once the engine has been told (may be empty).
void move_in_queue(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks, QueueMove move,
                   std::function<void(MainWindow&)> done = {});

// Moves `task` to stand right before `neighbour` in the queue, or right after it; as
// move_in_queue otherwise (a finished download stays, `done` once the engine was told).
void move_in_queue_beside(MainWindow& win, std::shared_ptr<DownloadThread> task, const DownloadThread& neighbour,
                          bool after, std::function<void(MainWindow&)> done = {});

}  // namespace plumo
