/*
 * Stops downloads, asking first where that would delete partial data. ask_stop and
 * ask_stop_several sort tasks with stop_deletes_partial_files, while ask_cancel_all and
 * cancel_unfinished start from the window's unfinished tasks. The questions share one alert
 * builder and return at once; the stopping happens later, in the response handler. Handlers hold
 * weak references, so an open question keeps no task alive and one that has gone meanwhile is
 * skipped.
 */
#include "window/stop_confirmation.h"

#include "download/thread.h"
#include "log.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/window_operations.h"

#include <adwaita.h>

#include <string>
#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

// The response of the harmless button, of Enter and of closing the alert; handlers act only on
// their own destructive response, so this one needs no code.
constexpr const char* kKeep = "keep";


// A magnet address counts as a torrent even before there is an engine download to ask. The rfind
// from position 0 is a prefix test.
bool is_torrent(const DownloadThread& task) {
    auto download = task.engine_download();
    return (download && download->is_torrent()) || task.url().rfind("magnet:", 0) == 0;
}

// An alert with a harmless answer (the default, and what Escape gives) and a destructive one.
AdwAlertDialog* new_destructive_alert(const std::string& heading, const std::string& body,
                                      const char* response, const std::string& label) {
    auto* alert = ADW_ALERT_DIALOG(adw_alert_dialog_new(heading.c_str(), body.c_str()));
    adw_alert_dialog_add_response(alert, kKeep, gettext("Keep Downloading"));
    adw_alert_dialog_add_response(alert, response, label.c_str());
    adw_alert_dialog_set_response_appearance(alert, response, ADW_RESPONSE_DESTRUCTIVE);
    adw_alert_dialog_set_default_response(alert, kKeep);
    adw_alert_dialog_set_close_response(alert, kKeep);
    return alert;
}

// The result is a separate vector with strong references, so callers can stop tasks while they
// loop over it.
std::vector<std::shared_ptr<DownloadTask>> unfinished_tasks(MainWindow& win) {
    std::vector<std::shared_ptr<DownloadTask>> unfinished;
    for (auto& task : win.downloads_snapshot()) {
        if (!task->is_complete) unfinished.push_back(std::move(task));
    }
    return unfinished;
}

}  // namespace

// Both conditions matter: a finished task keeps its file, and one without a download has written
// nothing to lose.
bool stop_deletes_partial_files(const DownloadThread& task) { return !task.is_complete && task.has_download(); }

// With no window to show the alert over, the task is stopped without a question. A null task is
// ignored.
void ask_stop(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    if (!task) return;
    if (!stop_deletes_partial_files(*task) || !win.window()) {
        task->stop();
        return;
    }
    // Only picks the wording: a torrent may hold many files, so its texts speak of files in the
    // plural.
    const bool several = is_torrent(*task);
    // A task without a download name yet is called by the name its row shows.
    const std::string body =
        with_placeholder(several ? gettext("“{name}” is not finished. Stopping it deletes the files it has downloaded so far.")
                         : gettext("“{name}” is not finished. Stopping it deletes its partial file."),
                 "{name}", task->downloadname().empty() ? task->row_state()->name() : task->downloadname());
    AdwAlertDialog* alert = new_destructive_alert(
        gettext("Stop Download?"), body, "stop",
        several ? gettext("Stop and Delete Partial Files") : gettext("Stop and Delete Partial File"));
    win.ref().connect(alert, "response",
                      [weak = std::weak_ptr<DownloadThread>(task)](MainWindow&, AdwAlertDialog*, const char* response) {
                          auto task = weak.lock();
                          // g_strcmp0 accepts a null response, which then counts as a refusal.
                          if (!task || g_strcmp0(response, "stop") != 0) return;
                          log_line("Stop confirmed.");
                          task->stop();
                      });
    adw_dialog_present(ADW_DIALOG(alert), GTK_WIDGET(win.window()));
}

// Given a finished task and two half-done ones, the finished one stops during this loop, before
// any alert appears, and the question then speaks of 2 downloads. Refusing it does not bring the
// first one back.
void ask_stop_several(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    std::vector<std::weak_ptr<DownloadThread>> asked;
    for (const auto& task : tasks) {
        if (!task) continue;
        if (!stop_deletes_partial_files(*task) || !win.window()) {
            task->stop();
        } else {
            asked.push_back(task);
        }
    }
    if (asked.empty()) return;
    // A single remaining task gets ask_stop's alert, which names the download instead of giving a
    // count. The caller's vector still holds the task, so the lock succeeds.
    if (asked.size() == 1) {
        ask_stop(win, asked.front().lock());
        return;
    }
    // Taken before the list is moved into the handler below, which leaves it unusable here.
    const std::string count = std::to_string(asked.size());
    AdwAlertDialog* alert = new_destructive_alert(
        gettext("Stop Downloads?"),
        with_placeholder(gettext("{count} unfinished downloads will be stopped and their partial files deleted."), "{count}", count),
        "stop", with_placeholder(gettext("Stop {count} Downloads"), "{count}", count));
    win.ref().connect(alert, "response",
                      [asked = std::move(asked)](MainWindow& win, AdwAlertDialog*, const char* response) {
                          if (g_strcmp0(response, "stop") != 0) return;
                          log_line("Stop confirmed.");
                          for (const auto& weak : asked) {
                              if (auto task = weak.lock()) task->stop();
                          }
                          // Once after the whole loop, not after each stop.
                          check_all_status(win);
                      });
    adw_dialog_present(ADW_DIALOG(alert), GTK_WIDGET(win.window()));
}

void ask_cancel_all(MainWindow& win) {
    // The downloads the question names: one added while it is open is not among them.
    std::vector<std::weak_ptr<DownloadTask>> named;
    for (const auto& task : unfinished_tasks(win)) named.push_back(task);
    const std::size_t count = named.size();
    // Without a window nothing is stopped here, whereas ask_stop goes ahead unasked.
    if (count == 0 || !win.window()) return;
    const std::string body = with_placeholder(
        count == 1 ? gettext("1 unfinished download will be stopped and its partial file deleted. Finished files stay.")
                   : gettext("{count} unfinished downloads will be stopped and their partial files deleted. Finished files stay."),
        "{count}", std::to_string(count));
    const std::string label =
        with_placeholder(count == 1 ? gettext("Cancel 1 Download") : gettext("Cancel {count} Downloads"), "{count}",
                 std::to_string(count));
    // This id must match the one the handler compares with; a mismatch would turn the confirmation
    // into a refusal.
    AdwAlertDialog* alert = new_destructive_alert(gettext("Cancel All Downloads?"), body, "cancel_all", label);
    win.ref().connect(alert, "response",
                      [named = std::move(named)](MainWindow& win, AdwAlertDialog*, const char* response) {
                          if (g_strcmp0(response, "cancel_all") != 0) return;
                          log_line("Cancel All confirmed.");
                          // One that finished since the question was asked stays.
                          for (const auto& weak : named) {
                              auto task = weak.lock();
                              // The completion flag is read again because minutes may pass between
                              // question and answer.
                              if (task && !task->is_complete) task->stop();
                          }
                          check_all_status(win);
                      });
    adw_dialog_present(ADW_DIALOG(alert), GTK_WIDGET(win.window()));
}

// Asks nothing, so a caller that wants the user's consent must get it beforehand. It takes in
// whatever is unfinished at the moment of the call.
void cancel_unfinished(MainWindow& win) {
    for (const auto& task : unfinished_tasks(win)) task->stop();
    check_all_status(win);
}

}  // namespace plumo
