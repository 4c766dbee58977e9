#include "window/window_operations.h"

#include "download/task.h"
#include "gobject_ptr.h"
#include "log.h"
#include "main_window.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "window/content.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr std::chrono::milliseconds kSpeedRefreshInterval{500};

std::array<std::pair<const char*, GtkToggleButton*>, 5> filter_buttons(const MainWindow& win) {
    return {{{"show_all", win.filter_button_show_all},
             {"show_downloading", win.filter_button_show_downloading},
             {"show_completed", win.filter_button_show_completed},
             {"show_seeding", win.filter_button_show_seeding},
             {"show_failed", win.filter_button_show_failed}}};
}

// Filter names other than these four count as "show_failed".
std::string known_filter(const std::string& name) {
    for (const char* known : {"show_all", "show_downloading", "show_completed", "show_seeding"}) {
        if (name == known) return name;
    }
    return "show_failed";
}

// Setting a button from here must not run its handler again.
void set_filter_button_active(MainWindow& win, GtkToggleButton* button, bool active) {
    if (!button) return;
    auto handler = win.filter_button_handlers.find(button);
    bool blocked = handler != win.filter_button_handlers.end();
    if (blocked) g_signal_handler_block(button, handler->second);
    gtk_toggle_button_set_active(button, active);
    if (blocked) g_signal_handler_unblock(button, handler->second);
}

bool task_passes(const DownloadTask& task, const std::string& filter) {
    if (!task.has_download()) return false;
    if (task.mode == "video") {
        std::string status = task.video_status();
        if (filter == "show_downloading") return status == "downloading" || status == "idle";
        if (filter == "show_completed") return status == "finished";
        if (filter == "show_seeding") return false;
        return status == "error";
    }
    std::shared_ptr<EngineDownload> download = task.engine_download();
    if (!download) return false;
    std::string status = download->status();
    bool seeding = download->seeder();
    if (filter == "show_downloading") return (status == "waiting" || status == "active") && !seeding;
    if (filter == "show_completed") return status == "complete";
    if (filter == "show_seeding") return seeding;
    return status == "error";
}

void set_all_rows_visible(MainWindow& win, bool visible) {
    for (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(win.download_list)); row;
         row = gtk_widget_get_next_sibling(row)) {
        gtk_widget_set_visible(row, visible);
    }
}

}  // namespace

void filter_download_list(MainWindow& win, GtkToggleButton* source, const std::string& name) {
    if (!win.window() || !win.download_list) return;
    std::string filter = name;
    if (source) {
        for (const auto& [button_name, button] : filter_buttons(win)) {
            set_filter_button_active(win, button, false);
        }
        hide_overlaid_sidebar(win);
    } else {
        filter = win.applied_filter;
    }

    if (filter == "show_all") {
        win.applied_filter = "show_all";
        set_all_rows_visible(win, true);
        set_filter_button_active(win, win.filter_button_show_all, true);
        return;
    }

    set_all_rows_visible(win, false);
    filter = known_filter(filter);
    win.applied_filter = filter;
    for (const auto& task : win.downloads) {
        GtkWidget* row = task->actionrow();
        if (row && task_passes(*task, filter)) gtk_widget_set_visible(row, TRUE);
    }
    for (const auto& [button_name, button] : filter_buttons(win)) {
        if (filter == button_name) set_filter_button_active(win, button, true);
    }
}

void check_all_status(MainWindow& win) {
    if (std::this_thread::get_id() != win.main_thread_id) {
        post_to_main_loop([&win, alive = win.alive_token()] {
            if (!alive.expired()) check_all_status(win);
        });
        return;
    }
    std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
    if (tasks.empty()) {
        win.all_paused = false;
        set_header_pause_state(win, HeaderPauseState::no_downloads);
        show_status_page(win);
        return;
    }
    bool all_paused = true;
    for (const auto& task : tasks) {
        if (!task->is_complete && !task->cancelled && !task->paused) {
            all_paused = false;
            break;
        }
    }
    win.all_paused = all_paused;
    set_header_pause_state(win, all_paused ? HeaderPauseState::resume_all
                                           : HeaderPauseState::pause_all);
}

void pause_all(MainWindow& win) { pause_all(win, PauseCause::user); }

void pause_all(MainWindow& win, PauseCause cause) {
    std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
    if (tasks.empty()) return;
    if (win.all_paused) {
        for (const auto& task : tasks) task->resume();
    } else {
        for (const auto& task : tasks) task->pause(false, cause);
    }
}

void stop_all(MainWindow& win) {
    while (!win.downloads.empty()) {
        std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
        for (const auto& task : tasks) task->stop();
        // A task that cannot leave the list must not keep this loop going.
        if (win.downloads.size() >= tasks.size()) {
            log_line("Some downloads could not be stopped.");
            break;
        }
    }
    set_header_pause_state(win, HeaderPauseState::no_downloads);
    show_status_page(win);
}

void total_download_speed_get(MainWindow& win, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested() && !win.terminating) {
        std::uint64_t total = 0;
        std::size_t completed = 0;
        std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
        for (const auto& task : tasks) {
            long long speed = task->speed;
            if (speed > 0) total += static_cast<std::uint64_t>(speed);
            if (task->is_complete) ++completed;
        }
        std::string text = total_speed_text(total, completed, tasks.size(), gettext);
        post_to_main_loop([&win, alive = win.alive_token(), text = std::move(text)] {
            if (alive.expired() || !win.window() || !win.total_download_speed_label) return;
            gtk_label_set_text(win.total_download_speed_label, text.c_str());
        });
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kSpeedRefreshInterval, [] { return false; });
    }
}

}  // namespace plumo
