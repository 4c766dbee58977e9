#include "window/window_download_events.h"

#include "app/my_app.h"
#include "window/actionrow.h"
#include "window/completion.h"
#include "window/history_rows.h"
#include "window/main_window.h"
#include "window/sidebar.h"
#include "window/toasts.h"
#include "window/torrent_choice.h"
#include "window/videos.h"
#include "window/window_operations.h"

namespace plumo {

bool WindowDownloadEvents::window_open() const { return win_.window() != nullptr; }

void WindowDownloadEvents::show_message(const std::string& heading, const std::string& body) {
    win_.show_message(heading, body);
}

void WindowDownloadEvents::show_toast(const std::string& text) { plumo::show_toast(win_, text); }

void WindowDownloadEvents::report_record_failure(const std::string& reason) { win_.report_record_failure(reason); }

void WindowDownloadEvents::send_notification(const std::string& title, const std::string& body) {
    win_.app().send_notification("", title, body);
}

std::shared_ptr<DownloadState> WindowDownloadEvents::create_row_state(const std::string& address) {
    return plumo::create_row_state(win_, address);
}

void WindowDownloadEvents::hand_over_video(const std::string& address) {
    on_video_clicked(win_, address);
    if (GtkWindow* window = win_.window()) {
        gtk_window_unminimize(window);
        gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
        gtk_window_present(window);
    }
}

void WindowDownloadEvents::choose_torrent_files(
    const TorrentContents& contents, std::function<void(std::optional<std::vector<int>> chosen)> chosen) {
    // Without a window to ask in, every file goes.
    if (!win_.window()) {
        std::vector<int> all;
        for (const TorrentFileEntry& file : contents.files) all.push_back(file.index);
        chosen(std::move(all));
        return;
    }
    show_torrent_choice_dialog(
        win_, contents, {}, [chosen](MainWindow&, std::vector<int> files) { chosen(std::move(files)); },
        [chosen] { chosen(std::nullopt); });
}

void WindowDownloadEvents::check_all_status() { plumo::check_all_status(win_); }

void WindowDownloadEvents::set_completion_actions_enabled(bool enabled) {
    for (GSimpleAction* action : {win_.completion().shutdown_action.get(), win_.completion().exit_action.get()}) {
        if (action) g_simple_action_set_enabled(action, enabled);
    }
}

void WindowDownloadEvents::raise_shutdown_countdown() { raise_shutdown_dialog(win_, win_.app()); }

void WindowDownloadEvents::raise_exit_countdown() { raise_exit_dialog(win_, win_.app()); }

void WindowDownloadEvents::show_schedule_state(bool allowed) {
    if (win_.sidebar().download_button_icon) {
        gtk_image_set_from_icon_name(win_.sidebar().download_button_icon,
                                     allowed ? "folder-download-symbolic" : "alarm-symbolic");
    }
    if (win_.sidebar().video_button_icon) {
        gtk_image_set_from_icon_name(win_.sidebar().video_button_icon,
                                     allowed ? "camera-video-symbolic" : "alarm-symbolic");
    }
}

void WindowDownloadEvents::download_ended(const HistoryEntry& entry) { keep_in_history(win_, entry); }

void WindowDownloadEvents::download_forgotten(const std::string& history_id) { forget_in_history(win_, history_id); }

void WindowDownloadEvents::show_remote_engine_answering(bool answering) {
    plumo::show_remote_engine_answering(win_, answering);
}

}  // namespace plumo
