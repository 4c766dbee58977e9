// Answering the alerts the window asks with, as the user does: by clicking the response's
// own button in the dialog shown over the window.
#pragma once

#include "app_harness.h"
#include "sandbox.h"
#include "window/main_window.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace plumo::test {

// The alert shown over `win`, or null.
inline AdwAlertDialog* alert_over(MainWindow& win) {
    if (!win.window() || !ADW_IS_APPLICATION_WINDOW(win.window())) return nullptr;
    AdwDialog* dialog = adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win.window()));
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? ADW_ALERT_DIALOG(dialog) : nullptr;
}

inline std::string alert_heading(AdwAlertDialog* alert) { return alert ? adw_alert_dialog_get_heading(alert) : ""; }
inline std::string alert_text(AdwAlertDialog* alert) { return alert ? adw_alert_dialog_get_body(alert) : ""; }

// Clicks the button of `response` in the alert over `win`, without waiting for what follows;
// false when no alert, or none with that response, is shown.
inline bool click_alert_response(MainWindow& win, const char* response) {
    AdwAlertDialog* alert = alert_over(win);
    if (!alert || !adw_alert_dialog_has_response(alert, response)) return false;
    const std::string label = adw_alert_dialog_get_response_label(alert, response);
    GtkWidget* button = find_descendant(GTK_WIDGET(alert), [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w));
    });
    if (!button) return false;
    g_signal_emit_by_name(button, "clicked");
    return true;
}

// Clicks the button of `response` in the alert over `win`; false when no alert, or none with
// that response, is shown. The alert closes as it does for a click.
inline bool answer_alert(MainWindow& win, const char* response) {
    if (!click_alert_response(win, response)) return false;
    spin_until([&] { return alert_over(win) == nullptr; }, std::chrono::seconds(5));
    return true;
}

// A stop button's click, confirmed when the window asks (an unfinished download's partial
// file goes with it).
inline void stop_confirmed(MainWindow& win, GtkButton* stop_button) {
    g_signal_emit_by_name(stop_button, "clicked");
    if (alert_over(win)) EXPECT_TRUE(answer_alert(win, "stop"));
}

}  // namespace plumo::test
