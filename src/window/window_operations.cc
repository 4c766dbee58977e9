#include "window/window_operations.h"

#include "download/pause_all.h"
#include "download/task.h"
#include "gobject_ptr.h"
#include "log.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "thread_name.h"
#include "window/content.h"
#include "window/main_window.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr std::chrono::milliseconds kSpeedRefreshInterval{500};
// While nothing downloads, a look now and then without any change said.
constexpr std::chrono::milliseconds kSpeedIdleRecheck{30000};

std::array<std::pair<DownloadFilter, GtkToggleButton*>, 5> filter_buttons(const MainWindow& win) {
    return {{{DownloadFilter::all, win.sidebar().filter_button_show_all},
             {DownloadFilter::downloading, win.sidebar().filter_button_show_downloading},
             {DownloadFilter::completed, win.sidebar().filter_button_show_completed},
             {DownloadFilter::seeding, win.sidebar().filter_button_show_seeding},
             {DownloadFilter::failed, win.sidebar().filter_button_show_failed}}};
}

// Setting a button from here must not run its handler again.
void set_filter_button_active(MainWindow& win, GtkToggleButton* button, bool active) {
    if (!button) return;
    auto handler = win.sidebar().filter_button_handlers.find(button);
    bool blocked = handler != win.sidebar().filter_button_handlers.end();
    if (blocked) g_signal_handler_block(button, handler->second);
    gtk_toggle_button_set_active(button, active);
    if (blocked) g_signal_handler_unblock(button, handler->second);
}

// The header's text: the tasks' total speed, and how many of them are complete.
std::string total_speed_line(const std::vector<std::shared_ptr<DownloadTask>>& tasks) {
    std::uint64_t total = 0;
    std::size_t completed = 0;
    for (const auto& task : tasks) {
        long long speed = task->speed;
        if (speed > 0) total += static_cast<std::uint64_t>(speed);
        if (task->is_complete) ++completed;
    }
    return total_speed_text(total, completed, tasks.size(), gettext);
}

}  // namespace

void filter_download_list(MainWindow& win, GtkToggleButton* source, const std::string& name) {
    if (!win.window() || !win.content().download_list) return;
    if (source) {
        for (const auto& [filter, button] : filter_buttons(win)) set_filter_button_active(win, button, false);
        hide_overlaid_sidebar(win);
        const DownloadFilter chosen = filter_named(name);
        if (chosen != win.downloads().filter()) {
            // The list's signal applies it.
            win.downloads().set_filter(chosen);
            return;
        }
    }
    apply_download_filter(win);
}

void apply_download_filter(MainWindow& win) {
    if (!win.window() || !win.content().download_filter) return;
    gtk_filter_changed(GTK_FILTER(win.content().download_filter.get()), GTK_FILTER_CHANGE_DIFFERENT);
    const DownloadFilter current = win.downloads().filter();
    for (const auto& [filter, button] : filter_buttons(win)) {
        if (filter == current) set_filter_button_active(win, button, true);
    }
}

void check_all_status_soon(MainWindow& win) {
    // One post for however many ask before it runs.
    if (win.status_check_posted().exchange(true)) return;
    win.ref().post([](MainWindow& win) {
        win.status_check_posted() = false;
        check_all_status(win);
    });
}

void check_all_status(MainWindow& win) {
    if (std::this_thread::get_id() != win.main_thread_id()) {
        check_all_status_soon(win);
        return;
    }
    std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
    if (tasks.empty()) {
        win.all_paused() = false;
        set_header_pause_state(win, HeaderPauseState::no_downloads);
        show_status_page(win);
        return;
    }
    bool any_running = false;
    bool any_paused = false;
    for (const auto& task : tasks) {
        if (task->is_complete || task->cancelled) continue;
        (task->paused ? any_paused : any_running) = true;
    }
    // "Resume All" only where there is something to resume; with every download at its end
    // there is nothing to pause either.
    const bool all_paused = any_paused && !any_running;
    win.all_paused() = all_paused;
    set_header_pause_state(win, all_paused    ? HeaderPauseState::resume_all
                                : any_running ? HeaderPauseState::pause_all
                                              : HeaderPauseState::no_downloads);
}

void pause_all(MainWindow& win) { pause_all(win, PauseCause::user); }

void pause_all(MainWindow& win, PauseCause cause) { pause_or_resume_all(win.download_context(), cause); }

void stop_all(MainWindow& win) {
    while (!win.downloads().empty()) {
        std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
        for (const auto& task : tasks) task->stop();
        // A task that cannot leave the list must not keep this loop going.
        if (win.downloads().size() >= tasks.size()) {
            log_line("Some downloads could not be stopped.");
            break;
        }
    }
    set_header_pause_state(win, HeaderPauseState::no_downloads);
    show_status_page(win);
}

namespace {

// The same text again leaves the header as it is.
void show_speed_text(MainWindow& win, const std::string& text) {
    if (!win.window() || !win.content().total_download_speed_label) return;
    if (text != gtk_label_get_text(win.content().total_download_speed_label)) {
        gtk_label_set_text(win.content().total_download_speed_label, text.c_str());
    }
}

}  // namespace

void total_download_speed_get(MainWindow& win, std::stop_token stop) {
    name_this_thread("plumo-speed");
    while (!stop.stop_requested() && !win.terminating()) {
        const std::uint64_t rows_seen = win.rows_changed().generation();
        const std::vector<std::shared_ptr<DownloadTask>> tasks = win.downloads_snapshot();
        std::string text = total_speed_line(tasks);
        win.ref().post([text = std::move(text)](MainWindow& win) { show_speed_text(win, text); });
        const bool moving = std::any_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->speed > 0; });
        if (!moving) {
            // Nothing to add up: asleep until a row changes (one resumed, added or going on),
            // then a tick's worth later, by which time its speed is known.
            win.rows_changed().wait_after(stop, rows_seen, kSpeedIdleRecheck);
            if (stop.stop_requested()) break;
        }
        // Without ticks (nothing followed) it refreshes on its own every half second.
        win.session_tick_applied().wait_for(stop, kSpeedRefreshInterval);
    }
}

void show_total_download_speed(MainWindow& win) {
    if (!win.window() || !win.content().total_download_speed_label) return;
    show_speed_text(win, total_speed_line(win.downloads_snapshot()));
}

}  // namespace plumo
