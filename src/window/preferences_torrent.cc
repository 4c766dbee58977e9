// The "Torrent Settings" page. Every handler stores its key, queues the engine's options
// where the setting has any and saves, before it returns; the engine's answer comes later.
#include "gobject_ptr.h"
#include "start_options.h"
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/preferences.h"
#include "window/preferences_folder.h"
#include "window/preferences_pages.h"
#include "window/preferences_widgets.h"
#include "window/sidebar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

AdwPreferencesGroup* new_group() { return ADW_PREFERENCES_GROUP(adw_preferences_group_new()); }

// The state is set here, before the caller connects "notify::active". Connected earlier, the
// handler would run while the page is being built and would store and send a setting nobody
// changed. A null `subtitle` leaves the row without one.
GtkWidget* new_switch_row(const char* title, const char* subtitle, bool active) {
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    if (subtitle) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), active);
    return row;
}

// A bare switch for rows that already have another main control, such as the ratio's spin or the
// folder button. As above, its state is set before a handler is connected.
GtkWidget* new_suffix_switch(bool active) {
    GtkWidget* toggle = gtk_switch_new();
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    gtk_switch_set_active(GTK_SWITCH(toggle), active);
    return toggle;
}

// --- enable group ---

void on_switch_torrent(GObject* row, GParamSpec*, gpointer data) {
    auto* context = static_cast<PreferencesContext*>(data);
    MainWindow* win = context->window();
    // The handlers on this page ask for the window again each time and do nothing when it has
    // gone, so a late signal changes no setting.
    if (!win) return;
    const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(row));
    // Stored before the calls below, because torrent_settings_set_sensitive reads this key back
    // instead of taking the state as an argument.
    win->appconf().set("torrent_enabled", on ? "1" : "0");
    win->set_drop_target(on);
    set_torrent_button_form(*win);
    win->save_appconf();
    torrent_settings_set_sensitive(*win);
}

// This row is left out of group_3_options, so it stays usable while torrenting is off and can turn
// it on again.
AdwPreferencesGroup* build_enable_group(PreferencesContext& context) {
    AdwPreferencesGroup* group = new_group();
    GtkWidget* row = new_switch_row(
        gettext("Enable Torrenting"),
        gettext("Disabling torrenting will prevent new torrents from being added. It will not stop "
                "current torrent instances."),
        context.win->appconf().text("torrent_enabled") == "1");
    g_signal_connect(row, "notify::active", G_CALLBACK(on_switch_torrent), &context);
    adw_preferences_group_add(group, row);
    return group;
}

// --- seeding ---

void set_seeding(PreferencesContext& context, MainWindow& win, bool seeding) {
    win.appconf().set("torrent_seeding_enabled", seeding ? "1" : "0");
    // One outcome for all of them: an engine that has gone would otherwise answer with one
    // alert per option.
    set_aria2c_custom_global_options(win, seeding_options(seeding), report_engine_failure(context));
    win.save_appconf();
}

// Kept by the warning until it answers. It holds the preferences dialog, which owns the
// context, and the row, so both outlive an answer that comes after the dialog has closed.
struct SeedingWarning {
    PreferencesContext* context;
    GObjectPtr<AdwDialog> dialog;
    GObjectPtr<AdwSwitchRow> row;
    GObjectPtr<GtkCheckButton> dont_show;
};

// The switch already shows "off" when this runs, while the stored setting is still "on". "disable"
// brings the setting in line with the switch; any other answer brings the switch back in line with
// the setting.
void on_seeding_warning_response(AdwAlertDialog*, const char* response, gpointer data) {
    auto* warning = static_cast<SeedingWarning*>(data);
    MainWindow* win = warning->context->window();
    if (!win) return;
    if (std::string(response) != "disable") {
        // Putting the switch back on runs its handler, which turns seeding on again.
        adw_switch_row_set_active(warning->row.get(), TRUE);
        return;
    }
    // The tick counts only together with "disable". Ticked and then cancelled, it is forgotten and
    // the warning comes up again next time.
    if (gtk_check_button_get_active(warning->dont_show.get())) {
        // Not saved here: set_seeding below saves the settings, this key included, so it has to
        // come after this line.
        win->appconf().set("torrent_seeding_disable_warning_dont_show", "1");
    }
    set_seeding(*warning->context, *win, false);
}

// Only presents the warning and returns at once; the decision is taken in
// on_seeding_warning_response. Until then neither the stored setting nor the engine has changed.
void show_seeding_warning(PreferencesContext& context, AdwSwitchRow* row) {
    AdwDialog* alert = adw_alert_dialog_new(
        gettext("Warning"),
        gettext("As torrenting relies on people seeding data, disabling seeding is very much frowned "
                "upon and may result in you getting throttled or banned by certain clients and "
                "trackers. Clients are usually expected to seed at least as much as they download (a "
                "ratio of 1). You may want to consider limiting your seeding ratio instead."));
    GtkWidget* dont_show = gtk_check_button_new_with_label(gettext("Don't show again"));
    gtk_widget_set_halign(dont_show, GTK_ALIGN_CENTER);
    adw_alert_dialog_set_extra_child(ADW_ALERT_DIALOG(alert), dont_show);
    adw_alert_dialog_add_responses(ADW_ALERT_DIALOG(alert), "disable", gettext("Disable Seeding"),
                                   "cancel", gettext("Cancel"), nullptr);
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(alert), "disable", ADW_RESPONSE_DESTRUCTIVE);
    adw_alert_dialog_set_default_response(ADW_ALERT_DIALOG(alert), "cancel");
    // Closing the warning, with Escape for instance, counts as "cancel", just as the default
    // button does, so seeding is turned off only by an explicit choice of "disable".
    adw_alert_dialog_set_close_response(ADW_ALERT_DIALOG(alert), "cancel");
    auto* warning = new SeedingWarning{&context, GObjectPtr<AdwDialog>::retain(ADW_DIALOG(context.dialog)),
                                       GObjectPtr<AdwSwitchRow>::retain(row),
                                       GObjectPtr<GtkCheckButton>::retain(GTK_CHECK_BUTTON(dont_show))};
    // The record goes with the alert, and that releases its hold on the preferences dialog, the
    // row and the check button.
    own_with(alert, "plumo-seeding-warning", warning);
    g_signal_connect(alert, "response", G_CALLBACK(on_seeding_warning_response), warning);
    adw_dialog_present(alert, context.dialog_widget());
}

// Switching on takes effect at once and never warns. Switching off does so only if the warning was
// silenced earlier. A cancelled warning comes back through the first branch and writes the value
// that is already stored, which is harmless.
void on_switch_torrent_seeding(GObject* row, GParamSpec*, gpointer data) {
    auto* context = static_cast<PreferencesContext*>(data);
    MainWindow* win = context->window();
    if (!win) return;
    if (adw_switch_row_get_active(ADW_SWITCH_ROW(row))) {
        set_seeding(*context, *win, true);
    } else if (win->appconf().text("torrent_seeding_disable_warning_dont_show") == "1") {
        set_seeding(*context, *win, false);
    } else {
        // Seeding stays on until the warning is answered.
        show_seeding_warning(*context, ADW_SWITCH_ROW(row));
    }
}

GtkWidget* build_seeding_row(PreferencesContext& context) {
    GtkWidget* row = new_switch_row(gettext("Allow Seeding"), nullptr,
                                    context.win->appconf().text("torrent_seeding_enabled") == "1");
    g_signal_connect(row, "notify::active", G_CALLBACK(on_switch_torrent_seeding), &context);
    return row;
}

// --- seeding ratio ---

constexpr double kLowestRatio = 0.1;
// Bounds both the spin row and what ratio_number returns. At this limit ratio_text works with
// 1000000 tenths, far within its integer type.
constexpr double kHighestRatio = 100000.0;

// Shared by the handlers of the spin and of the switch in its suffix, and owned by the spin row.
// Both handlers write the same key, each changing only its own element of the array.
struct RatioRow {
    PreferencesContext* context;
    AdwSpinRow* spin;
    GtkSwitch* limit_switch;
};

// The stored array, or the default when the file holds something else.
Json stored_ratio(MainWindow& win) {
    // The array holds whether the limit is on, then the ratio as text, such as [true, "1.5"]. The
    // check on both types is what lets callers use get<bool>() and get<std::string>() without an
    // exception: [true, 1.5] has a number in second place and yields the default. Callers change a
    // copy, which counts only once it is set again.
    Json ratio = win.appconf().get("torrent_seeding_ratio");
    if (ratio.is_array() && ratio.size() == 2 && ratio[0].is_boolean() && ratio[1].is_string()) return ratio;
    return Json::array({false, "1.0"});
}

// Read without the locale, which may write a decimal comma.
double ratio_number(const std::string& text) {
    // Text without a leading number, and one that is infinite or not a number, gives 1.0; the
    // latter has to be caught before the clamp, which would let it through. Other values are
    // brought into range, so "0.05" becomes 0.1. Anything after the number is ignored: "2.5x" is
    // 2.5.
    char* end = nullptr;
    const double value = g_ascii_strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return 1.0;
    return std::clamp(value, kLowestRatio, kHighestRatio);
}

// Cut to one decimal digit, never rounded up. The tiny allowance keeps a value the spin holds
// as 2.2999999 at 2.3.
std::string ratio_text(double value) {
    // Worked in whole tenths: 2.25 gives 22.5000001, so 22 tenths and "2.2", while 2.299999999
    // gives 23.00000009 and "2.3". Building the text from two integers puts a point in it whatever
    // the locale is. The value must not be negative, or the remainder would bring its own minus
    // sign; the spin's lower bound sees to that.
    const long long tenths = static_cast<long long>(std::floor(value * 10.0 + 1e-7));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

void on_ratio_value_changed(GObject*, GParamSpec*, gpointer data) {
    auto* ratio_row = static_cast<RatioRow*>(data);
    MainWindow* win = ratio_row->context->window();
    if (!win) return;
    // Read afresh at each change, so that the switch's part of the array is kept as it was last
    // stored.
    Json ratio = stored_ratio(*win);
    const std::string text = ratio_text(adw_spin_row_get_value(ratio_row->spin));
    ratio[1] = text;
    win->appconf().set("torrent_seeding_ratio", ratio);
    win->save_appconf();
    // While the limit is off the number is only remembered. Sending it would put a limit on an
    // engine that was told "0" when the switch was turned off.
    if (ratio[0].get<bool>()) {
        set_aria2c_custom_global_option(*win, "seed-ratio", text, report_engine_failure(*ratio_row->context));
    }
}

void on_ratio_switched(GObject*, GParamSpec*, gpointer data) {
    auto* ratio_row = static_cast<RatioRow*>(data);
    MainWindow* win = ratio_row->context->window();
    if (!win) return;
    const bool on = gtk_switch_get_active(ratio_row->limit_switch);
    Json ratio = stored_ratio(*win);
    ratio[0] = on;
    win->appconf().set("torrent_seeding_ratio", ratio);
    // For aria2 a seed ratio of 0 means seeding without regard to the ratio. With [false, "1.5"]
    // stored, switching on stores [true, "1.5"] and sends "1.5"; switching off sends "0" but
    // leaves "1.5" in the settings for the next time.
    set_aria2c_custom_global_option(*win, "seed-ratio", on ? ratio[1].get<std::string>() : "0",
                                    report_engine_failure(*ratio_row->context));
    win->save_appconf();
}

// Reads the array once for both controls and sets them before connecting their handlers, so
// opening the page neither rewrites the setting nor sends it to the engine.
GtkWidget* build_ratio_row(PreferencesContext& context) {
    const Json ratio = stored_ratio(*context.win);
    GtkWidget* row = adw_spin_row_new_with_range(kLowestRatio, kHighestRatio, 0.1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Seeding Ratio Limit"));
    // One digit matches the step of 0.1 and the single decimal that ratio_text stores.
    adw_spin_row_set_digits(ADW_SPIN_ROW(row), 1);
    adw_spin_row_set_value(ADW_SPIN_ROW(row), ratio_number(ratio[1].get<std::string>()));
    GtkWidget* limit_switch = new_suffix_switch(ratio[0].get<bool>());
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), limit_switch);

    auto* ratio_row = new RatioRow{&context, ADW_SPIN_ROW(row), GTK_SWITCH(limit_switch)};
    // Both handlers get this record. The switch is a child of the row, so one owner is enough for
    // the two of them.
    own_with(row, "plumo-seeding-ratio", ratio_row);
    g_signal_connect(row, "notify::value", G_CALLBACK(on_ratio_value_changed), ratio_row);
    g_signal_connect(limit_switch, "notify::active", G_CALLBACK(on_ratio_switched), ratio_row);
    return row;
}

// --- custom torrent directory ---

// Torrents get this directory as they are added; the engine's global options stay as they are.
GtkWidget* build_directory_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    // Anything but "0" under this key counts as remote.
    const bool remote = win.appconf().text("remote") != "0";
    GtkWidget* row = new_directory_row(context, gettext("Custom Download Directory for Torrents"),
                                       "torrent_download_directory");

    GtkWidget* custom = new_suffix_switch(win.appconf().text("torrent_download_directory_custom_enabled") == "1");
    // In remote mode the switch still shows the stored choice but can't be changed.
    gtk_widget_set_sensitive(custom, !remote);
    g_signal_connect(custom, "notify::active", G_CALLBACK(+[](GObject* custom, GParamSpec*, gpointer data) {
                         MainWindow* win = static_cast<PreferencesContext*>(data)->window();
                         if (!win) return;
                         win->appconf().set("torrent_download_directory_custom_enabled",
                                          gtk_switch_get_active(GTK_SWITCH(custom)) ? "1" : "0");
                         win->save_appconf();
                     }),
                     &context);
    // Joins the suffix of the row that new_directory_row made. The folder and this switch have
    // separate keys, so turning the switch off doesn't forget the folder.
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), custom);
    return row;
}

// --- encryption and peers ---

GtkWidget* build_encryption_row(PreferencesContext& context) {
    GtkWidget* row = new_switch_row(gettext("Require Encryption"), nullptr,
                                    context.win->appconf().text("torrent_require_encryption") == "true");
    g_signal_connect(row, "notify::active", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         MainWindow* win = context->window();
                         if (!win) return;
                         // This key holds "true" or "false", unlike the "1" and "0" of the other
                         // switches, because the same string goes to the engine as the option's
                         // value. Both the comparison above and this line depend on that spelling.
                         const char* value = adw_switch_row_get_active(ADW_SWITCH_ROW(row)) ? "true" : "false";
                         win->appconf().set("torrent_require_encryption", value);
                         set_aria2c_custom_global_option(*win, "bt-force-encryption", value,
                                                         report_engine_failure(*context));
                         win->save_appconf();
                     }),
                     &context);
    return row;
}

GtkWidget* build_peers_lookup_row(PreferencesContext& context) {
    GtkWidget* row = new_switch_row(
        gettext("Get Country Info of Peers"),
        gettext("This will use an external service to get the IP geolocation of your torrent peers in "
                "order to show country flags in the details window."),
        context.win->appconf().text("torrent_peers_ip_lookup") == "1");
    // Only the settings change here; the lookup is no engine option, so nothing is sent.
    g_signal_connect(row, "notify::active", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                         MainWindow* win = static_cast<PreferencesContext*>(data)->window();
                         if (!win) return;
                         win->appconf().set("torrent_peers_ip_lookup",
                                          adw_switch_row_get_active(ADW_SWITCH_ROW(row)) ? "1" : "0");
                         win->save_appconf();
                     }),
                     &context);
    return row;
}

// On unless turned off: a missing key (a settings file from before) counts as on.
GtkWidget* build_choose_files_row(PreferencesContext& context) {
    GtkWidget* row = new_switch_row(gettext("Choose Files Before Downloading"),
                                    gettext("When a torrent is added, show its files so that you can choose "
                                            "which of them to download."),
                                    context.win->appconf().text("torrent_choose_files") != "0");
    g_signal_connect(row, "notify::active", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                         MainWindow* win = static_cast<PreferencesContext*>(data)->window();
                         if (!win) return;
                         win->appconf().set("torrent_choose_files",
                                            adw_switch_row_get_active(ADW_SWITCH_ROW(row)) ? "1" : "0");
                         win->save_appconf();
                     }),
                     &context);
    return row;
}

// Builds the rows and also lists them in the main window, which is how
// torrent_settings_set_sensitive finds them later.
AdwPreferencesGroup* build_options_group(PreferencesContext& context) {
    MainWindow& win = *context.win;
    AdwPreferencesGroup* group = new_group();
    // The elements of a braced list are evaluated from left to right, and the loop below adds them
    // in that order, so this is also the order on the page.
    const GtkWidget* rows[] = {build_seeding_row(context), build_ratio_row(context), build_directory_row(context),
                               build_encryption_row(context), build_peers_lookup_row(context),
                               build_choose_files_row(context)};
    // Starts from an empty list, so that rows of a dialog opened before are neither kept nor
    // updated.
    win.group_3_options().clear();
    for (const GtkWidget* row : rows) {
        GtkWidget* widget = const_cast<GtkWidget*>(row);
        adw_preferences_group_add(group, widget);
        // The list holds its own reference to each row. Left uncleared, it would keep the widgets
        // alive after their dialog, which is why the "closed" handler below empties it.
        win.group_3_options().push_back(GObjectPtr<GtkWidget>::retain(widget));
    }
    // The rows go with the dialog; the main window keeps none of them once it has closed.
    g_signal_connect(context.dialog, "closed", G_CALLBACK(+[](AdwDialog*, gpointer data) {
                         if (MainWindow* win = static_cast<PreferencesContext*>(data)->window()) {
                             win->group_3_options().clear();
                         }
                     }),
                     &context);
    return group;
}

}  // namespace

// Works from the stored key, so it must be set before the call. With no dialog open the list is
// empty and nothing happens. A row's state doesn't override that of a widget inside it: the custom
// directory switch, insensitive in remote mode, stays so when its row is enabled again.
void torrent_settings_set_sensitive(MainWindow& win) {
    const bool enabled = win.appconf().text("torrent_enabled") == "1";
    for (const auto& row : win.group_3_options()) gtk_widget_set_sensitive(row.get(), enabled);
}

// The rows reach the main window's list during this call, so torrent_settings_set_sensitive
// affects them only when it runs afterwards.
AdwPreferencesPage* build_torrent_settings_page(PreferencesContext& context) {
    AdwPreferencesPage* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_page_set_title(page, gettext("Torrent Settings"));
    adw_preferences_page_set_icon_name(page, "network-wired-symbolic");
    adw_preferences_page_add(page, build_enable_group(context));
    adw_preferences_page_add(page, build_options_group(context));
    return page;
}

}  // namespace plumo
