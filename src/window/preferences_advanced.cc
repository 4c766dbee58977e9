// The "Advanced Settings" page: HTTP authentication, the remote timestamp, the cookie file,
// the segments per download and remote mode, and below them the local engine's group. Every handler stores its key, applies the change
// where it has a live effect and saves before it returns; remote mode waits for the next
// start, which the restart dialog says.
#include "stringstorage.h"
#include "window/global_options.h"
#include "window/main_window.h"
#include "window/preferences.h"
#include "window/preferences_cookies.h"
#include "window/preferences_pages.h"
#include "window/preferences_widgets.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

// Copies the text at once, since the returned pointer belongs to the widget and may not survive
// its next edit.
std::string text_of(GtkWidget* editable) { return gtk_editable_get_text(GTK_EDITABLE(editable)); }

// Sets the switch's state before the caller connects any handler, so giving it its stored value
// neither saves settings nor opens a dialog.
GtkWidget* expander_switch(GtkWidget* expander, bool active, bool sensitive) {
    GtkWidget* toggle = gtk_switch_new();
    gtk_widget_set_valign(toggle, GTK_ALIGN_CENTER);
    gtk_switch_set_active(GTK_SWITCH(toggle), active);
    gtk_widget_set_sensitive(toggle, sensitive);
    adw_expander_row_add_suffix(ADW_EXPANDER_ROW(expander), toggle);
    return toggle;
}

// A row of typed text, shown as it is (never read as markup), with an apply button.
GtkWidget* entry_row(GtkWidget* row, const char* title, const std::string& text) {
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_entry_row_set_show_apply_button(ADW_ENTRY_ROW(row), TRUE);
    gtk_editable_set_text(GTK_EDITABLE(row), text.c_str());
    return row;
}

// --- authentication ---

struct AuthRow {
    // Borrowed: the dialog owns the context, and the widgets below belong to the expander's tree.
    PreferencesContext* context;
    GtkSwitch* auth_switch;
    GtkWidget* username;
    GtkWidget* password;
    // What the password field showed when the dialog opened: a password the keyring hands over
    // only after that must not be overwritten by the empty field when the user applies another
    // entry.
    std::string shown_password;
};

// The secret `key` takes the field's text only when the user changed that text.
void set_secret_if_edited(MainWindow& win, const char* key, GtkWidget* field, std::string& shown) {
    const std::string text = text_of(field);
    // Say the field opened empty and the keyring delivered "abc" later: applying a new username
    // finds "" equal to `shown`, returns here and leaves "abc" in place.
    if (text == shown) return;
    win.appconf().set(key, text);
    // The stored text becomes the new baseline, so a later return to the earlier text counts as an
    // edit and is stored too.
    shown = text;
}

// Runs when either entry is applied and reads both fields, so one apply stores the username
// together with an edited password. The switch can be used only while both credentials exist.
void set_auth_credentials(AuthRow& auth) {
    MainWindow* win = auth.context->window();
    if (!win) return;
    const std::string username = text_of(auth.username);
    win->appconf().set("auth_username", username);
    set_secret_if_edited(*win, "auth_password", auth.password, auth.shown_password);
    // Read back from the settings, not from the field: a password that arrived after the dialog
    // opened counts as present even though the field still shows nothing.
    const std::string password = win->appconf().text("auth_password");
    if (username.empty() || password.empty()) {
        // Turning off an active switch fires its notify::active handler synchronously, which
        // stores "auth" as "0" and saves. A switch that is already off emits nothing.
        gtk_switch_set_active(auth.auth_switch, FALSE);
        gtk_widget_set_sensitive(GTK_WIDGET(auth.auth_switch), FALSE);
    } else {
        gtk_widget_set_sensitive(GTK_WIDGET(auth.auth_switch), TRUE);
    }
    win->save_appconf();
}

GtkWidget* build_authentication_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    const std::string username = win.appconf().text("auth_username");
    const std::string password = win.appconf().text("auth_password");

    GtkWidget* expander = adw_expander_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(expander), gettext("Authentication"));
    // The switch starts usable only with both a username and a password stored, the same condition
    // set_auth_credentials applies after an edit.
    GtkWidget* auth_switch = expander_switch(expander, win.appconf().text("auth") == "1",
                                             !username.empty() && !password.empty());
    GtkWidget* user_row = entry_row(adw_entry_row_new(), gettext("Username"), username);
    GtkWidget* password_row = entry_row(adw_password_entry_row_new(), gettext("Password"), password);
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), user_row);
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), password_row);

    // The password read above fills both the field and `shown_password`, so an untouched field
    // compares equal on the first apply.
    auto* auth = new AuthRow{&context, GTK_SWITCH(auth_switch), user_row, password_row, password};
    own_with(expander, "plumo-auth-row", auth);
    g_signal_connect(auth_switch, "notify::active", G_CALLBACK(+[](GObject* toggle, GParamSpec*, gpointer data) {
                         // window() is null once the main window has gone; the handler then has no
                         // settings to write to and must not touch `win`.
                         MainWindow* win = static_cast<AuthRow*>(data)->context->window();
                         if (!win) return;
                         win->appconf().set("auth", gtk_switch_get_active(GTK_SWITCH(toggle)) ? "1" : "0");
                         win->save_appconf();
                     }),
                     auth);
    for (GtkWidget* entry : {user_row, password_row}) {
        g_signal_connect(entry, "apply", G_CALLBACK(+[](AdwEntryRow*, gpointer data) {
                             set_auth_credentials(*static_cast<AuthRow*>(data));
                         }),
                         auth);
    }
    return expander;
}

// --- remote timestamp and segments ---

GtkWidget* build_remote_time_row(PreferencesContext& context) {
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Remote Timestamp"));
    // Set before the handler is connected below; the other way round, opening the dialog with a
    // stored "1" would send the option to the engine and save.
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), context.win->appconf().text("remote_time") == "1");
    g_signal_connect(row, "notify::active", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         MainWindow* win = context->window();
                         if (!win) return;
                         const bool on = adw_switch_row_get_active(ADW_SWITCH_ROW(row));
                         win->appconf().set("remote_time", on ? "1" : "0");
                         // The settings use "1" and "0" where aria2 takes "true" and "false", so
                         // the two values are spelled separately. The outcome callback holds its
                         // own weak reference to the dialog and does not need `context` when the
                         // answer arrives.
                         set_aria2c_custom_global_option(*win, "remote-time", on ? "true" : "false",
                                                         report_engine_failure(*context));
                         // The choice is saved without waiting for the engine's answer; a refusal
                         // is reported but does not undo the stored value.
                         win->save_appconf();
                     }),
                     &context);
    return row;
}

// On unless turned off: a missing key (a settings file from before) counts as on.
GtkWidget* build_published_sums_row(PreferencesContext& context) {
    GtkWidget* row = adw_switch_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Check Against Published Checksums"));
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row),
                                gettext("When a download's server offers a SHA256SUMS file or the like beside it, "
                                        "check the finished file against it."));
    // Compared with "0" rather than "1", unlike the other switches, so that an empty text also
    // turns the row on. The first toggle writes an explicit value.
    adw_switch_row_set_active(ADW_SWITCH_ROW(row), context.win->appconf().text("published_sums_check") != "0");
    g_signal_connect(row, "notify::active", G_CALLBACK(+[](GObject* row, GParamSpec*, gpointer data) {
                         MainWindow* win = static_cast<PreferencesContext*>(data)->window();
                         if (!win) return;
                         // Nothing is sent to the engine here; the handler only records the
                         // choice.
                         win->appconf().set("published_sums_check",
                                            adw_switch_row_get_active(ADW_SWITCH_ROW(row)) ? "1" : "0");
                         win->save_appconf();
                     }),
                     &context);
    return row;
}

// These bounds serve the spin row's range, the reading of the stored text and the change handler
// alike, so a new limit is set here alone.
constexpr int kFewestSegments = 1;
constexpr int kMostSegments = 20;

// Turns the stored text into a number the spin row can show. "8" gives 8, "50" is clamped to 20
// and "0" to 1. Empty or non-numeric text makes std::stoi throw and gives 1, as does a number too
// large for int, which is not clamped to 20. Trailing characters are ignored, so "12x" gives 12.
int stored_segments(const std::string& text) {
    try {
        return std::clamp(std::stoi(text), kFewestSegments, kMostSegments);
    } catch (const std::exception&) {
        return kFewestSegments;
    }
}

GtkWidget* build_segments_row(PreferencesContext& context) {
    GtkWidget* row = adw_spin_row_new_with_range(kFewestSegments, kMostSegments, 1);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Download Segments"));
    adw_spin_row_set_value(ADW_SPIN_ROW(row), stored_segments(context.win->appconf().text("download_segments")));
    // Runs for each change of value: stepping from 5 to 8 with the buttons stores, saves and sends
    // three times.
    g_signal_connect(row, "notify::value", G_CALLBACK(+[](GObject* spin, GParamSpec*, gpointer data) {
                         auto* context = static_cast<PreferencesContext*>(data);
                         MainWindow* win = context->window();
                         if (!win) return;
                         // The row's value is a double, and rounding keeps something like 7.9999
                         // from being cut to 7. The long bounds match std::lround's result, since
                         // std::clamp needs one type for all its arguments.
                         const long segments = std::clamp(std::lround(adw_spin_row_get_value(ADW_SPIN_ROW(spin))),
                                                          long{kFewestSegments}, long{kMostSegments});
                         const std::string value = std::to_string(segments);
                         win->appconf().set("download_segments", value);
                         win->save_appconf();
                         // The same decimal text goes to the settings and to aria2's "split"
                         // option, so the two cannot differ in format.
                         set_aria2c_custom_global_option(*win, "split", value, report_engine_failure(*context));
                     }),
                     &context);
    return row;
}

// --- remote mode ---

struct RemoteRow {
    PreferencesContext* context;
    GtkSwitch* remote_switch;
    GtkDropDown* protocol;
    GtkWidget* ip;
    GtkWidget* port;
    GtkWidget* secret;
    GtkWidget* location;
    std::string shown_secret;   // as AuthRow::shown_password
};

// Decides whether remote mode may be switched on. The RPC secret is deliberately absent from the
// parameters: an engine that asks for none can still be used. The texts are tested only for being
// non-empty, not for being a valid address or port.
bool remote_complete(const std::string& protocol, const std::string& ip, const std::string& port,
                     const std::string& location) {
    return !protocol.empty() && !ip.empty() && !port.empty() && !location.empty();
}

void on_switch_remote(GObject* toggle, GParamSpec*, gpointer data) {
    auto* remote = static_cast<RemoteRow*>(data);
    MainWindow* win = remote->context->window();
    if (!win) return;
    win->appconf().set("remote", gtk_switch_get_active(GTK_SWITCH(toggle)) ? "1" : "0");
    win->save_appconf();
    // Shown for both directions, since switching remote mode off also takes effect only at the
    // next start.
    restart_plumo_dialog(remote->context->dialog_widget());
}

// Shared by the four entries and the protocol list. It reads every field, whichever one fired, so
// text typed but not yet applied in another row is stored as well.
void set_remote(RemoteRow& remote) {
    MainWindow* win = remote.context->window();
    if (!win) return;
    const std::string protocol = gtk_drop_down_get_selected(remote.protocol) == 0 ? "https://" : "http://";
    const std::string ip = text_of(remote.ip);
    const std::string port = text_of(remote.port);
    const std::string location = text_of(remote.location);
    win->appconf().set("remote_protocol", protocol);
    win->appconf().set("remote_ip", ip);
    win->appconf().set("remote_port", port);
    // The secret is written only after an edit, so applying the port, for example, cannot replace
    // a secret that was loaded after the dialog opened.
    set_secret_if_edited(*win, "remote_secret", remote.secret, remote.shown_secret);
    win->appconf().set("remote_location", location);
    // Re-evaluated on every change: filling in the last missing field makes the switch usable at
    // once, without reopening the dialog.
    gtk_widget_set_sensitive(GTK_WIDGET(remote.remote_switch), remote_complete(protocol, ip, port, location));
    win->save_appconf();
    // While remote mode is off the new values affect nothing that is running, so they are stored
    // without asking for a restart.
    if (gtk_switch_get_active(remote.remote_switch)) restart_plumo_dialog(remote.context->dialog_widget());
}

GtkWidget* build_remote_mode_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    const std::string protocol = win.appconf().text("remote_protocol");
    const std::string ip = win.appconf().text("remote_ip");
    const std::string port = win.appconf().text("remote_port");
    const std::string location = win.appconf().text("remote_location");

    GtkWidget* expander = adw_expander_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(expander), gettext("Remote Mode"));
    const std::string subtitle = std::string(gettext("Use Plumo as a GUI for a remote aria2c instance.")) + "\n" +
                                 gettext("This will disable the video download functionality.") + "\n" +
                                 gettext("The browser extension will not work when Remote Mode is enabled.");
    adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(expander), subtitle.c_str());
    // Uses the stored texts, not the widgets, which do not exist yet. With no protocol stored the
    // switch starts insensitive, until set_remote writes the one selected in the list.
    GtkWidget* remote_switch = expander_switch(expander, win.appconf().text("remote") == "1",
                                               remote_complete(protocol, ip, port, location));

    // GTK reads the array up to the null entry, so that must stay last.
    const char* protocols[] = {"https://", "http://", nullptr};
    GtkWidget* dropdown = GTK_WIDGET(gtk_drop_down_new_from_strings(protocols));
    gtk_widget_set_halign(dropdown, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(dropdown, 5);
    gtk_widget_set_margin_bottom(dropdown, 5);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(dropdown), protocol == "https://" ? 0 : 1);
    adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), dropdown);

    GtkWidget* ip_row = entry_row(adw_entry_row_new(), gettext("Remote aria2 IP"), ip);
    GtkWidget* port_row = entry_row(adw_entry_row_new(), gettext("Remote aria2 Port"), port);
    // The secret is masked like a password; it lives in the secret store, not in plumo.conf.
    GtkWidget* secret_row = entry_row(adw_password_entry_row_new(), gettext("Remote aria2 RPC Secret"),
                                      win.appconf().text("remote_secret"));
    GtkWidget* location_row = entry_row(adw_entry_row_new(), gettext("Remote Download Location"), location);
    auto* remote = new RemoteRow{&context, GTK_SWITCH(remote_switch), GTK_DROP_DOWN(dropdown),
                                 ip_row, port_row, secret_row, location_row,
                                 win.appconf().text("remote_secret")};
    own_with(expander, "plumo-remote-row", remote);
    for (GtkWidget* entry : {ip_row, port_row, secret_row, location_row}) {
        adw_expander_row_add_row(ADW_EXPANDER_ROW(expander), entry);
        g_signal_connect(entry, "apply", G_CALLBACK(+[](AdwEntryRow*, gpointer data) {
                             set_remote(*static_cast<RemoteRow*>(data));
                         }),
                         remote);
    }
    // Connected after the initial selection above, which would otherwise run set_remote while the
    // dialog is being built and, with remote mode on, ask for a restart.
    g_signal_connect(dropdown, "notify::selected", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         set_remote(*static_cast<RemoteRow*>(data));
                     }),
                     remote);
    // The switch already has its stored state here, so opening the dialog with remote mode on does
    // not raise the restart dialog.
    g_signal_connect(remote_switch, "notify::active", G_CALLBACK(on_switch_remote), remote);
    return expander;
}

}  // namespace

// Assembles the page in the order the rows appear. The builders hand the address of `context` to
// their signal handlers, so it must be the object the dialog owns and not a temporary copy; the
// handlers use it long after this function has returned.
AdwPreferencesPage* build_advanced_settings_page(PreferencesContext& context) {
    AdwPreferencesPage* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_page_set_title(page, gettext("Advanced Settings"));
    adw_preferences_page_set_icon_name(page, "application-x-executable-symbolic");
    AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_add(group, build_authentication_row(context));
    adw_preferences_group_add(group, build_remote_time_row(context));
    adw_preferences_group_add(group, build_published_sums_row(context));
    adw_preferences_group_add(group, build_cookies_txt_row(context));
    adw_preferences_group_add(group, build_segments_row(context));
    adw_preferences_group_add(group, build_remote_mode_row(context));
    adw_preferences_page_add(page, group);
    // With a remote engine the user knows its address and secret already.
    if (context.win->engine().aria2c_subprocess) adw_preferences_page_add(page, build_local_engine_group(context));
    return page;
}

}  // namespace plumo
