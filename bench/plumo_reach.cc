/*
 * Turns the benchmarks' requests into calls on the program's own window, tasks, secret store and
 * state folder. The functions keep no state of their own: what changes is the window passed in or
 * the files on disk. Records have to be written before a restore is asked for, since the restore
 * is given nothing but the window. The questions about pausing and arrival each walk a snapshot of
 * the window's tasks, so an answer holds for that moment and callers ask again until it suits
 * them.
 */
#include "plumo_reach.h"

#include "window/actionrow.h"
#include "download/thread.h"
#include "child_process.h"
#include "download/engine_readiness.h"
#include "window/main_window.h"
#include "window/renderer_choice.h"
#include "app/plumomain.h"
#include "app/restore_downloads.h"
#include "secret_store.h"
#include "app/startup_data.h"
#include "state_file.h"
#include "stringstorage.h"
#include "window/window_operations.h"

namespace plumo::bench {

EngineAddress engine_address(MainWindow& win) {
    const std::string endpoint = win.engine().api->endpoint();
    const auto port_start = endpoint.rfind(':') + 1;
    const auto port_end = endpoint.find('/', port_start);
    return {endpoint.substr(port_start, port_end - port_start), win.engine().secret};
}

EngineAddress local_engine_address() {
    return {std::to_string(kLocalEnginePort),
            open_platform_secret_store()->lookup(kLocalRpcSecretKey).value_or("")};
}

bool engine_port_free(std::chrono::milliseconds limit) { return wait_for_free_engine_port(limit); }

int run_plumo() {
    stringstorage::setstrings_linux();
    return plumo::main(plumoVersion, find_program("aria2c").value_or("aria2c"),
                       find_program("ffmpeg").value_or("ffmpeg"), false, "[]");
}

void init_toolkit_as_plumo_does() {
    hold_back_rasterizer_threads();
    gtk_init();
    restore_rasterizer_threads();
}

void write_download_records(const std::vector<std::string>& urls, const std::string& dir) {
    const std::filesystem::path folder = state_folder(configuration_directory());
    // Removing the whole folder first is what guarantees that no record of an earlier run is
    // restored along with these.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        StateRecord record;
        // Adding the index to a 16-digit base keeps each gid distinct and 16 characters long, as
        // aria2's gids are: index 7 gives 1000000000000007.
        record.gid = std::to_string(1000000000000000 + i);
        record.url = urls[i];
        record.index = static_cast<long long>(i);
        record.dir = dir;
        if (!write_state_file(folder, record).ok()) throw std::runtime_error("cannot write a download record");
    }
}

void restore_recorded_downloads(MainWindow& win) { restore_downloads(win); }

void add_download(MainWindow& win, const std::string& url) { on_download_clicked(win, url); }

void pause_every_download(MainWindow& win) { pause_all(win); }

bool every_row_paused(MainWindow& win) { return rows_not_paused(win, 0).second == 0; }

std::pair<std::vector<std::string>, std::size_t> rows_not_paused(MainWindow& win, std::size_t at_most) {
    std::pair<std::vector<std::string>, std::size_t> found{{}, 0};
    for (const auto& task : win.downloads_snapshot()) {
        const auto thread = std::dynamic_pointer_cast<DownloadThread>(task);
        const auto state = thread ? thread->row_state() : nullptr;
        if (state && state->pause_face() == PauseFace::paused) continue;
        // Counting goes on after the list is full: with `at_most` 2 and five such rows, two texts
        // and the number 5 come back. every_row_paused() passes 0 and so builds no text.
        if (++found.second > at_most) continue;
        found.first.push_back(state ? "\"" + state->status_line() + "\" (pause face " +
                                          std::to_string(static_cast<int>(state->pause_face())) + ")"
                                    : "a row without its state");
    }
    return found;
}

// With no tasks at all this is true, so a caller expecting downloads must first check that they
// are there.
bool every_task_has_its_download(MainWindow& win) {
    for (const auto& task : win.downloads_snapshot()) {
        if (!task->has_download()) return false;
    }
    return true;
}

void remove_every_download(MainWindow& win) {
    for (const auto& task : win.downloads_snapshot()) task->stop();
}

std::string newest_download_status(MainWindow& win) {
    const auto tasks = win.downloads_snapshot();
    if (tasks.empty()) return "";
    const auto task = std::dynamic_pointer_cast<DownloadThread>(tasks.back());
    if (!task || !task->row_state()) return "";
    return task->row_state()->status_line();
}

void ignore_schedule(MainWindow& win) { win.scheduler_currently_downloading() = true; }

}  // namespace plumo::bench
