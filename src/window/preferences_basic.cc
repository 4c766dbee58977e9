// The "Basic Settings" page. Every handler stores its key, applies the change where it has a
// live effect and saves, before it returns; an engine option goes out as a queued job, whose
// failure is shown when the engine has answered.
#include "app/tray_link.h"
#include "gobject_ptr.h"
#include "platform/autostart_util.h"
#include "speed_limit_text.h"
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences.h"
#include "window/preferences_folder.h"
#include "window/preferences_pages.h"
#include "window/preferences_widgets.h"
#include "window/scheduler.h"
#ifdef G_OS_WIN32
#include "window/windows_steps.h"
#endif

#include "build-config.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

AdwPreferencesGroup* new_group() { return ADW_PREFERENCES_GROUP(adw_preferences_group_new()); }

// --- extensions group ---

// The preferences may have been closed meanwhile; the main window takes the message.
void on_store_page_opened(MainWindow& win, GObject* source, GAsyncResult* result) {
    GErrorSlot error;
    // A launch that succeeds needs no message. On failure the error slot supplies the detail shown
    // under the heading.
    if (gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(source), result, error.out())) return;
    win.show_message(gettext("Couldn't open the extension's page"), error.message());
}

// The handler is bound through the main window's ref() and doesn't use the context when clicked,
// so the answer doesn't depend on this page still being there. The closure copies the pointer
// `url` and not the text, so the string must outlive the button; the callers pass build-time
// constants.
void connect_store_button(GtkWidget* button, PreferencesContext& context, const char* url) {
    context.win->ref().connect(button, "clicked", [url](MainWindow& win, GtkButton*) {
        if (!win.window()) return;
        // Each click makes its own launcher. The local reference ends with this handler, while
        // GTK's asynchronous call holds one of its own until it has answered.
        auto launcher = GObjectPtr<GtkUriLauncher>::adopt(gtk_uri_launcher_new(url));
        // The starting lambda captures the launcher and the window by reference, so it must run
        // before this handler returns. Only on_store_page_opened runs later, and it gets the
        // launcher back as `source`.
        win.ref().call_async(
            [&](GAsyncReadyCallback answered, gpointer data) {
                gtk_uri_launcher_launch(launcher.get(), win.window(), nullptr, answered, data);
            },
            on_store_page_opened);
    });
}

AdwPreferencesGroup* build_extensions_group(PreferencesContext& context) {
    AdwPreferencesGroup* group = new_group();
    // The update row exists on Windows only, where the updater does.
#ifdef G_OS_WIN32
    if (GtkWidget* update_row = build_update_row(context)) adw_preferences_group_add(group, update_row);
#endif
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Browser Extension"));
    // Both buttons sit in one box so that the row receives them as a single suffix, with 4 pixels
    // between them.
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    GtkWidget* firefox = suffix_button(gettext("Firefox"), nullptr);
    GtkWidget* chromium = suffix_button(gettext("Chrome, Edge, Opera..."), nullptr);
    connect_store_button(firefox, context, PLUMO_EXTENSION_FIREFOX_URL);
    connect_store_button(chromium, context, PLUMO_EXTENSION_CHROME_URL);
    gtk_box_append(GTK_BOX(buttons), firefox);
    gtk_box_append(GTK_BOX(buttons), chromium);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), buttons);
    adw_preferences_group_add(group, row);
    return group;
}

// --- general group ---

GtkWidget* build_download_directory_row(PreferencesContext& context) {
    // The key has to be spelled exactly like this: take_download_directory compares against
    // "download_directory" to decide whether the engine is told about the new folder as well.
    return new_directory_row(context, gettext("Download Directory"), "download_directory");
}

// The speed limit's three controls.
struct SpeedLimitRow {
    // A borrowed pointer. Its window() can be null, so both handlers that use this struct ask for
    // it first and do nothing without one.
    PreferencesContext* context;
    GtkSwitch* limit_switch;
    GtkDropDown* unit;
    AdwEntryRow* speed;
};

// speed_limit_text_filter: the correction waits for the next idle moment, outside the change
// notification that reported the text.
void speed_limit_text_filter(GtkEditable* editable, gpointer) {
    const std::string text = gtk_editable_get_text(editable);
    std::string digits = speed_digits_only(text);
    // This test also ends the cycle. Setting the text below emits "changed" again, and the second
    // pass finds nothing left to correct. If "12a" is reduced to "12", the next call compares "12"
    // with "12" and returns.
    if (digits == text) return;
    // The closure holds a reference to the entry and its own copy of the digits, since the row may
    // be gone and `text` certainly is by the time it runs.
    post_to_main_loop([entry = GObjectPtr<GtkEditable>::retain(editable), digits] {
        gtk_editable_set_text(entry.get(), digits.c_str());
        // Replacing the text moves the cursor, so -1 puts it behind the last character, where
        // typing can go on.
        gtk_editable_set_position(entry.get(), -1);
    });
}

// Runs when the user flips the switch, and also when on_speed_limit_changed turns it off for a
// zero limit. It sends the stored limit and not what the entry holds, so a number typed but not
// yet applied has no effect here.
void on_switch_speed_limit(GObject* limit_switch, GParamSpec*, gpointer data) {
    auto* speed = static_cast<SpeedLimitRow*>(data);
    MainWindow* win = speed->context->window();
    if (!win) return;
    const bool on = gtk_switch_get_active(GTK_SWITCH(limit_switch));
    // Stored before set_speed_limit, which is passed the limit but not whether the switch is on.
    win->appconf().set("download_speed_limit_enabled", on ? "1" : "0");
    set_speed_limit(*win, win->appconf().text("download_speed_limit"), report_engine_failure(*speed->context));
    win->save_appconf();
}

// Shared by the entry's apply button and the unit list, because the limit is made from both.
// Picking another unit therefore also takes the number now in the entry, even if it has not been
// applied.
void on_speed_limit_changed(SpeedLimitRow& speed) {
    MainWindow* win = speed.context->window();
    if (!win) return;
    const std::string limit = speed_limit_text(gtk_editable_get_text(GTK_EDITABLE(speed.speed)),
                                               gtk_drop_down_get_selected(speed.unit));
    set_speed_limit(*win, limit, report_engine_failure(*speed.context));
    // The new limit must be stored before the switch is touched below. Turning an active switch
    // off runs on_switch_speed_limit at once, and that reads this key; with the old value still
    // there it would send the previous limit to the engine again.
    win->appconf().set("download_speed_limit", limit);
    // With a limit of zero there is nothing to switch on, so the switch goes off and is locked.
    if (is_zero_speed_limit(limit)) {
        gtk_switch_set_active(speed.limit_switch, FALSE);
        gtk_widget_set_sensitive(GTK_WIDGET(speed.limit_switch), FALSE);
    } else {
        // A limit other than zero only unlocks the switch. It stays off until the user turns it
        // on, even if an earlier zero was what turned it off.
        gtk_widget_set_sensitive(GTK_WIDGET(speed.limit_switch), TRUE);
    }
    win->save_appconf();
}

GtkWidget* build_speed_limit_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    // Splits the stored limit into what the controls need: the entry's text, the position in the
    // unit list, and whether the switch may be used at all. speed_limit_text joins number and unit
    // again when something changes.
    const SpeedLimitFields fields = speed_limit_fields(win.appconf().text("download_speed_limit"));

    GtkWidget* expander = adw_expander_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(expander), gettext("Speed Limit"));
    GtkWidget* limit_switch = gtk_switch_new();
    gtk_widget_set_valign(limit_switch, GTK_ALIGN_CENTER);
    // Only the exact text "1" counts as on; an empty or different value leaves the switch off.
    gtk_switch_set_active(GTK_SWITCH(limit_switch), win.appconf().text("download_speed_limit_enabled") == "1");
    gtk_widget_set_sensitive(limit_switch, fields.switch_sensitive);
    adw_expander_row_add_suffix(ADW_EXPANDER_ROW(expander), limit_switch);

    // The order matters, because units are passed on by position: 0 is KB/s, 1 is MB/s and 2 is
    // GB/s. Choosing MB/s hands 1 to speed_limit_text, and fields.unit_index must use the same
    // numbering.
    const std::string units[] = {gettext("KB/s"), gettext("MB/s"), gettext("GB/s")};
    // GTK expects a list that ends in a null pointer and copies the strings, so these local arrays
    // need to last only for the next call.
    const char* unit_names[] = {units[0].c_str(), units[1].c_str(), units[2].c_str(), nullptr};
    GtkWidget* unit = GTK_WIDGET(gtk_drop_down_new_from_strings(unit_names));
    gtk_widget_set_halign(unit, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(unit, 5);
    gtk_widget_set_margin_bottom(unit, 5);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(unit), fields.unit_index);
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), unit);

    GtkWidget* speed = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(speed), gettext("Speed"));
    adw_entry_row_set_input_purpose(ADW_ENTRY_ROW(speed), GTK_INPUT_PURPOSE_NUMBER);
    // The entry's "apply" signal comes from this button. Without it a typed number would never
    // reach on_speed_limit_changed, as "changed" only filters the text.
    adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(speed), TRUE);
    gtk_editable_set_text(GTK_EDITABLE(speed), fields.entry_text.c_str());
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), speed);

    // One block of state serves both the switch and the limit handlers, since a change in one
    // control reads or alters the others. It is handed to own_with together with the expander and
    // not deleted here.
    auto* row = new SpeedLimitRow{&context, GTK_SWITCH(limit_switch), GTK_DROP_DOWN(unit),
                                  ADW_ENTRY_ROW(speed)};
    own_with(expander, "plumo-speed-limit", row);
    // Signals are connected only after the controls have their starting values. Earlier, filling
    // them in would run the handlers, which save the settings and queue engine jobs while the page
    // is still being built.
    g_signal_connect(speed, "changed", G_CALLBACK(speed_limit_text_filter), nullptr);
    g_signal_connect(speed, "apply", G_CALLBACK(+[](AdwEntryRow*, gpointer data) {
                         on_speed_limit_changed(*static_cast<SpeedLimitRow*>(data));
                     }),
                     row);
    g_signal_connect(unit, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         on_speed_limit_changed(*static_cast<SpeedLimitRow*>(data));
                     }),
                     row);
    g_signal_connect(limit_switch, "notify::active", G_CALLBACK(on_switch_speed_limit), row);
    return expander;
}

// "Configure" pushes the scheduler page onto this dialog; the preferences stay beneath it.
GtkWidget* build_scheduler_row(PreferencesContext& context) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Scheduler"));
    // The download directory's "Change" is the page's one suggested action.
    GtkWidget* configure = suffix_button(gettext("Configure"), nullptr);
    // The button keeps the address of the context, so the context must live as long as the button
    // can be clicked.
    g_signal_connect(configure, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         if (MainWindow* win = context->window()) show_scheduler_dialog(*win, context->dialog);
                     }),
                     &context);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), configure);
    return row;
}

// These bounds hold in three places: the range of the spin row, the value read from the settings,
// and the value sent to the engine. Changing them here keeps the three in step.
constexpr int kFewestSimultaneous = 1;
constexpr int kMostSimultaneous = 20;

// Turns the stored text into a number the spin row accepts. "0" becomes 1 and "50" becomes 20.
// std::stoi reads leading digits only, so "7x" gives 7. Empty text, or a number too large for an
// int, makes it throw and gives 5, not the upper bound.
int stored_simultaneous_amount(const std::string& text) {
    try {
        return std::clamp(std::stoi(text), kFewestSimultaneous, kMostSimultaneous);
    } catch (const std::exception&) {
        return 5;
    }
}

GtkWidget* build_simultaneous_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    GtkWidget* row = adw_spin_row_new_with_range(kFewestSimultaneous, kMostSimultaneous, 1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Simultaneous Download Amount"));
    // Set before the handler is connected, so showing the stored amount doesn't save it again or
    // queue an engine job.
    adw_spin_row_set_value(ADW_SPIN_ROW(row),
                           stored_simultaneous_amount(win.appconf().text("download_simultaneous_amount")));
    g_signal_connect(row, "notify::value", G_CALLBACK(+[](GObject* spin, GParamSpec*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         MainWindow* win = context->window();
                         if (!win) return;
                         // The spin row holds a double, so the value is rounded to a whole number
                         // before it becomes text: 3.0 is stored as "3". std::clamp needs one
                         // common type, hence the bounds as long.
                         const long amount = std::clamp(std::lround(adw_spin_row_get_value(ADW_SPIN_ROW(spin))),
                                                        long{kFewestSimultaneous}, long{kMostSimultaneous});
                         const std::string value = std::to_string(amount);
                         // The key is set before rows_changed is notified, so that a listener
                         // which reads the setting finds the new amount.
                         win->appconf().set("download_simultaneous_amount", value);
                         win->rows_changed().notify();
                         win->save_appconf();
                         set_aria2c_custom_global_option(*win, "max-concurrent-downloads", value,
                                                         report_engine_failure(*context));
                     }),
                     &context);
    return row;
}

AdwPreferencesGroup* build_general_group(PreferencesContext& context) {
    AdwPreferencesGroup* group = new_group();
    adw_preferences_group_add(group, build_download_directory_row(context));
    adw_preferences_group_add(group, build_speed_limit_row(context));
    adw_preferences_group_add(group, build_scheduler_row(context));
    adw_preferences_group_add(group, build_simultaneous_row(context));
    return group;
}

// --- tray group ---

struct TraySwitch {
    // The title and subtitle are used only while the row is built. The other pointers are used
    // again at each toggle, so they must outlive the row; the callers' keys and values are string
    // literals.
    const char* title;
    const char* subtitle;
    const char* key;
    // The two texts stored under `key`. They need not be a yes and a no: "default_mode" stores
    // "background" or "visible".
    const char* on;
    const char* off;
    // Applies the stored change at once; null when it waits for a later close or start.
    void (*apply)(MainWindow& win, bool on);
};

// Called by the switch's handler once the new value is in the settings, and before they are saved.
void apply_tray_always_visible(MainWindow& win, bool on) {
    if (on) {
        start_tray_process(win);
    } else {
        end_tray_process(win);
    }
}

GtkWidget* new_switch_row(const char* title, const char* subtitle, bool active) {
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), active);
    return row;
}

GtkWidget* build_tray_switch(PreferencesContext& context, const TraySwitch& tray_switch) {
    MainWindow& win = *context.win;
    // The switch is on only if the stored text equals `on`. For "default_mode", "background" shows
    // as on, while "visible", an empty text or anything else shows as off.
    GtkWidget* row = new_switch_row(tray_switch.title, tray_switch.subtitle, win.appconf().text(tray_switch.key) == tray_switch.on);
    // The description is captured by copy, because it lives in a local array of build_tray_group
    // that is gone when the user first flips the switch.
    win.ref().connect(row, "notify::active", [tray_switch](MainWindow& win, GObject* row, GParamSpec*) {
        const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(row));
        win.appconf().set(tray_switch.key, on ? tray_switch.on : tray_switch.off);
        if (tray_switch.apply) tray_switch.apply(win, on);
        win.save_appconf();
    });
    return row;
}

// "Open on Startup": the setting follows the login entry only when changing it worked. The
// row remembers the state last applied, so putting the switch back after a failure (which
// the row may report more than once) runs nothing again: one failure, one attempt, one
// dialog.
struct AutostartRow {
    PreferencesContext* context;
    // What the login entry was last successfully set to, or the stored setting until the first
    // change. Only a change that worked may update it.
    bool applied;
};

void on_autostart_switched(GObject* row, GParamSpec*, gpointer data) {
    auto* autostart = static_cast<AutostartRow*>(data);
    MainWindow* win = autostart->context->window();
    const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(row));
    // Here the switching back stops. Say `applied` is false and the user turns the row on:
    // set_autostart fails, the row is set to false, and this handler runs again with `on` false.
    // That equals `applied`, so it returns without a second attempt or dialog.
    if (!win || on == autostart->applied) return;
    // Both calls report failure as 1; any other result is taken as success.
    if ((on ? set_autostart() : unset_autostart()) == 1) {
        adw_switch_row_set_active(ADW_SWITCH_ROW(row), autostart->applied);
        error_plumo_dialog(autostart->context->dialog_widget());
        return;
    }
    // Updated before the setting is stored, so from here on a repeated notification for the same
    // state does nothing.
    autostart->applied = on;
    win->appconf().set("autostart_on_boot_enabled", on ? "true" : "false");
    win->save_appconf();
}

AdwPreferencesGroup* build_tray_group(PreferencesContext& context) {
    AdwPreferencesGroup* group = new_group();
    const TraySwitch switches[] = {
        {gettext("Background Mode on Close"),
         gettext("Upon closing, Plumo will close to tray instead of exiting."), "use_tray", "true",
         "false", nullptr},
        {gettext("Tray Icon Always Visible"),
         gettext("The tray icon will be visible even when Plumo is not in background mode."),
         "tray_always_visible", "true", "false", apply_tray_always_visible},
        {gettext("Start in Background Mode"),
         gettext("Plumo will start directly in background mode upon opening."), "default_mode",
         "background", "visible", nullptr},
    };
    // Each row takes what it needs from the array during this loop, which is why the array can be
    // local.
    for (const TraySwitch& tray_switch : switches) adw_preferences_group_add(group, build_tray_switch(context, tray_switch));

    // On Windows the login entry goes with the updater's installation.
#ifdef G_OS_WIN32
    const bool autostart_shown = updater_function_enabled();
#else
    const bool autostart_shown = true;
#endif
    if (autostart_shown) {
        // Comes from the stored setting; the login entry itself is not looked at. The same value
        // fills the row and `applied`, so the first flip by the user counts as a change.
        const bool autostart_on = context.win->appconf().text("autostart_on_boot_enabled") == "true";
        GtkWidget* autostart = new_switch_row(gettext("Open on Startup"),
                                              gettext("Plumo will open automatically when the system starts."),
                                              autostart_on);
        auto* autostart_row = new AutostartRow{&context, autostart_on};
        own_with(autostart, "plumo-autostart", autostart_row);
        g_signal_connect(autostart, "notify::active", G_CALLBACK(on_autostart_switched), autostart_row);
        adw_preferences_group_add(group, autostart);
    }

    // On unless turned off: older settings have no such key.
    GtkWidget* notify = new_switch_row(gettext("Notify When Downloads End"),
                                       gettext("A notification when a download finishes or fails while Plumo is not the active window."),
                                       context.win->appconf().text("notify_download_end") != "0");
    context.win->ref().connect(notify, "notify::active", [](MainWindow& win, GObject* row, GParamSpec*) {
        // Written as "1" or "0", unlike the "true" and "false" of the rows above. The test that
        // builds this row looks for "0", so the off value must stay that text.
        win.appconf().set("notify_download_end", adw_switch_row_get_active(ADW_SWITCH_ROW(row)) ? "1" : "0");
        win.save_appconf();
    });
    adw_preferences_group_add(group, notify);
    return group;
}

}  // namespace

// Needs a context whose `win` is set, since the group builders dereference it without a check.
// Several handlers keep the context's address, so it must also outlive the page's widgets.
AdwPreferencesPage* build_basic_settings_page(PreferencesContext& context) {
    AdwPreferencesPage* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_page_set_title(page, gettext("Basic Settings"));
    adw_preferences_page_set_icon_name(page, "preferences-system-symbolic");
    adw_preferences_page_add(page, build_extensions_group(context));
    adw_preferences_page_add(page, build_general_group(context));
    adw_preferences_page_add(page, build_tray_group(context));
    return page;
}

}  // namespace plumo
