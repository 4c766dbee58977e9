#include "window/windows_steps.h"

#include "app/my_app.h"
#include "app/plumomain.h"
#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/preferences.h"
#include "window/preferences_widgets.h"

#include "window/windows_updater.h"

#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

// A file of the working folder, in the file name encoding GLib takes (UTF-8 on Windows).
std::string working_file(const char* name) {
    GCharPtr folder(g_get_current_dir());
    GCharPtr file(g_build_filename(folder.get(), name, nullptr));
    return file.get();
}

void set_auto_updates(MainWindow& win, const std::string& response) {
    win.appconf().set("check_for_updates_on_startup_enabled", response == "yes" ? "1" : "0");
    win.save_appconf();
    run_windows_updater(win, nullptr, nullptr, 0);
}

}  // namespace

bool updater_function_enabled() { return g_file_test(working_file("updater-function-enabled").c_str(), G_FILE_TEST_EXISTS); }

void run_windows_updater(MainWindow& win, GtkWidget* banner_button, AdwDialog* parent, int mode) {
    windows_updater(banner_button, win, GTK_APPLICATION(win.application()), parent, plumoVersion, mode);
}

void apply_windows_construction_steps(MainWindow& win) {
    g_setenv("GTK_CSD", "0", TRUE);
    if (GdkDisplay* display = gdk_display_get_default()) {
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), working_file("icons").c_str());
    }
    if (win.appconf().text("check_for_updates_on_startup_enabled") == "1" && updater_function_enabled()) {
        run_windows_updater(win, nullptr, nullptr, 0);
    }
}

bool show_update_question(MainWindow& win) {
    if (!updater_function_enabled()) return false;
    AdwDialog* alert = adw_alert_dialog_new(nullptr, gettext("Do you want to check for updates on startup?"));
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "yes", gettext("Yes"));
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "no", gettext("No"));
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(alert), "yes", ADW_RESPONSE_SUGGESTED);
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "no");
    win.ref().connect(alert, "response", [](MainWindow& win, AdwAlertDialog*, const char* response) {
        set_auto_updates(win, response ? response : "");
    });
    adw_dialog_present(alert, win.window() ? GTK_WIDGET(win.window()) : nullptr);
    return true;
}

GtkWidget* build_update_row(PreferencesContext& context) {
    if (!updater_function_enabled()) return nullptr;
    MainWindow& win = *context.win;
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Automatically Check for Updates"));
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), win.appconf().text("check_for_updates_on_startup_enabled") == "1");
    GtkWidget* check_now = suffix_button(gettext("Check Now"), "suggested-action");
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), check_now);
    win.ref().connect(row, "notify::active", [](MainWindow& win, GObject* row, GParamSpec*) {
        const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(row));
        win.appconf().set("check_for_updates_on_startup_enabled", on ? "1" : "0");
        win.save_appconf();
        // Checks at start turned off: an update offered by an earlier check is no longer shown.
        if (!on && win.update_available_banner()) {
            adw_banner_set_revealed(win.update_available_banner().get(), FALSE);
        }
    });
    g_signal_connect(check_now, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         if (MainWindow* win = context->window()) {
                             run_windows_updater(*win, nullptr, ADW_DIALOG(context->dialog), 1);
                         }
                     }),
                     &context);
    return row;
}

}  // namespace plumo
