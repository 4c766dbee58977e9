/*
 * Lets the user set one pair of speed limits for a group of downloads. The dialog's rows are
 * filled from the first task; the answer is read back from them into a DownloadLimits, which
 * apply_speed_limits hands to each task on a background worker. The tasks and rows sit in a
 * DialogState attached to the dialog, which is how the response handler finds them again.
 */
#include "window/speed_limit_dialog.h"

#include "download/thread.h"
#include "stringstorage.h"
#include "window/main_window.h"

#include <adwaita.h>

#include <cmath>
#include <functional>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr long long kKibi = 1024;
constexpr long long kMebi = 1024 * 1024;

// A task that has no engine download yet counts as a plain one, as does one in a mode other than
// "regular".
bool is_torrent(const DownloadThread& task) {
    auto download = task.engine_download();
    return task.mode == "regular" && download && download->is_torrent();
}

// Owned by the dialog once attached to it. It holds strong references, so the tasks outlive the
// question even if they leave the list.
struct DialogState {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    LimitRow download;
    // Empty when none of the tasks is a torrent; the dialog then has no upload row.
    std::optional<LimitRow> upload;
};

}  // namespace

// The number is read in the selected unit: 2 with MiB/s gives 2 * 1048576 = 2097152, with KiB/s
// 2048.
long long LimitRow::bytes() const {
    const double shown = adw_spin_row_get_value(value);
    const long long scale = gtk_drop_down_get_selected(unit) == 1 ? kMebi : kKibi;
    return static_cast<long long>(std::llround(shown * static_cast<double>(scale)));
}

LimitRow limit_row(const char* title, long long bytes) {
    LimitRow row;
    row.value = ADW_SPIN_ROW(adw_spin_row_new_with_range(0, 1024 * 1024, 1));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row.value), title);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row.value), gettext("0 means no limit"));
    const char* units[] = {"KiB/s", "MiB/s", nullptr};
    row.unit = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(units));
    gtk_widget_set_valign(GTK_WIDGET(row.unit), GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row.value), GTK_WIDGET(row.unit));
    // MiB/s is chosen only where it shows a whole number: 3145728 appears as 3 MiB/s, but 1572864
    // as 1536 KiB/s. Zero stays in KiB/s.
    const bool whole_mebi = bytes >= kMebi && bytes % kMebi == 0;
    gtk_drop_down_set_selected(row.unit, whole_mebi ? 1 : 0);
    adw_spin_row_set_value(row.value, static_cast<double>(bytes) / static_cast<double>(whole_mebi ? kMebi : kKibi));
    return row;
}

void apply_speed_limits(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks, DownloadLimits limits,
                        std::function<void(MainWindow&)> done) {
    // The worker's closure owns the task list, so the tasks stay alive until it has gone through
    // them.
    win.ref().run_in_background(
        [tasks = std::move(tasks), limits] {
            for (const auto& task : tasks) {
                // What a plain download never sends stays unlimited there.
                DownloadLimits own = limits;
                if (!is_torrent(*task)) own.upload = 0;
                // Each task gets its own copy, so clearing the upload limit for a plain download
                // does not affect a torrent later in the list.
                task->set_speed_limits(own);
            }
        },
        [done = std::move(done)](MainWindow& win) {
            // Calling an empty std::function would throw, hence the test.
            if (done) done(win);
        });
}

void show_speed_limit_dialog(MainWindow& win, std::vector<std::shared_ptr<DownloadThread>> tasks) {
    if (tasks.empty() || !win.window()) return;
    auto* state = new DialogState{std::move(tasks), {}, std::nullopt};
    // Only the first task's limits are shown; "Set" then gives the same values to all the tasks,
    // whatever each had before.
    const DownloadLimits current = state->tasks.front()->speed_limits();

    AdwDialog* dialog = adw_alert_dialog_new(gettext("Speed Limit"), nullptr);
    GtkWidget* group = adw_preferences_group_new();
    state->download = limit_row(gettext("Download Limit"), current.download);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(state->download.value));
    bool any_torrent = false;
    for (const auto& task : state->tasks) any_torrent = any_torrent || is_torrent(*task);
    if (any_torrent) {
        state->upload = limit_row(gettext("Upload Limit"), current.upload);
        adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(state->upload->value));
    }
    adw_alert_dialog_set_extra_child(ADW_ALERT_DIALOG(dialog), group);
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "cancel", gettext("Cancel"));
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "clear", gettext("No limit"));
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "apply", gettext("Set"));
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(dialog), "apply", ADW_RESPONSE_SUGGESTED);
    adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(dialog), "apply");
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(dialog), "cancel");
    // From here the dialog frees the state when it is itself destroyed, so nothing else may delete
    // it.
    g_object_set_data_full(G_OBJECT(dialog), "plumo-limit-state", state,
                           [](gpointer data) { delete static_cast<DialogState*>(data); });
    win.ref().connect(dialog, "response", [](MainWindow& win, AdwAlertDialog* dialog, const char* response) {
        auto* state = static_cast<DialogState*>(g_object_get_data(G_OBJECT(dialog), "plumo-limit-state"));
        const std::string chosen = response ? response : "";
        if (!state || chosen == "cancel") return;
        // "No limit" skips the rows and passes this on just as constructed. The upload field
        // likewise keeps its initial value when there is no upload row.
        DownloadLimits limits;
        if (chosen == "apply") {
            limits.download = state->download.bytes();
            if (state->upload) limits.upload = state->upload->bytes();
        }
        // The task list is copied, not moved or referenced: the state goes with the dialog, while
        // the worker may still be running.
        apply_speed_limits(win, state->tasks, limits);
    });
    adw_dialog_present(dialog, GTK_WIDGET(win.window()));
}

}  // namespace plumo
