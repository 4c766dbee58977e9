/*
 * Announces a pending shutdown or quit in a notification and a dialog, then carries it out from a
 * delayed callback unless the user cancels. Raising a countdown stores a fresh id or number in the
 * window's completion state and hands the same value to the callback. Cancelling does not stop
 * that callback. It clears the raised flag, which the callback checks together with its value
 * before acting, so the flag must already be set when the delay ends.
 */
#include "window/completion.h"

#include "app/exit_program.h"
#include "app/my_app.h"
#include "download/listen.h"
#include "gobject_ptr.h"
#include "line_fill.h"
#include "log.h"
#include "platform/shutdown.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/sidebar.h"

#include <adwaita.h>
#include <gio/gio.h>

#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr std::size_t kBodyLineWidth = 50;
constexpr std::size_t kShutdownIdLength = 10;
constexpr char kShutdownIdCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// The body comes in lines of its own; the dialog's label must not break them again.
void keep_body_lines(AdwDialog* dialog, const std::string& body) {
    // Walks the dialog's widget tree with an explicit stack and stops at the first label whose
    // text equals the body, since the dialog offers no direct access to that label.
    std::vector<GtkWidget*> pending{GTK_WIDGET(dialog)};
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (GTK_IS_LABEL(widget) && body == gtk_label_get_text(GTK_LABEL(widget))) {
            gtk_label_set_wrap(GTK_LABEL(widget), FALSE);
            return;
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
             child = gtk_widget_get_next_sibling(child)) {
            pending.push_back(child);
        }
    }
}

void present_countdown_dialog(MainWindow& win, const std::string& body, void (*on_cancel)(MainWindow&)) {
    AdwDialog* dialog = adw_alert_dialog_new(nullptr, body.c_str());
    AdwAlertDialog* alert = ADW_ALERT_DIALOG(dialog);
    adw_alert_dialog_add_response(alert, "cancel", gettext("Cancel"));
    adw_alert_dialog_set_default_response(alert, "cancel");
    // Closing the dialog reports the same response as the button, so both ways out reach
    // on_cancel.
    adw_alert_dialog_set_close_response(alert, "cancel");
    win.ref().connect(dialog, "response", [on_cancel](MainWindow& win, AdwAlertDialog*, const char* response) {
        if (g_strcmp0(response, "cancel") == 0) on_cancel(win);
    });
    adw_dialog_present(dialog, win.window() ? GTK_WIDGET(win.window()) : nullptr);
    keep_body_lines(dialog, body);
}

void show_power_off_failure(MainWindow& win, const std::string& reason) {
    log_line("The computer could not be shut down: " + reason);
    AdwDialog* alert = new_ok_alert(gettext("Couldn't shut down the computer"), reason.c_str());
    adw_dialog_present(alert, win.window() ? GTK_WIDGET(win.window()) : nullptr);
}

// The system's answer is dropped once the window has gone.
void power_off(MainWindow& win) {
    // The reply may come after the window is destroyed, so the callback holds a ref and looks the
    // window up again instead of capturing `win`.
    request_power_off([ref = win.ref()](const std::string& failure) {
        MainWindow* win = ref.get();
        if (!win) return;
        // An empty string means the request succeeded. On failure the raised flag and the mode are
        // left as they are.
        if (!failure.empty()) {
            show_power_off_failure(*win, failure);
            return;
        }
        log_line("Shutting down the computer");
        stop_subprocesses_and_exit();
    });
}

}  // namespace

std::string countdown_body(const std::string& announcement) {
    return fill_lines(announcement + " " + gettext("Press Cancel to cancel and disable."),
                      kBodyLineWidth);
}

std::string new_shutdown_id(const std::string& previous) {
    std::string id;
    do {
        id.clear();
        for (std::size_t i = 0; i < kShutdownIdLength; ++i) {
            // sizeof counts the terminating null, so 37 - 1 = 36 is the upper bound.
            // g_random_int_range excludes it, giving indexes 0 to 35.
            id += kShutdownIdCharacters[g_random_int_range(0, sizeof kShutdownIdCharacters - 1)];
        }
    } while (id == previous);
    return id;
}

void raise_shutdown_dialog(MainWindow& win, MyApp& app) {
    win.completion().shutdown_id = new_shutdown_id(win.completion().shutdown_id);
    std::string announcement = gettext("Plumo is about to shut down your computer.");
    app.send_notification("", gettext("Warning"), announcement);
    present_countdown_dialog(win, countdown_body(announcement), shutdown_dialog_cancel_pressed);
    // The id is captured by value because a later countdown overwrites the field, and the
    // comparison in initiate_shutdown needs the old one.
    win.ref().post_after(kShutdownCountdownMs,
                         [id = win.completion().shutdown_id](MainWindow& win) { initiate_shutdown(win, id); });
}

void raise_exit_dialog(MainWindow& win, MyApp& app) {
    // If countdown 1 is cancelled and countdown 2 starts within ten seconds, the first callback
    // still arrives with 1, finds 2 stored and returns.
    unsigned countdown = ++win.completion().exit_countdown;
    std::string announcement = gettext("Plumo is about to quit.");
    app.send_notification("", gettext("Warning"), announcement);
    present_countdown_dialog(win, countdown_body(announcement), exit_dialog_cancel);
    win.ref().post_after(kExitCountdownMs, [countdown](MainWindow& win) { initiate_app_exit(win, countdown); });
}

void shutdown_dialog_cancel_pressed(MainWindow& win) {
    // Clearing this flag is what disarms the callback still waiting.
    win.completion().shutdown_dialog_raised = false;
    win.completion().shutdown_mode = false;
    hide_sidebar_status_label(win, win.completion().sidebar_exit_on_completion_label.get());
    schedule_listen_to_aria2(win.download_context(), kWatcherPeriodMs);
}

void exit_dialog_cancel(MainWindow& win) {
    win.completion().exit_dialog_raised = false;
    win.completion().exit_mode = false;
    hide_sidebar_status_label(win, win.completion().sidebar_exit_on_completion_label.get());
}

void initiate_shutdown(MainWindow& win, const std::string& id) {
    // The flag rejects a cancelled countdown, the id a superseded one, and terminating() a window
    // already on its way out.
    if (!win.completion().shutdown_dialog_raised || id != win.completion().shutdown_id || win.terminating()) return;
    power_off(win);
}

void initiate_app_exit(MainWindow& win, unsigned countdown) {
    if (!win.completion().exit_dialog_raised || countdown != win.completion().exit_countdown || win.terminating()) return;
    exitProgram(win, false);
}

}  // namespace plumo
