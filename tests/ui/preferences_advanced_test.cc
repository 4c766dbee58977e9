// The Preferences dialog's "Advanced Settings" page with the real window, the real engine and
// the real keyring: each control checked against `appconf`, the saved plumo.conf, the secret
// store and what the engine really holds.
#include "app_harness.h"
#include "global_options.h"
#include "media_fixture.h"
#include "preferences_support.h"
#include "sandbox.h"
#include "secret_store.h"
#include "window/preferences_cookies.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRestart = "Please restart Plumo to apply the change.";

AdwPreferencesPage* advanced_page(AdwPreferencesDialog* dialog) {
    for (auto* page : descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
        if (std::string(adw_preferences_page_get_title(page)) == "Advanced Settings") return page;
    }
    return nullptr;
}

GtkSwitch* switch_of(GtkWidget* row) {
    return GTK_SWITCH(find_descendant(row, [](GtkWidget* w) { return GTK_IS_SWITCH(w); }));
}

GtkWidget* button_labelled(GtkWidget* row, const std::string& label) {
    return find_descendant(row, [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w));
    });
}

void apply(GtkWidget* entry, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(entry), text);
    g_signal_emit_by_name(entry, "apply");
}

std::vector<AdwAlertDialog*> alerts(AppHarness& harness) {
    return descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG);
}

int restart_dialogs(AppHarness& harness) {
    int shown = 0;
    for (auto* alert : alerts(harness)) shown += std::string(adw_alert_dialog_get_body(alert)) == kRestart;
    return shown;
}

void close_alerts(AppHarness& harness) {
    for (auto* alert : alerts(harness)) adw_dialog_force_close(ADW_DIALOG(alert));
    ASSERT_TRUE(spin_until([&] { return alerts(harness).empty(); }));
}

std::optional<std::string> keyring(const std::string& key) { return open_platform_secret_store()->lookup(key); }

std::string engine_option(AppHarness& harness, const std::string& name) {
    return harness.win().api->global_options().value(name, "<unset>");
}

// An empty header list comes back from the engine as a lone line break.
bool engine_header_empty(AppHarness& harness) {
    return engine_option(harness, "header").find_first_not_of('\n') == std::string::npos;
}

// The key everywhere it is kept: in memory and in the saved file.
void expect_stored(AppHarness& harness, const std::string& key, const std::string& value) {
    EXPECT_EQ(harness.win().appconf.text(key), value) << key;
    EXPECT_EQ(read_config().value(key, "<absent>"), value) << key;
}

TEST(AdvancedPage, holdsItsRowsInOrderWithTheirDefaults) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    AdwPreferencesPage* page = advanced_page(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(adw_preferences_page_get_icon_name(page), "application-x-executable-symbolic");
    EXPECT_EQ(row_titles(GTK_WIDGET(page)),
              (std::vector<std::string>{"Authentication", "Remote Timestamp", "Use cookies.txt", "Download Segments",
                                        "Remote Mode"}));

    // The defaults: nothing to switch on yet.
    GtkWidget* auth = row_titled(dialog, "Authentication");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(auth))));
    EXPECT_TRUE(ADW_IS_PASSWORD_ENTRY_ROW(row_titled(dialog, "Password")));
    EXPECT_FALSE(adw_switch_row_get_active(row_titled<AdwSwitchRow>(dialog, "Remote Timestamp")));
    EXPECT_EQ(adw_spin_row_get_value(row_titled<AdwSpinRow>(dialog, "Download Segments")), 5);

    GtkWidget* cookies = row_titled(dialog, "Use cookies.txt");
    GtkWidget* import = button_labelled(cookies, "Import cookies.txt");
    GtkWidget* remove = button_labelled(cookies, "Remove cookies.txt");
    ASSERT_TRUE(import && remove);
    EXPECT_TRUE(gtk_widget_has_css_class(import, "suggested-action"));
    EXPECT_TRUE(gtk_widget_has_css_class(remove, "destructive-action"));
    // Suffixes in order: import, remove, switch.
    EXPECT_EQ(gtk_widget_get_next_sibling(import), remove);
    EXPECT_EQ(gtk_widget_get_next_sibling(remove), GTK_WIDGET(switch_of(cookies)));
    EXPECT_TRUE(gtk_widget_get_visible(import));
    EXPECT_FALSE(gtk_widget_get_visible(remove));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(cookies))));

    GtkWidget* remote = row_titled(dialog, "Remote Mode");
    EXPECT_STREQ(adw_expander_row_get_subtitle(ADW_EXPANDER_ROW(remote)),
                 "Use Plumo as a GUI for a remote aria2c instance.\n"
                 "This will disable the video download functionality.\n"
                 "The browser extension will not work when Remote Mode is enabled.");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(remote))));
    EXPECT_TRUE(ADW_IS_PASSWORD_ENTRY_ROW(row_titled(dialog, "Remote aria2 RPC Secret")));
    auto* protocol = GTK_DROP_DOWN(find_descendant(remote, [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); }));
    ASSERT_NE(protocol, nullptr);
    GListModel* items = gtk_drop_down_get_model(protocol);
    ASSERT_EQ(g_list_model_get_n_items(items), 2u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(items), 0), "https://");
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(items), 1), "http://");
    EXPECT_EQ(gtk_drop_down_get_selected(protocol), 0u);

    adw_preferences_dialog_set_visible_page(dialog, page);
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(auth), TRUE);
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(remote), TRUE);
    spin_for(std::chrono::milliseconds(400));
    screenshot("preferences-advanced");
}

TEST(AdvancedPage, opensWithTheStoredSettingsAndTheSecretsFromTheKeyring) {
    ASSERT_TRUE(open_platform_secret_store()->store("auth_password", "pa55-w0rd").ok());
    ASSERT_TRUE(open_platform_secret_store()->store("remote_secret", "rpc-t0ken").ok());
    write_config({{"auth", "1"}, {"auth_username", "ann"}, {"remote_time", "1"}, {"download_segments", "12"},
                  {"remote", "0"}, {"remote_protocol", "http://"}, {"remote_ip", "192.0.2.7"},
                  {"remote_port", "6800"}, {"remote_location", "/srv/downloads"}});
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkSwitch* auth = switch_of(row_titled(dialog, "Authentication"));
    EXPECT_TRUE(gtk_switch_get_active(auth));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Username"))), "ann");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Password"))), "pa55-w0rd");
    EXPECT_TRUE(adw_switch_row_get_active(row_titled<AdwSwitchRow>(dialog, "Remote Timestamp")));
    EXPECT_EQ(adw_spin_row_get_value(row_titled<AdwSpinRow>(dialog, "Download Segments")), 12);

    GtkWidget* remote = row_titled(dialog, "Remote Mode");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(remote))));
    EXPECT_FALSE(gtk_switch_get_active(switch_of(remote)));
    auto* protocol = GTK_DROP_DOWN(find_descendant(remote, [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); }));
    EXPECT_EQ(gtk_drop_down_get_selected(protocol), 1u);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Remote aria2 IP"))), "192.0.2.7");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Remote aria2 Port"))), "6800");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Remote aria2 RPC Secret"))), "rpc-t0ken");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_titled(dialog, "Remote Download Location"))),
                 "/srv/downloads");
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(Authentication, theSwitchIsUsableOnlyWithBothCredentialsAndThePasswordStaysInTheKeyring) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkSwitch* auth = switch_of(row_titled(dialog, "Authentication"));
    GtkWidget* username = row_titled(dialog, "Username");
    GtkWidget* password = row_titled(dialog, "Password");

    apply(username, "ann");
    expect_stored(harness, "auth_username", "ann");
    expect_stored(harness, "auth", "0");
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));

    // Applying either entry takes both texts.
    gtk_editable_set_text(GTK_EDITABLE(username), "bob");
    apply(password, "pa55-w0rd");
    EXPECT_EQ(harness.win().appconf.text("auth_username"), "bob");
    EXPECT_EQ(harness.win().appconf.text("auth_password"), "pa55-w0rd");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_EQ(keyring("auth_password"), "pa55-w0rd");
    EXPECT_EQ(read_config().value("auth_password", "<absent>"), "");
    EXPECT_EQ(read_file(home_dir() / ".plumo" / "plumo.conf").find("pa55-w0rd"), std::string::npos);

    gtk_switch_set_active(auth, TRUE);
    expect_stored(harness, "auth", "1");

    // Emptying one credential switches authentication off again.
    apply(username, "");
    expect_stored(harness, "auth", "0");
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));
    EXPECT_EQ(keyring("auth_password").value_or(""), "pa55-w0rd");
}

TEST(RemoteTimestampAndSegments, eachChangeIsSavedAndReachesTheEngine) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* remote_time = row_titled<AdwSwitchRow>(dialog, "Remote Timestamp");
    ASSERT_NE(remote_time, nullptr);
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        adw_switch_row_set_active(remote_time, on);
        expect_stored(harness, "remote_time", on ? "1" : "0");
        EXPECT_EQ(engine_option(harness, "remote-time"), on ? "true" : "false");
    }

    auto* segments = row_titled<AdwSpinRow>(dialog, "Download Segments");
    ASSERT_NE(segments, nullptr);
    const struct {
        double set;
        const char* stored;
    } cases[] = {{8, "8"}, {25, "20"}, {0, "1"}, {-4, "1"}, {20, "20"}, {1, "1"}, {3.4, "3"}};
    for (const auto& [set, stored] : cases) {
        SCOPED_TRACE(set);
        adw_spin_row_set_value(segments, set);
        expect_stored(harness, "download_segments", stored);
        EXPECT_EQ(engine_option(harness, "split"), stored);
    }
    EXPECT_EQ(alerts_shown(harness), 0);
}

// The cookie row's controls.
struct CookieControls {
    GtkWidget* import;
    GtkWidget* remove;
    GtkSwitch* use;

    explicit CookieControls(AdwPreferencesDialog* dialog) {
        GtkWidget* row = row_titled(dialog, "Use cookies.txt");
        import = button_labelled(row, "Import cookies.txt");
        remove = button_labelled(row, "Remove cookies.txt");
        use = switch_of(row);
    }
    // Whether the row shows a file in place: the switch usable and "Remove" instead of "Import".
    bool shows_file() const {
        const bool present = gtk_widget_get_sensitive(GTK_WIDGET(use));
        EXPECT_EQ(gtk_widget_get_visible(remove), present);
        EXPECT_NE(gtk_widget_get_visible(import), present);
        return present;
    }
};

constexpr const char* kCookieFile =
    "# Netscape HTTP Cookie File\n"
    "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n"
    "#HttpOnly_.example.org\tTRUE\t/\tTRUE\t2000000000\ttoken\tz9\n";

void choose(AdwPreferencesDialog* dialog, const fs::path& file) {
    auto chosen = GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
    take_cookies_txt(context_of(dialog), chosen.get(), nullptr);
}

TEST(CookiesTxt, importIsACopyThatSendsNothingAndRemovalClearsTheEngineHeader) {
    TempDir exported;
    write_file(exported.path() / "browser-cookies.txt", kCookieFile);
    const fs::path copy = home_dir() / ".plumo" / "cookies.txt";
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    CookieControls cookies(dialog);
    ASSERT_FALSE(cookies.shows_file());
    // A header the engine held before: only turning cookies on or off replaces it.
    ASSERT_TRUE(set_aria2c_custom_global_option(harness.win(), "header", "X-Probe: 1").ok());

    choose(dialog, exported.path() / "browser-cookies.txt");
    EXPECT_EQ(read_file(copy), kCookieFile);
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(cookies.shows_file());
    EXPECT_FALSE(gtk_switch_get_active(cookies.use));
    expect_stored(harness, "cookies_txt", "0");
    EXPECT_EQ(engine_option(harness, "header"), "X-Probe: 1\n");

    // The engine never holds the cookies for every site: each download carries its own.
    gtk_switch_set_active(cookies.use, TRUE);
    expect_stored(harness, "cookies_txt", "1");
    EXPECT_TRUE(engine_header_empty(harness)) << engine_option(harness, "header");

    // A second import replaces the copy and keeps the switch as it is.
    write_file(exported.path() / "newer.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tfresh\t1\n");
    choose(dialog, exported.path() / "newer.txt");
    EXPECT_EQ(read_file(copy), "127.0.0.1\tFALSE\t/\tFALSE\t0\tfresh\t1\n");
    EXPECT_TRUE(gtk_switch_get_active(cookies.use));

    ASSERT_TRUE(set_aria2c_custom_global_option(harness.win(), "header", "X-Probe: 2").ok());
    g_signal_emit_by_name(cookies.remove, "clicked");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(cookies.shows_file());
    EXPECT_FALSE(gtk_switch_get_active(cookies.use));
    expect_stored(harness, "cookies_txt", "0");
    EXPECT_TRUE(engine_header_empty(harness)) << engine_option(harness, "header");
    // The original export is the user's own and stays.
    EXPECT_TRUE(fs::exists(exported.path() / "browser-cookies.txt"));
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(CookiesTxt, choicesThatAreNoCookieFileChangeNothing) {
    TempDir exported;
    write_file(exported.path() / "cookies.json", kCookieFile);
    fs::create_directories(exported.path() / "folder.txt");
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    CookieControls cookies(dialog);
    const fs::path copy = home_dir() / ".plumo" / "cookies.txt";

    const struct {
        const char* what;
        std::optional<fs::path> file;
        bool dismissed;
        int alerts;
    } cases[] = {
        {"dismissed", std::nullopt, true, 0},
        {"another ending", exported.path() / "cookies.json", false, 0},
        {"a folder", exported.path() / "folder.txt", false, 1},
        {"a file that is gone", exported.path() / "gone.txt", false, 2},
    };
    for (const auto& [what, file, dismissed, shown] : cases) {
        SCOPED_TRACE(what);
        if (dismissed) {
            GError* error = g_error_new_literal(GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED, "test");
            take_cookies_txt(context_of(dialog), nullptr, error);
            g_error_free(error);
        } else {
            choose(dialog, *file);
        }
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(cookies.shows_file());
        EXPECT_EQ(alerts_shown(harness), shown);
    }

    // The button opens the file dialog over the main window.
    g_signal_emit_by_name(cookies.import, "clicked");
    auto chooser_open = [] {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
            if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get()))) return true;
        }
        return false;
    };
    EXPECT_TRUE(spin_until(chooser_open));
}

TEST(CookiesTxt, aCopyThatCannotBeReadIsNamedAndTheSwitchStaysOff) {
    // A folder where the copy should be: present, but no file to read.
    fs::create_directories(home_dir() / ".plumo" / "cookies.txt");
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    CookieControls cookies(dialog);
    ASSERT_TRUE(cookies.shows_file());

    gtk_switch_set_active(cookies.use, TRUE);
    EXPECT_FALSE(gtk_switch_get_active(cookies.use));
    expect_stored(harness, "cookies_txt", "0");
    ASSERT_EQ(alerts_shown(harness), 1);
    EXPECT_STREQ(adw_alert_dialog_get_heading(alerts(harness)[0]), "Couldn't use cookies.txt");
    close_alerts(harness);

    // Removing a folder it cannot delete as a file says so and keeps the row as it is.
    write_file(home_dir() / ".plumo" / "cookies.txt" / "inside", "x");
    g_signal_emit_by_name(cookies.remove, "clicked");
    EXPECT_TRUE(cookies.shows_file());
    ASSERT_EQ(alerts_shown(harness), 1);
    EXPECT_STREQ(adw_alert_dialog_get_heading(alerts(harness)[0]), "Couldn't remove cookies.txt");
}

struct RemoteControls {
    GtkSwitch* remote;
    GtkDropDown* protocol;
    GtkWidget* ip;
    GtkWidget* port;
    GtkWidget* secret;
    GtkWidget* location;

    explicit RemoteControls(AdwPreferencesDialog* dialog) {
        GtkWidget* row = row_titled(dialog, "Remote Mode");
        remote = switch_of(row);
        protocol = GTK_DROP_DOWN(find_descendant(row, [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); }));
        ip = row_titled(dialog, "Remote aria2 IP");
        port = row_titled(dialog, "Remote aria2 Port");
        secret = row_titled(dialog, "Remote aria2 RPC Secret");
        location = row_titled(dialog, "Remote Download Location");
    }
    bool usable() const { return gtk_widget_get_sensitive(GTK_WIDGET(remote)); }
};

TEST(RemoteMode, theSwitchNeedsEverythingButTheSecretAndEveryChangeAsksForARestart) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    RemoteControls remote(dialog);
    ASSERT_FALSE(remote.usable());

    // Filled in one by one; nothing asks for a restart while remote mode is off.
    apply(remote.port, "6800");
    EXPECT_FALSE(remote.usable());
    apply(remote.location, "/srv/downloads");
    EXPECT_FALSE(remote.usable());
    apply(remote.ip, "192.0.2.7");
    EXPECT_TRUE(remote.usable());
    EXPECT_FALSE(gtk_switch_get_active(remote.remote));
    expect_stored(harness, "remote_protocol", "https://");
    expect_stored(harness, "remote_ip", "192.0.2.7");
    expect_stored(harness, "remote_port", "6800");
    expect_stored(harness, "remote_location", "/srv/downloads");
    expect_stored(harness, "remote", "0");
    EXPECT_EQ(alerts_shown(harness), 0);

    // The secret goes to the keyring only; the port is kept as typed.
    apply(remote.secret, "rpc-t0ken");
    apply(remote.port, " 68o0");
    EXPECT_EQ(harness.win().appconf.text("remote_secret"), "rpc-t0ken");
    EXPECT_EQ(keyring("remote_secret"), "rpc-t0ken");
    EXPECT_EQ(read_config().value("remote_secret", "<absent>"), "");
    EXPECT_EQ(read_file(home_dir() / ".plumo" / "plumo.conf").find("rpc-t0ken"), std::string::npos);
    expect_stored(harness, "remote_port", " 68o0");
    gtk_drop_down_set_selected(remote.protocol, 1);
    expect_stored(harness, "remote_protocol", "http://");
    EXPECT_EQ(alerts_shown(harness), 0);

    gtk_switch_set_active(remote.remote, TRUE);
    expect_stored(harness, "remote", "1");
    EXPECT_EQ(restart_dialogs(harness), 1);
    EXPECT_EQ(alert_body(harness.visible_dialog()), kRestart);
    close_alerts(harness);

    // While on, each applied field and the protocol ask again.
    apply(remote.location, "/srv/other");
    EXPECT_EQ(restart_dialogs(harness), 1);
    close_alerts(harness);
    gtk_drop_down_set_selected(remote.protocol, 0);
    expect_stored(harness, "remote_protocol", "https://");
    EXPECT_EQ(restart_dialogs(harness), 1);
    close_alerts(harness);

    // An empty IP makes the switch unusable but leaves remote mode as it was.
    apply(remote.ip, "");
    EXPECT_FALSE(remote.usable());
    EXPECT_TRUE(gtk_switch_get_active(remote.remote));
    expect_stored(harness, "remote", "1");
    close_alerts(harness);
    apply(remote.ip, "192.0.2.7");
    close_alerts(harness);

    gtk_switch_set_active(remote.remote, FALSE);
    expect_stored(harness, "remote", "0");
    EXPECT_EQ(restart_dialogs(harness), 1);
    close_alerts(harness);
    // Nothing of this reached the running engine: it takes effect at the next start.
    EXPECT_FALSE(harness.win().remote_successful);
}

}  // namespace
}  // namespace plumo::test
