#include "window/queue_order.h"

#include "download/thread.h"
#include "log.h"
#include "window/main_window.h"

#include <algorithm>
#include <functional>
#include <map>

namespace plumo {

namespace {

bool movable(const DownloadThread& task) { return !task.is_complete.load() && !task.cancelled.load(); }

// In the engine's queue of waiting downloads: paused ones and those waiting for a place.
bool engine_waiting(const DownloadThread& task) {
    auto download = task.engine_download();
    return task.mode == "regular" && download && !download->gid().empty() &&
           (download->status() == "waiting" || download->status() == "paused");
}

struct EngineMove {
    std::shared_ptr<DownloadThread> task;
    std::string gid;
    long long position;   // among the waiting downloads
};

}  // namespace

void move_in_queue(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks, QueueMove move,
                   std::function<void(MainWindow&)> done) {
    DownloadList& list = win.downloads();
    std::erase_if(tasks, [](const auto& task) { return !movable(*task); });
    std::map<const DownloadTask*, std::size_t> before;
    for (const auto& task : list.snapshot()) before[task.get()] = list.index_of(task.get());
    // Their order among themselves stays: each goes in turn from the side it moves to.
    std::sort(tasks.begin(), tasks.end(),
              [&](const auto& a, const auto& b) { return before[a.get()] < before[b.get()]; });
    const std::size_t count = list.size();
    switch (move) {
        case QueueMove::top:
            for (std::size_t i = 0; i < tasks.size(); ++i) list.move_to(tasks[i].get(), i);
            break;
        case QueueMove::bottom:
            for (const auto& task : tasks) list.move_to(task.get(), count);
            break;
        case QueueMove::up:
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                const std::size_t at = list.index_of(tasks[i].get());
                // One that stands at the top already, or right below another moving one, stays.
                if (at > i) list.move_to(tasks[i].get(), at - 1);
            }
            break;
        case QueueMove::down:
            for (std::size_t i = tasks.size(); i-- > 0;) {
                const std::size_t at = list.index_of(tasks[i].get());
                if (at + (tasks.size() - i) < count) list.move_to(tasks[i].get(), at + 1);
            }
            break;
    }

    // The records of every download whose place changed, and the engine's queue.
    std::vector<EngineMove> engine_moves;
    long long waiting_before = 0;
    for (const auto& entry : list.snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (!task) continue;
        const bool waiting = engine_waiting(*task);
        const bool moved = std::find(tasks.begin(), tasks.end(), task) != tasks.end();
        if (moved && waiting) engine_moves.push_back({task, task->engine_download()->gid(), waiting_before});
        if (waiting) ++waiting_before;
        if (before[task.get()] != list.index_of(task.get())) task->save_state();
    }
    win.ref().run_in_background(
        [moves = std::move(engine_moves)] {
            for (const EngineMove& each : moves) {
                try {
                    each.task->api->call("aria2.changePosition", Json::array({each.gid, each.position, "POS_SET"}));
                } catch (const std::exception& error) {
                    log_line(std::string("Couldn't move a download in the engine's queue: ") + error.what());
                }
            }
        },
        [done = std::move(done)](MainWindow& win) {
            if (done) done(win);
        });
}

}  // namespace plumo
