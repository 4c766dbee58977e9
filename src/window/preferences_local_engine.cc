// The "Local Engine" group of "Advanced Settings": where browser extensions and other aria2
// clients reach the engine that Plumo starts, the secret they need, and a way to make a new
// one. The running engine keeps the secret it was started with, so a new secret is stored for
// the next start.
#include "engine_launch.h"
#include "log.h"
#include "random_secret.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/preferences.h"
#include "window/preferences_pages.h"
#include "window/preferences_widgets.h"

#include <optional>
#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

// Shown in place of the secret; always as long, so it tells nothing about the secret.
constexpr const char* kHiddenSecret = "\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf\u25cf";

std::string engine_address(const char* scheme) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(kLocalEnginePort) + "/jsonrpc";
}

// `source` only decides which display's clipboard gets the text. The toast goes to the preferences
// dialog, so `context` must still be alive when a copy button is clicked.
void copy_to_clipboard(PreferencesContext& context, GtkWidget* source, const std::string& text) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(source), text.c_str());
    adw_preferences_dialog_add_toast(context.dialog, adw_toast_new(gettext("Copied to the clipboard")));
}

// Takes toggle buttons as well, since GtkToggleButton is a GtkButton, and returns the widget it
// was given so that a call can wrap the constructor. Without the centring the button would stretch
// to the height of its row.
GtkWidget* icon_suffix(GtkWidget* button, const char* icon) {
    gtk_button_set_icon_name(GTK_BUTTON(button), icon);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "flat");
    return button;
}

GtkWidget* plain_row(const char* title) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // Subtitles are addresses and secrets, never markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    return row;
}

// What one copy button needs when it is clicked. The text is the record's own copy, because the
// string passed to address_row is a temporary that is gone by then; `context` is only borrowed.
struct CopiedText {
    PreferencesContext* context;
    std::string text;
};

// A row that shows an address, with a button that copies it.
GtkWidget* address_row(PreferencesContext& context, const char* title, const std::string& address) {
    GtkWidget* row = plain_row(title);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), address.c_str());
    adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(row), TRUE);
    GtkWidget* copy = icon_suffix(gtk_button_new(), "edit-copy-symbolic");
    gtk_widget_set_tooltip_text(copy, gettext("Copy Address"));
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), copy);
    auto* copied = new CopiedText{&context, address};
    // The button owns the record that its handler reads, so the record lasts as long as the button
    // can be clicked.
    own_with(copy, "plumo-copied-text", copied);
    g_signal_connect(copy, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                         auto* copied = static_cast<CopiedText*>(data);
                         copy_to_clipboard(*copied->context, GTK_WIDGET(button), copied->text);
                     }),
                     copied);
    return row;
}

// The state shared by the reveal, copy and new-secret buttons. The row widget owns it, while its
// pointers are borrowed. `secret` can differ from the secret the running engine accepts, once a
// new one has been stored.
struct SecretRow {
    PreferencesContext* context;
    std::string secret;           // the secret of the next start
    GtkWidget* row;
    // Null until build_secret_row has made the button; show_secret reads it, so it must not run
    // before that.
    GtkToggleButton* reveal;
};

// Derives the whole display from the toggle and the record, so it has to run after either of them
// changes. Nothing else writes this row's subtitle.
void show_secret(SecretRow& secret) {
    const bool revealed = gtk_toggle_button_get_active(secret.reveal);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(secret.row), revealed ? secret.secret.c_str() : kHiddenSecret);
    // Selectable only while revealed; otherwise a user could select the dots and copy them in the
    // belief that they are the secret.
    adw_action_row_set_subtitle_selectable(ADW_ACTION_ROW(secret.row), revealed);
    gtk_button_set_icon_name(GTK_BUTTON(secret.reveal), revealed ? "view-conceal-symbolic" : "view-reveal-symbolic");
    gtk_widget_set_tooltip_text(GTK_WIDGET(secret.reveal),
                                revealed ? gettext("Hide Secret") : gettext("Show Secret"));
}

// Makes the secret, stores it and only then puts it into the record. After a failure the row
// therefore still shows and copies the previous secret, which is the one that stays in force.
// Without a window or a secret store it returns silently.
void make_new_secret(SecretRow& secret) {
    MainWindow* win = secret.context->window();
    if (!win || !win->secrets()) return;
    std::string fresh;
    Status stored = Status::success();
    // An exception from either call becomes a failed Status, so both kinds of failure end in the
    // same log line and alert, and none travels up through GTK's C signal code.
    try {
        fresh = make_random_secret();
        stored = win->secrets()->store(kLocalRpcSecretKey, fresh);
    } catch (const std::exception& failure) {
        stored = Status::failure(failure.what());
    }
    if (!stored.ok()) {
        log_line("The new engine secret could not be stored: " + stored.message());
        adw_dialog_present(new_ok_alert(gettext("Couldn't store the new secret"), stored.message().c_str()),
                           secret.context->dialog_widget());
        return;
    }
    log_line("A new engine secret is stored for the next start.");
    // From here on the copy button hands out the new secret too, since its handler reads this
    // record at each click.
    secret.secret = std::move(fresh);
    show_secret(secret);
    restart_plumo_dialog(secret.context->dialog_widget());
}

// Returns the record instead of the widget, because build_new_secret_row needs it as well; the
// caller adds `row` to the group. The window must exist while the page is built, as `win` is
// dereferenced unchecked.
SecretRow* build_secret_row(PreferencesContext& context) {
    MainWindow& win = *context.win;
    // A secret made earlier in this run waits in the secret store for the next start.
    const std::optional<std::string> stored = win.secrets() ? win.secrets()->lookup(kLocalRpcSecretKey) : std::nullopt;
    // A missing store, a missing entry and an empty entry all fall back to the secret of the
    // running engine.
    auto* secret = new SecretRow{&context, stored && !stored->empty() ? *stored : win.engine().secret,
                                 plain_row(gettext("RPC Secret")), nullptr};
    own_with(secret->row, "plumo-local-engine-secret", secret);
    secret->reveal = GTK_TOGGLE_BUTTON(icon_suffix(gtk_toggle_button_new(), "view-reveal-symbolic"));
    adw_action_row_add_suffix(ADW_ACTION_ROW(secret->row), GTK_WIDGET(secret->reveal));
    GtkWidget* copy = icon_suffix(gtk_button_new(), "edit-copy-symbolic");
    gtk_widget_set_tooltip_text(copy, gettext("Copy Secret"));
    adw_action_row_add_suffix(ADW_ACTION_ROW(secret->row), copy);
    // Needs the toggle made above. A new toggle is off, so the row starts with the dots.
    show_secret(*secret);
    g_signal_connect(secret->reveal, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer data) {
                         show_secret(*static_cast<SecretRow*>(data));
                     }),
                     secret);
    // Copies the real secret even while the row shows dots, so it need not be revealed to be used.
    g_signal_connect(copy, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                         auto* secret = static_cast<SecretRow*>(data);
                         copy_to_clipboard(*secret->context, GTK_WIDGET(button), secret->secret);
                     }),
                     secret);

    return secret;
}

// Its subtitle says when the new secret counts.
GtkWidget* build_new_secret_row(SecretRow& secret) {
    GtkWidget* row = plain_row(gettext("New Secret"));
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), gettext("Takes effect at the next start of Plumo."));
    GtkWidget* renew = suffix_button(gettext("Make New Secret"), nullptr);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), renew);
    // The record belongs to the secret row, not to this one. Both rows sit in the same group;
    // moving this one elsewhere would need another owner for the record.
    g_signal_connect(renew, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         make_new_secret(*static_cast<SecretRow*>(data));
                     }),
                     &secret);
    return row;
}

}  // namespace

AdwPreferencesGroup* build_local_engine_group(PreferencesContext& context) {
    AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(group, gettext("Local Engine"));
    adw_preferences_group_set_description(
        group, gettext("Browser extensions and other aria2 clients reach Plumo's engine here."));
    adw_preferences_group_add(group, address_row(context, gettext("Address"), engine_address("http")));
    adw_preferences_group_add(group, address_row(context, gettext("WebSocket Address"), engine_address("ws")));
    // Built before the row below it, whose button works on this record.
    SecretRow* secret = build_secret_row(context);
    adw_preferences_group_add(group, secret->row);
    adw_preferences_group_add(group, build_new_secret_row(*secret));
    return group;
}

}  // namespace plumo
