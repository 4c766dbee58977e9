/*
 * Reorders the main window's downloads, either several at once by a step or to an end, or one
 * beside a neighbour. Both ways note every place first, change the list, then compare the places
 * to save the records that differ and have the engine's queue follow. Complete or cancelled
 * downloads are not moved themselves, but others can displace them. The last step runs even when
 * nothing moved, so `done` is still handed on.
 */
#include "window/queue_order.h"

#include "download/engine_queue.h"
#include "download/thread.h"
#include "window/main_window.h"

#include <algorithm>
#include <functional>
#include <map>

namespace plumo {

namespace {

bool movable(const DownloadThread& task) { return !task.is_complete.load() && !task.cancelled.load(); }

using Places = std::map<const DownloadTask*, std::size_t>;

// The pointers serve only as keys and are not followed through this map.
Places places_in(const DownloadList& list) {
    Places places;
    for (const auto& task : list.snapshot()) places[task.get()] = list.index_of(task.get());
    return places;
}

// The records of every download whose place changed since `before`, and the engine's queue.
void follow_moves(MainWindow& win, const Places& before, std::function<void(MainWindow&)> done) {
    DownloadList& list = win.downloads();
    for (const auto& entry : list.snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (!task) continue;
        const auto was = before.find(task.get());
        if (was == before.end() || was->second != list.index_of(task.get())) task->save_state();
    }
    // The window is held by reference and looked up again, since it may have gone by the time this
    // runs; `done` is then dropped.
    keep_engine_queue_in_order(win.download_context(), QueueLook::at_once, [window = win.ref(), done = std::move(done)] {
        if (MainWindow* win = window.get(); win && done) done(*win);
    });
}

}  // namespace

void move_in_queue(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks, QueueMove move,
                   std::function<void(MainWindow&)> done) {
    DownloadList& list = win.downloads();
    // Comes first, because the cases below use positions in `tasks` as places in the list.
    std::erase_if(tasks, [](const auto& task) { return !movable(*task); });
    Places before = places_in(list);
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
            // With A B C D and B, C moving, B goes to 0 and C to 1: B C A D.
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                const std::size_t at = list.index_of(tasks[i].get());
                // One that stands at the top already, or right below another moving one, stays.
                if (at > i) list.move_to(tasks[i].get(), at - 1);
            }
            break;
        case QueueMove::down:
            // The last goes first to make room. With B, C of A B C D, C passes 2 + 1 < 4 and B 1 +
            // 2 < 4, giving A D B C; C, D would both stay.
            for (std::size_t i = tasks.size(); i-- > 0;) {
                const std::size_t at = list.index_of(tasks[i].get());
                if (at + (tasks.size() - i) < count) list.move_to(tasks[i].get(), at + 1);
            }
            break;
    }

    follow_moves(win, before, std::move(done));
}

void move_in_queue_beside(MainWindow& win, std::shared_ptr<DownloadThread> task, const DownloadThread& neighbour,
                          bool after, std::function<void(MainWindow&)> done) {
    DownloadList& list = win.downloads();
    const Places before = places_in(list);
    const std::size_t from = list.index_of(task.get());
    const std::size_t next_to = list.index_of(&neighbour);
    if (movable(*task) && task.get() != &neighbour && from < list.size() && next_to < list.size()) {
        // Taken out first, the downloads behind it move up one.
        std::size_t to = after ? next_to + 1 : next_to;
        // In A B C D, A after C starts with 3 and goes to 2: B C A D. D before B stays at 1: A D B
        // C.
        if (from < next_to) --to;
        list.move_to(task.get(), to);
    }
    follow_moves(win, before, std::move(done));
}

}  // namespace plumo
