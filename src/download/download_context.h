// What the download engine works with, handed to it by the window that shows it: the
// settings it reads, the engine link, the list of downloads, the record writer, the engine
// session and supervisor, the flags it shares with the window, and the window's events
// (download/download_events.h). Tasks, the watcher, the limit and the scheduler loop take
// this and nothing else of the window.
//
// Threads: the parts are set once, before any task or worker starts, and live as long as the
// owner's alive token. Each part keeps the thread rule it states where it is declared; the
// flags are atomic. post() and post_after() may be called from any thread; what they run
// runs on the main loop, and only while the owner lives.
#pragma once

#include "app_config.h"
#include "download/completion_modes.h"
#include "download/download_events.h"
#include "download/engine_link.h"
#include "gobject_ptr.h"
#include "model/download_list.h"
#include "record_names.h"
#include "record_writer.h"
#include "wake_signal.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plumo {

class EngineSession;
class EngineSupervisor;

struct DownloadContext {
    AppConfig& appconf;
    const std::filesystem::path& appdir;   // the configuration directory
    const std::string& ffmpegexec;
    EngineLink& engine;
    // The tasks in order of creation with their rows' states.
    DownloadList& downloads;
    std::unique_ptr<RecordWriter>& record_writer;
    // Which task holds which video record.
    RecordNames& record_names;
    std::unique_ptr<EngineSession>& engine_session;
    std::unique_ptr<EngineSupervisor>& engine_supervisor;
    EngineWatcherState& engine_watcher;
    CompletionModes& completion;

    // The window is ending: the tasks' loops and the workers stop.
    std::atomic<bool>& terminating;
    // The schedule allows downloading now (download/scheduler.h).
    std::atomic<bool>& scheduler_currently_downloading;
    // Every task is paused (or settled): the header offers "Resume All".
    std::atomic<bool>& all_paused;
    // The restored downloads are still being read or made. Main loop only.
    bool& restore_under_way;
    // Said on the main loop once a tick's changes are applied.
    WakeSignal& session_tick_applied;

    DownloadEvents& events;
    // Expires when the owner goes.
    std::weak_ptr<void> alive;
    std::thread::id main_thread_id;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_id; }
    // A copy of the tasks in `downloads`, for any thread.
    std::vector<std::shared_ptr<DownloadTask>> downloads_snapshot() const { return downloads.snapshot(); }

    // Runs `callable()` on the main loop, after what was posted before it, while the owner lives.
    template <typename Callable>
    void post(Callable callable) const {
        post_to_main_loop([alive = alive, callable = std::move(callable)]() mutable {
            if (!alive.expired()) callable();
        });
    }
    // Runs `callable()` on the main loop once, `milliseconds` from now, while the owner lives.
    template <typename Callable>
    guint post_after(unsigned milliseconds, Callable callable) const {
        return run_after(milliseconds, [alive = alive, callable = std::move(callable)]() mutable {
            if (!alive.expired()) callable();
        });
    }
};

}  // namespace plumo
