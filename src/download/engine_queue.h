// The engine's queue of waiting downloads kept in the order of the window's downloads (the
// user's order, which the simultaneous limit follows and the records keep as their index).
// The engine runs the downloads a place frees up for in its queue's order, and another
// client lists them so; but the order in which downloads reach the engine is that of their
// tasks' threads (a restore starts many at once), and the engine puts a running download it
// is told to pause at the front of its queue.
//
// Threads: any. The engine is asked on the engine session's worker.
#pragma once

#include <functional>

namespace plumo {

struct DownloadContext;

// When the moves are made: once no download of the window's is on its way into the queue
// any more, or at the first look whatever is still on its way (the user's own move, which
// the engine is to show at once).
enum class QueueLook { when_settled, at_once };

// Reads the engine's waiting queue and moves the window's downloads in it into the window's
// order (aria2.changePosition); another client's downloads keep their places. While a task
// is still on its way to the engine or a pause asked of it is not carried out yet, it looks
// again a moment later, for a while, unless a later call has taken over the looking; at the
// last look it moves what it finds. `done` runs on the main loop after the last look (may be
// empty).
void keep_engine_queue_in_order(DownloadContext& context, QueueLook when = QueueLook::when_settled,
                                std::function<void()> done = {});

}  // namespace plumo
