#include "app/restore_downloads.h"

#include "download/engine_queue.h"
#include "log.h"
#include "platform/memory_release.h"
#include "state_file.h"
#include "state_takeover.h"
#include "torrent_metadata.h"
#include "window/actionrow.h"
#include "window/main_window.h"
#include "window/window_operations.h"

#include <chrono>
#include <filesystem>

namespace plumo {

namespace {

// How long one turn of the main loop may spend making restored rows and tasks.
constexpr std::chrono::milliseconds kTurnBudget{8};
// From this many records on, the allocator is asked to give its free memory back once their
// tasks have had time to start (their records settle within a few seconds).
constexpr std::size_t kManyRestored = 200;
constexpr std::chrono::seconds kFreeMemoryReleaseDelay{10};

struct PendingRestore {
    std::vector<RestoredState> states;
    std::size_t next = 0;
};

void restore_one(MainWindow& win, RestoredState& state) {
    DownloadRequest request;
    request.downloadname = std::move(state.record.filename);
    request.mode = std::move(state.record.type);
    request.video_options = std::move(state.record.video_options);
    request.paused = state.record.paused;
    request.dir = std::move(state.record.dir);
    request.checksum = std::move(state.record.checksum);
    request.selected_files = std::move(state.record.selected_files);
    request.restored_state_file = state.file;
    request.torrent_metadata = std::move(state.torrent_metadata);
    request.limits = state.record.limits;
    on_download_clicked(win, state.record.url, std::move(request));
}

void restore_some(MainWindow& win, std::shared_ptr<PendingRestore> pending);

// Below the toolkit's layout and drawing, so that the window's frames come first.
void restore_later(MainWindow& win, std::shared_ptr<PendingRestore> pending) {
    post_to_main_loop([window = win.ref(), pending = std::move(pending)] {
        if (MainWindow* win = window.get()) restore_some(*win, pending);
    }, G_PRIORITY_DEFAULT_IDLE);
}

void restore_some(MainWindow& win, std::shared_ptr<PendingRestore> pending) {
    if (win.terminating()) {
        win.restore_under_way() = false;
        return;
    }
    const auto turn_ends = std::chrono::steady_clock::now() + kTurnBudget;
    {
        // The rows of one turn reach the list as one insertion.
        DownloadList::Batch batch(win.downloads());
        while (pending->next < pending->states.size() && std::chrono::steady_clock::now() < turn_ends) {
            restore_one(win, pending->states[pending->next++]);
        }
    }
    if (pending->next < pending->states.size()) {
        restore_later(win, std::move(pending));
        return;
    }
    win.restore_under_way() = false;
    check_all_status(win);
    // The tasks reach the engine in the order their threads get there: once they have, the
    // engine's queue is put back in the order the records kept.
    keep_engine_queue_in_order(win.download_context());
    // Reading the records and starting their tasks left the allocator holding far more free
    // memory than the window needs from now on (about half of it with thousands of records).
    if (pending->states.size() >= kManyRestored) {
        g_timeout_add_seconds_once(kFreeMemoryReleaseDelay.count(), +[](gpointer) { release_free_memory(); }, nullptr);
    }
}

}  // namespace

void prepare_state_files(MainWindow& win) {
    const std::string download_directory = win.appconf().text("download_directory");
    const Status ready = prepare_state_folder(
        state_folder(win.appdir()), download_directory,
        {download_directory, win.appconf().text("torrent_download_directory")});
    if (!ready) log_line(ready.message());
}

void restore_downloads(MainWindow& win) {
    win.restore_under_way() = true;
    win.ref().run_in_background(
        [folder = state_folder(win.appdir()), default_dir = std::filesystem::path(win.appconf().text("download_directory")),
         remote = win.engine().remote_successful, seeding = win.appconf().text("torrent_seeding_enabled") == "1"] {
            auto pending = std::make_shared<PendingRestore>();
            for (RestoredState& state : scan_state_files(folder, default_dir, remote)) {
                // A finished torrent that was seeding has nothing to come back for once
                // seeding is off.
                if (state.without_url() || (state.record.seeding && !seeding)) {
                    std::error_code ignored;
                    std::filesystem::remove(state.file, ignored);
                    std::filesystem::remove(torrent_metadata_path(state.file), ignored);
                    continue;
                }
                pending->states.push_back(std::move(state));
            }
            return pending;
        },
        [](MainWindow& win, std::shared_ptr<PendingRestore> pending) { restore_later(win, std::move(pending)); });
}

}  // namespace plumo
