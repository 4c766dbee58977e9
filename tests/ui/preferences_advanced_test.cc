// The Preferences dialog's "Advanced Settings" page with the real window, the real engine and
// the real keyring: each control checked against `appconf`, the saved plumo.conf, the secret
// store and what the engine really holds.
#include "app_harness.h"
#include "engine_fixture.h"
#include "http_test_server.h"
#include "download/thread.h"
#include "window/global_options.h"
#include "media_fixture.h"
#include "preferences_support.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "secret_store.h"
#include "window/preferences_cookies.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Compared in full against each alert's body, so any change to the wording in the dialog has to be
// made here as well.
constexpr const char* kRestart = "Please restart Plumo to apply the change.";

// Finds the page by its visible title and gives nullptr when no page matches, so a test asserts
// the result before using it. The comparison is exact: another wording or a translated title would
// not be found.
AdwPreferencesPage* advanced_page(AdwPreferencesDialog* dialog) {
    for (auto* page : descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
        if (std::string(adw_preferences_page_get_title(page)) == "Advanced Settings") return page;
    }
    return nullptr;
}

// The GTK cast lets a null pointer through, so a row without a switch gives nullptr here instead
// of a cast warning. The failure then shows up at the first use of the result.
GtkSwitch* switch_of(GtkWidget* row) {
    return GTK_SWITCH(find_descendant(row, [](GtkWidget* w) { return GTK_IS_SWITCH(w); }));
}

GtkWidget* button_labelled(GtkWidget* row, const std::string& label) {
    // Buttons that carry only an icon or a child widget have a null label, and comparing a
    // std::string with null is undefined, so the label is tested before it is compared.
    return find_descendant(row, [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w));
    });
}

// Setting the text alone does not emit "apply". The signal is sent by hand, as the entry row sends
// it when the user confirms an edit. Tests that set text without this helper leave a field edited
// but not applied.
void apply(GtkWidget* entry, const char* text) {
    gtk_editable_set_text(GTK_EDITABLE(entry), text);
    g_signal_emit_by_name(entry, "apply");
}

std::vector<AdwAlertDialog*> alerts(AppHarness& harness) {
    return descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG);
}

int restart_dialogs(AppHarness& harness) {
    int shown = 0;
    // The comparison yields 0 or 1 and is added to the count, so with two alerts open, one of them
    // asking for a restart, the result is 1. Only open alerts are found, which is why tests close
    // them between steps.
    for (auto* alert : alerts(harness)) shown += std::string(adw_alert_dialog_get_body(alert)) == kRestart;
    return shown;
}

void close_alerts(AppHarness& harness) {
    // The list was gathered before the first alert closes, so closing does not disturb the loop.
    // Forcing the close ignores a dialog that refuses to be closed. The widgets may outlast the
    // call for a moment, hence the wait below.
    for (auto* alert : alerts(harness)) adw_dialog_force_close(ADW_DIALOG(alert));
    // A fatal assertion in a helper leaves only the helper. The calling test would go on, with the
    // failure recorded.
    ASSERT_TRUE(spin_until([&] { return alerts(harness).empty(); }));
}

// Opens the store anew for each lookup, so the answer comes from the keyring itself and not from
// what the running application remembers. No entry gives an empty optional, which differs from an
// entry holding an empty text.
std::optional<std::string> keyring(const std::string& key) { return open_platform_secret_store()->lookup(key); }

// What the engine holds once the changes made so far have reached it.
std::string engine_option(AppHarness& harness, const std::string& name) {
    // Settings reach the engine after the control has changed, so reading at once could still
    // return the old value. A failure here is recorded, and the option is read all the same.
    EXPECT_TRUE(engine_changes_settled(harness));
    return harness.win().engine().api->global_options().value(name, "<unset>");
}

// An empty header list comes back from the engine as a lone line break.
bool engine_header_empty(AppHarness& harness) {
    // True for "" and for "\n", false for "X-Probe: 1\n". A missing option is read as "<unset>"
    // and therefore does not count as empty.
    return engine_option(harness, "header").find_first_not_of('\n') == std::string::npos;
}

// The key everywhere it is kept: in memory and in the saved file.
void expect_stored(AppHarness& harness, const std::string& key, const std::string& value) {
    // The key is added to the failure message because many tests call this helper several times in
    // a row. It does not suit the passwords and secrets: those are in memory in full while the
    // file holds an empty value for them.
    EXPECT_EQ(harness.win().appconf().text(key), value) << key;
    // The fallback text tells a key that was never written from one saved with an empty value.
    EXPECT_EQ(read_config().value(key, "<absent>"), value) << key;
}

TEST(AdvancedPage, holdsItsRowsInOrderWithTheirDefaults) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    AdwPreferencesPage* page = advanced_page(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(adw_preferences_page_get_icon_name(page), "application-x-executable-symbolic");
    // The list names the two expander rows but not the entries nested in them, such as "Username"
    // or "Remote aria2 IP". Those are looked up by their titles further down. Adding or moving a
    // top-level row means changing this list.
    EXPECT_EQ(row_titles(GTK_WIDGET(page)),
              (std::vector<std::string>{"Authentication", "Remote Timestamp", "Check Against Published Checksums",
                                        "Use cookies.txt", "Download Segments", "Remote Mode", "Address",
                                        "WebSocket Address", "RPC Secret", "New Secret"}));

    // The defaults: nothing to switch on yet.
    GtkWidget* auth = row_titled(dialog, "Authentication");
    // With no username and no password stored there is nothing to authenticate with, so the switch
    // cannot be used yet.
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(auth))));
    EXPECT_TRUE(ADW_IS_PASSWORD_ENTRY_ROW(row_titled(dialog, "Password")));
    EXPECT_FALSE(adw_switch_row_get_active(row_titled<AdwSwitchRow>(dialog, "Remote Timestamp")));
    // On without a key of its own; turned off, it is saved.
    AdwSwitchRow* sums = row_titled<AdwSwitchRow>(dialog, "Check Against Published Checksums");
    EXPECT_TRUE(adw_switch_row_get_active(sums));
    // The file is read straight after each flip without running the main loop, so saving has to
    // happen within the change handler. Turning the row on again writes "1" instead of dropping
    // the key.
    adw_switch_row_set_active(sums, FALSE);
    EXPECT_EQ(read_config().value("published_sums_check", "<absent>"), "0");
    adw_switch_row_set_active(sums, TRUE);
    EXPECT_EQ(read_config().value("published_sums_check", "<absent>"), "1");
    EXPECT_EQ(adw_spin_row_get_value(row_titled<AdwSpinRow>(dialog, "Download Segments")), 5);

    GtkWidget* cookies = row_titled(dialog, "Use cookies.txt");
    GtkWidget* import = button_labelled(cookies, "Import cookies.txt");
    GtkWidget* remove = button_labelled(cookies, "Remove cookies.txt");
    // Both buttons must exist before the calls below look at their classes, siblings and
    // visibility.
    ASSERT_TRUE(import && remove);
    EXPECT_TRUE(gtk_widget_has_css_class(import, "suggested-action"));
    EXPECT_TRUE(gtk_widget_has_css_class(remove, "destructive-action"));
    // Suffixes in order: import, remove, switch.
    EXPECT_EQ(gtk_widget_get_next_sibling(import), remove);
    EXPECT_EQ(gtk_widget_get_next_sibling(remove), GTK_WIDGET(switch_of(cookies)));
    // With no cookie file in place only the import button is offered, and the switch next to it
    // has nothing to turn on.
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
    // The count is asserted first because the next two lines read the entries by index. The order
    // matters to other tests too, which select by position: 0 is https and 1 is http.
    ASSERT_EQ(g_list_model_get_n_items(items), 2u);
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(items), 0), "https://");
    EXPECT_STREQ(gtk_string_list_get_string(GTK_STRING_LIST(items), 1), "http://");
    EXPECT_EQ(gtk_drop_down_get_selected(protocol), 0u);

    // From here on nothing is checked. The page is brought to the front and both expanders are
    // opened so that the nested rows are in the picture, and the wait gives the layout and the
    // opening animation time to finish.
    adw_preferences_dialog_set_visible_page(dialog, page);
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(auth), TRUE);
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(remote), TRUE);
    spin_for(std::chrono::milliseconds(400));
    screenshot("preferences-advanced");
}

TEST(AdvancedPage, opensWithTheStoredSettingsAndTheSecretsFromTheKeyring) {
    // The secrets and the file must be in place before the harness starts the application, since
    // the test is about what is read at the start. The secrets go to the keyring only and are not
    // part of the written configuration.
    ASSERT_TRUE(open_platform_secret_store()->store("auth_password", "pa55-w0rd").ok());
    ASSERT_TRUE(open_platform_secret_store()->store("remote_secret", "rpc-t0ken").ok());
    // All remote fields are filled while "remote" stays "0". The application therefore starts with
    // its own engine, and the test can tell a usable switch from one that is turned on.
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
    // Filling the controls from the stored values sets switches, texts and a selection from code.
    // None of that may be taken for a change by the user and raise a dialog.
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(Authentication, theSwitchIsUsableOnlyWithBothCredentialsAndThePasswordStaysInTheKeyring) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkSwitch* auth = switch_of(row_titled(dialog, "Authentication"));
    GtkWidget* username = row_titled(dialog, "Username");
    GtkWidget* password = row_titled(dialog, "Password");

    // One credential alone is saved, but it neither turns authentication on nor makes the switch
    // usable.
    apply(username, "ann");
    expect_stored(harness, "auth_username", "ann");
    expect_stored(harness, "auth", "0");
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));

    // Applying either entry takes both texts.
    gtk_editable_set_text(GTK_EDITABLE(username), "bob");
    // The new username was only typed, not applied. It is saved all the same because the apply on
    // the password reads both entries.
    apply(password, "pa55-w0rd");
    EXPECT_EQ(harness.win().appconf().text("auth_username"), "bob");
    EXPECT_EQ(harness.win().appconf().text("auth_password"), "pa55-w0rd");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_EQ(keyring("auth_password"), "pa55-w0rd");
    // The key stays in the file with an empty value, so the expected result is "" and not the
    // fallback for a missing key.
    EXPECT_EQ(read_config().value("auth_password", "<absent>"), "");
    // Searches the raw text of the whole file, which would also find the password under some other
    // key.
    EXPECT_EQ(read_file(home_dir() / ".plumo" / "plumo.conf").find("pa55-w0rd"), std::string::npos);

    gtk_switch_set_active(auth, TRUE);
    expect_stored(harness, "auth", "1");

    // Emptying one credential switches authentication off again.
    apply(username, "");
    expect_stored(harness, "auth", "0");
    EXPECT_FALSE(gtk_switch_get_active(auth));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(auth)));
    // Only the username was emptied, so the password must survive in the keyring while
    // authentication is off.
    EXPECT_EQ(keyring("auth_password").value_or(""), "pa55-w0rd");
}

// A locked keyring may hand the secrets over only after the dialog was opened with empty
// fields: applying another entry must not write those empty fields over them.
TEST(Authentication, aSecretThatArrivesAfterTheDialogOpenedIsNotOverwrittenByItsEmptyField) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkWidget* password = row_titled(dialog, "Password");
    GtkWidget* remote_secret = row_titled(dialog, "Remote aria2 RPC Secret");
    // The test means something only if the field starts empty: an empty field next to a filled
    // setting is the state under test.
    ASSERT_STREQ(gtk_editable_get_text(GTK_EDITABLE(password)), "");
    // Setting the values directly in the configuration after the dialog has opened plays the part
    // of a keyring that is unlocked late.
    harness.win().appconf().set("auth_password", "late-pa55");
    harness.win().appconf().set("remote_secret", "late-t0ken");

    // Each of these entries shares its group with a secret: the username with the password, the
    // port with the remote secret. Applying one takes the texts of the whole group, so an
    // untouched empty field must be told from one the user emptied.
    apply(row_titled(dialog, "Username"), "ann");
    apply(row_titled(dialog, "Remote aria2 Port"), "6800");
    EXPECT_EQ(harness.win().appconf().text("auth_password"), "late-pa55");
    EXPECT_EQ(harness.win().appconf().text("remote_secret"), "late-t0ken");
    EXPECT_EQ(keyring("auth_password"), "late-pa55");
    // The username "ann" and the late password make both credentials present, so the switch has to
    // follow the stored password and not the field as it was when the dialog opened.
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(switch_of(row_titled(dialog, "Authentication")))));

    // What the user types still counts, an emptied field included.
    apply(password, "typed");
    EXPECT_EQ(harness.win().appconf().text("auth_password"), "typed");
    // The same empty text as at the start, but this time it replaces "typed", so it counts as the
    // user's wish and is stored.
    apply(password, "");
    EXPECT_EQ(harness.win().appconf().text("auth_password"), "");
    apply(remote_secret, "t1");
    EXPECT_EQ(harness.win().appconf().text("remote_secret"), "t1");
}

TEST(RemoteTimestampAndSegments, eachChangeIsSavedAndReachesTheEngine) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* remote_time = row_titled<AdwSwitchRow>(dialog, "Remote Timestamp");
    ASSERT_NE(remote_time, nullptr);
    // The row starts off, so going on first makes both steps real changes. Starting with false
    // would change nothing and test nothing.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        adw_switch_row_set_active(remote_time, on);
        expect_stored(harness, "remote_time", on ? "1" : "0");
        EXPECT_EQ(engine_option(harness, "remote-time"), on ? "true" : "false");
    }

    auto* segments = row_titled<AdwSpinRow>(dialog, "Download Segments");
    ASSERT_NE(segments, nullptr);
    // Values outside 1 to 20 end up at the nearer limit: 25 is stored as 20, and 0 and -4 as 1. A
    // fraction loses its decimals, 3.4 becoming "3". The -4 comes when the row already stands at
    // 1, so there the stored value simply has to stay.
    const struct {
        double set;
        const char* stored;
    } cases[] = {{8, "8"}, {25, "20"}, {0, "1"}, {-4, "1"}, {20, "20"}, {1, "1"}, {3.4, "3"}};
    for (const auto& [set, stored] : cases) {
        SCOPED_TRACE(set);
        adw_spin_row_set_value(segments, set);
        expect_stored(harness, "download_segments", stored);
        // The engine gets the number under its own option name, "split", and must hold the limited
        // value, not the one that was asked for.
        EXPECT_EQ(engine_option(harness, "split"), stored);
    }
    EXPECT_EQ(alerts_shown(harness), 0);
}

int count_of(const std::string& text, const std::string& line) {
    int count = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa". The line searched for below cannot overlap itself.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

TEST(Saving, eachChangeSavesOnceAndSaysSoOnce) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    // Capturing starts only after the dialog is open, so that anything printed while starting up
    // or filling the controls is left out of the count.
    testing::internal::CaptureStdout();
    adw_switch_row_set_active(row_titled<AdwSwitchRow>(dialog, "Remote Timestamp"), TRUE);
    harness.win().save_appconf();
    const std::string printed = testing::internal::GetCapturedStdout();
    // One message belongs to the switch and one to the explicit save above. A third would mean
    // that a single change had been saved twice.
    EXPECT_EQ(count_of(printed, "Config saved\n"), 2) << printed;
}

// The cookie row's controls.
struct CookieControls {
    GtkWidget* import;
    GtkWidget* remove;
    GtkSwitch* use;

    // Looks the widgets up once and keeps plain pointers that own nothing, so the object may be
    // used only while its dialog exists.
    explicit CookieControls(AdwPreferencesDialog* dialog) {
        GtkWidget* row = row_titled(dialog, "Use cookies.txt");
        import = button_labelled(row, "Import cookies.txt");
        remove = button_labelled(row, "Remove cookies.txt");
        use = switch_of(row);
    }
    // Whether the row shows a file in place: the switch usable and "Remove" instead of "Import".
    bool shows_file() const {
        // The switch decides the answer and both buttons are checked against it. If the switch is
        // usable, "Remove" must be visible and "Import" hidden, so every call also fails the test
        // when the row is only half updated.
        const bool present = gtk_widget_get_sensitive(GTK_WIDGET(use));
        EXPECT_EQ(gtk_widget_get_visible(remove), present);
        EXPECT_NE(gtk_widget_get_visible(import), present);
        return present;
    }
};

// Each cookie is one line of seven fields divided by tabs: domain, subdomain flag, path, secure
// flag, expiry, name and value. An expiry of 0 marks a session cookie. The last line starts with a
// hash sign but is a cookie, since that prefix marks it as HttpOnly.
constexpr const char* kCookieFile =
    "# Netscape HTTP Cookie File\n"
    "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc123\n"
    "#HttpOnly_.example.org\tTRUE\t/\tTRUE\t2000000000\ttoken\tz9\n";

// Hands the file straight to the function that receives the user's choice, with no error set, so
// no file dialog has to be operated. Creating a GFile does not touch the disk, which lets tests
// choose a path that does not exist.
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
    ASSERT_TRUE(changed_global_option(harness.win(), "header", "X-Probe: 1").ok());

    choose(dialog, exported.path() / "browser-cookies.txt");
    EXPECT_EQ(read_file(copy), kCookieFile);
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    // The mask drops the file type bits that stat reports along with the permissions. Cookies can
    // stand in for a login, so only the owner may read the copy.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(cookies.shows_file());
    EXPECT_FALSE(gtk_switch_get_active(cookies.use));
    expect_stored(harness, "cookies_txt", "0");
    // The probe is still there, so importing alone has not touched the engine. The line break at
    // the end comes from the engine, which returns its headers one to a line.
    EXPECT_EQ(engine_option(harness, "header"), "X-Probe: 1\n");

    // The engine never holds the cookies for every site: each download carries its own.
    gtk_switch_set_active(cookies.use, TRUE);
    expect_stored(harness, "cookies_txt", "1");
    EXPECT_TRUE(engine_header_empty(harness)) << engine_option(harness, "header");

    // A second import replaces the copy and keeps the switch as it is.
    write_file(exported.path() / "newer.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tfresh\t1\n");
    // The source has another name this time, yet the copy keeps its fixed path and holds only the
    // newer content.
    choose(dialog, exported.path() / "newer.txt");
    EXPECT_EQ(read_file(copy), "127.0.0.1\tFALSE\t/\tFALSE\t0\tfresh\t1\n");
    EXPECT_TRUE(gtk_switch_get_active(cookies.use));

    // Turning the switch on has already emptied the header, so a new probe is needed to show that
    // removal clears it by itself.
    ASSERT_TRUE(changed_global_option(harness.win(), "header", "X-Probe: 2").ok());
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
    // The content is a valid cookie file and only the ending is wrong, so a rejection here can
    // come from the name alone.
    write_file(exported.path() / "cookies.json", kCookieFile);
    // A folder whose name ends in .txt gets past a check of the ending and has to be refused for
    // not being a file.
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
        // The number of alerts open after the case, not the number it adds. Nothing closes them in
        // between, so the folder brings the count to 1 and the missing file to 2. Reordering the
        // cases means recounting.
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
            // GTK reports a cancelled file dialog as an error with no file, which must pass
            // without a message. The test creates the error and frees it again after the call.
            GError* error = g_error_new_literal(GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED, "test");
            take_cookies_txt(context_of(dialog), nullptr, error);
            g_error_free(error);
        } else {
            // Only the dismissed case has no path, and it went the other way, so the optional
            // holds a value here.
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
            // The list hands out a new reference for each item, which the adopting pointer
            // releases at the end of every round.
            auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
            // Only windows of this process are listed, so the chooser is found when GTK draws it
            // itself and not when a desktop portal shows it from another process.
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
    // The row goes by whether something exists at that path, so a folder is enough to make the
    // switch usable. The trouble shows only when the switch is turned on.
    ASSERT_TRUE(cookies.shows_file());

    gtk_switch_set_active(cookies.use, TRUE);
    // The switch was set on the line before and is off again without the main loop having run, so
    // the handler itself takes the change back.
    EXPECT_FALSE(gtk_switch_get_active(cookies.use));
    expect_stored(harness, "cookies_txt", "0");
    ASSERT_EQ(alerts_shown(harness), 1);
    EXPECT_STREQ(adw_alert_dialog_get_heading(alerts(harness)[0]), "Couldn't use cookies.txt");
    // Closed so that the single alert expected further down can only come from the removal.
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

    // The pointers are borrowed from the dialog, so a reopened dialog needs a new object.
    explicit RemoteControls(AdwPreferencesDialog* dialog) {
        GtkWidget* row = row_titled(dialog, "Remote Mode");
        remote = switch_of(row);
        protocol = GTK_DROP_DOWN(find_descendant(row, [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); }));
        ip = row_titled(dialog, "Remote aria2 IP");
        port = row_titled(dialog, "Remote aria2 Port");
        secret = row_titled(dialog, "Remote aria2 RPC Secret");
        location = row_titled(dialog, "Remote Download Location");
    }
    // Tells whether the switch can be operated, not whether it is on. The two differ later, when
    // an emptied IP leaves remote mode on behind an unusable switch.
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
    // The IP is the last piece missing. The protocol needs no step of its own because the list
    // always has an entry selected, and the secret is still empty at this point.
    apply(remote.ip, "192.0.2.7");
    EXPECT_TRUE(remote.usable());
    EXPECT_FALSE(gtk_switch_get_active(remote.remote));
    // Nobody touched the protocol, yet the default selection is saved along with the applied
    // fields.
    expect_stored(harness, "remote_protocol", "https://");
    expect_stored(harness, "remote_ip", "192.0.2.7");
    expect_stored(harness, "remote_port", "6800");
    expect_stored(harness, "remote_location", "/srv/downloads");
    expect_stored(harness, "remote", "0");
    EXPECT_EQ(alerts_shown(harness), 0);

    // The secret goes to the keyring only; the port is kept as typed.
    apply(remote.secret, "rpc-t0ken");
    apply(remote.port, " 68o0");
    EXPECT_EQ(harness.win().appconf().text("remote_secret"), "rpc-t0ken");
    EXPECT_EQ(keyring("remote_secret"), "rpc-t0ken");
    EXPECT_EQ(read_config().value("remote_secret", "<absent>"), "");
    EXPECT_EQ(read_file(home_dir() / ".plumo" / "plumo.conf").find("rpc-t0ken"), std::string::npos);
    expect_stored(harness, "remote_port", " 68o0");
    // Selecting in the list saves at once, with no apply step, and stays silent while remote mode
    // is off.
    gtk_drop_down_set_selected(remote.protocol, 1);
    expect_stored(harness, "remote_protocol", "http://");
    EXPECT_EQ(alerts_shown(harness), 0);

    gtk_switch_set_active(remote.remote, TRUE);
    expect_stored(harness, "remote", "1");
    EXPECT_EQ(restart_dialogs(harness), 1);
    EXPECT_EQ(alert_body(harness.visible_dialog()), kRestart);
    // Each step closes its alert, so that the next count of 1 stands for exactly one new request.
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
    // Restores the address. The alerts are closed after both applies, so the count for switching
    // off starts from zero.
    apply(remote.ip, "192.0.2.7");
    close_alerts(harness);

    gtk_switch_set_active(remote.remote, FALSE);
    expect_stored(harness, "remote", "0");
    EXPECT_EQ(restart_dialogs(harness), 1);
    close_alerts(harness);
    // Nothing of this reached the running engine: it takes effect at the next start.
    EXPECT_FALSE(harness.win().engine().remote_successful);
}

// --- the local engine, for browser extensions ---

std::string subtitle_of(GtkWidget* row) {
    const char* text = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    return text ? text : "";
}

// Looks at the tooltip as it is now. The reveal button changes its own from "Show Secret" to "Hide
// Secret" when pressed, so a test that needs it twice must keep the pointer.
GtkWidget* button_with_tooltip(GtkWidget* row, const std::string& tooltip) {
    return find_descendant(row, [&](GtkWidget* w) {
        const char* text = gtk_widget_get_tooltip_text(w);
        return GTK_IS_BUTTON(w) && text && tooltip == text;
    });
}

// What the clipboard holds now, read as any program reads it.
std::string clipboard_text() {
    // Lives on this function's stack and is passed to the callback by address, so the function has
    // to wait for the callback before it returns.
    struct Read {
        bool done = false;
        std::string text;
    } read;
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        +[](GObject* clipboard, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Read*>(data);
            // The finished read hands over a string that must be freed, or null when the clipboard
            // holds no text. Null becomes an empty result.
            GCharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr));
            read->text = text ? text.get() : "";
            read->done = true;
        },
        &read);
    EXPECT_TRUE(spin_until([&] { return read.done; }));
    return read.text;
}

// A stock aria2 client, as a browser extension is one: Python's own JSON-RPC POST or its
// xmlrpc.client, with nothing of Plumo's. Returns its exit status and prints what it said.
int stock_client_adds(const std::string& kind, const std::string& secret, const std::string& address) {
    const std::string program =
        kind == "json-rpc"
            ? "import json, sys, urllib.request\n"
              "body = json.dumps({'jsonrpc': '2.0', 'id': 'extension', 'method': 'aria2.addUri',\n"
              "                   'params': ['token:' + sys.argv[1], [sys.argv[2]]]}).encode()\n"
              "answer = json.load(urllib.request.urlopen(urllib.request.Request(\n"
              "    'http://127.0.0.1:6801/jsonrpc', body, {'Content-Type': 'application/json'}), timeout=10))\n"
              "print(answer)\n"
              "sys.exit(0 if 'result' in answer else 1)\n"
            : "import sys, xmlrpc.client\n"
              "engine = xmlrpc.client.ServerProxy('http://127.0.0.1:6801/rpc')\n"
              "print(engine.aria2.addUri('token:' + sys.argv[1], [sys.argv[2]]))\n";
    // The secret and the address travel as arguments and are not pasted into the script, so no
    // character in them needs quoting. With -c, Python puts "-c" in sys.argv[0], so the secret is
    // sys.argv[1] and the address sys.argv[2].
    const char* argv[] = {"python3", "-c", program.c_str(), secret.c_str(), address.c_str(), nullptr};
    GCharPtr out, err;
    gchar* out_text = nullptr;
    gchar* err_text = nullptr;
    int wait_status = 0;
    GErrorSlot error;
    // Blocks this thread until the client exits. The window handles no events meanwhile, so a
    // download the client added can appear only once the caller runs the main loop again.
    const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &out_text, &err_text, &wait_status, error.out());
    out.reset(out_text);
    err.reset(err_text);
    EXPECT_TRUE(ran) << error.message();
    std::cout << kind << ": " << (out ? out.get() : "") << (err ? err.get() : "") << std::endl;
    // 0 means the engine accepted the download. A refusal gives 1, either from the script's own
    // check or because Python ends that way on an uncaught error. A client that never ran or was
    // killed by a signal gives -1.
    return ran && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

std::shared_ptr<DownloadThread> task_with_url(MainWindow& win, const std::string& url) {
    for (const auto& entry : win.downloads_snapshot()) {
        // Entries of another type turn into null in the cast and are passed over. The address must
        // match exactly, and nullptr means there is no such download.
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (task && task->url() == url) return task;
    }
    return nullptr;
}

bool row_in_list(MainWindow& win, const DownloadThread& task) { return is_shown(win, task); }

TEST(LocalEngine, aStockClientWithTheCopiedSecretAddsADownloadThatPlumoAdopts) {
    TempDir served;
    HttpTestServer server{served.path()};
    AppHarness harness;
    MainWindow& win = harness.win();
    win.scheduler_currently_downloading() = true;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    adw_preferences_dialog_set_visible_page(dialog, advanced_page(dialog));

    EXPECT_EQ(subtitle_of(row_titled(dialog, "Address")), "http://127.0.0.1:6801/jsonrpc");
    EXPECT_EQ(subtitle_of(row_titled(dialog, "WebSocket Address")), "ws://127.0.0.1:6801/jsonrpc");
    EXPECT_EQ(subtitle_of(row_titled(dialog, "New Secret")), "Takes effect at the next start of Plumo.");

    // Hidden at first, and the hidden form tells nothing of it.
    GtkWidget* secret_row = row_titled(dialog, "RPC Secret");
    ASSERT_NE(secret_row, nullptr);
    // An empty secret would make the two searches below meaningless, since an empty text is found
    // in every string.
    ASSERT_FALSE(win.engine().secret.empty());
    const std::string hidden = subtitle_of(secret_row);
    EXPECT_EQ(hidden.find(win.engine().secret), std::string::npos);
    // The first four characters are searched for as well, so a masked form that shows the
    // beginning of the secret would fail.
    EXPECT_EQ(hidden.find(win.engine().secret.substr(0, 4)), std::string::npos);
    auto* reveal = GTK_TOGGLE_BUTTON(button_with_tooltip(secret_row, "Show Secret"));
    ASSERT_NE(reveal, nullptr);
    gtk_toggle_button_set_active(reveal, TRUE);
    EXPECT_EQ(subtitle_of(secret_row), win.engine().secret);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(reveal)), "Hide Secret");
    // Collapsing the long group and scrolling to the end brings the rows of the local engine into
    // the picture. The wait comes first because the scroll range is right only after the layout
    // has settled.
    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(row_titled(dialog, "Remote Mode")), FALSE);
    spin_for(std::chrono::milliseconds(300));
    GtkWidget* scrolled = find_descendant(GTK_WIDGET(advanced_page(dialog)),
                                          [](GtkWidget* w) { return GTK_IS_SCROLLED_WINDOW(w); });
    if (scrolled) {
        GtkAdjustment* down = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        gtk_adjustment_set_value(down, gtk_adjustment_get_upper(down));
    }
    // Hidden again before the screenshot, so the picture shows the masked form. The subtitle must
    // return to exactly what it was before.
    gtk_toggle_button_set_active(reveal, FALSE);
    EXPECT_EQ(subtitle_of(secret_row), hidden);
    spin_for(std::chrono::milliseconds(300));
    screenshot("preferences-local-engine");

    // The user copies the secret, hidden as it is, and gives it to the extension.
    GtkWidget* copy = button_with_tooltip(secret_row, "Copy Secret");
    ASSERT_NE(copy, nullptr);
    // Copied while the row is masked, so the clipboard must get the real secret and not the text
    // on display. The clients below prove it by logging in with it.
    g_signal_emit_by_name(copy, "clicked");
    const std::string copied = clipboard_text();
    ASSERT_FALSE(copied.empty());
    g_signal_emit_by_name(button_with_tooltip(row_titled(dialog, "Address"), "Copy Address"), "clicked");
    EXPECT_EQ(clipboard_text(), "http://127.0.0.1:6801/jsonrpc");

    for (const std::string kind : {"json-rpc", "xml-rpc"}) {
        SCOPED_TRACE(kind);
        const std::string address = server.url("generate/64M/from-" + kind + ".bin?rate=100000");
        ASSERT_EQ(stock_client_adds(kind, copied, address), 0);
        std::shared_ptr<DownloadThread> adopted;
        ASSERT_TRUE(spin_until([&] { return (adopted = task_with_url(win, server.url("generate/64M/from-" + kind + ".bin"))) != nullptr; }));
        EXPECT_TRUE(row_in_list(win, *adopted));
    }

    // A client without the secret gets nowhere.
    const std::string refused = server.url("generate/64M/refused.bin");
    // One client sends a wrong secret, made by adding a character to the right one, and the other
    // sends none at all.
    EXPECT_NE(stock_client_adds("json-rpc", copied + "0", refused), 0);
    EXPECT_NE(stock_client_adds("xml-rpc", "", refused), 0);
    // That something does not appear can be shown only after waiting. Checked at once, the
    // download would be missing even if it had been accepted.
    spin_for(std::chrono::milliseconds(4500));
    EXPECT_EQ(task_with_url(win, refused), nullptr);
    // One for each protocol from the loop above. The refused attempts must not have left an entry
    // under any other address either.
    EXPECT_EQ(win.downloads_snapshot().size(), 2u);
}

// The inner block ends the first application before the second one starts, as both use port 6801
// for their engine. The two secrets are declared outside it so that they can be compared after the
// restart.
TEST(LocalEngine, aNewSecretIsKeptForTheNextStartWhileTheRunningEngineKeepsItsOwn) {
    std::string running;
    std::string fresh;
    {
        AppHarness harness;
        running = harness.win().engine().secret;
        // At first the keyring and the running engine agree, so the difference found later can
        // only come from the button.
        EXPECT_EQ(keyring("local_rpc_secret"), running);
        AdwPreferencesDialog* dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        GtkWidget* renew = button_labelled(row_titled(dialog, "New Secret"), "Make New Secret");
        ASSERT_NE(renew, nullptr);
        g_signal_emit_by_name(renew, "clicked");
        EXPECT_EQ(restart_dialogs(harness), 1);
        fresh = keyring("local_rpc_secret").value_or("");
        EXPECT_FALSE(fresh.empty());
        EXPECT_NE(fresh, running);
        // The row shows the secret to give the extensions; the engine still takes the old one.
        gtk_toggle_button_set_active(
            GTK_TOGGLE_BUTTON(button_with_tooltip(row_titled(dialog, "RPC Secret"), "Show Secret")), TRUE);
        EXPECT_EQ(subtitle_of(row_titled(dialog, "RPC Secret")), fresh);
        // The application's own connection must go on working with the old secret after the
        // keyring has changed.
        EXPECT_NO_THROW(harness.win().engine().api->global_options());
        // A separate connection with an explicit secret asks the engine directly, whatever the
        // application has stored. The old secret is accepted and the new one refused with an
        // RpcError until the restart.
        EXPECT_NO_THROW(Aria2Client::create("http://127.0.0.1", "6801", running)->global_options());
        EXPECT_THROW(Aria2Client::create("http://127.0.0.1", "6801", fresh)->global_options(), RpcError);
        close_alerts(harness);
        adw_dialog_force_close(ADW_DIALOG(dialog));

        // Opened again, the dialog shows the waiting secret.
        dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        GtkWidget* secret_row = row_titled(dialog, "RPC Secret");
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button_with_tooltip(secret_row, "Show Secret")), TRUE);
        EXPECT_EQ(subtitle_of(secret_row), fresh);
    }
    AppHarness restarted;
    EXPECT_EQ(restarted.win().engine().secret, fresh);
    EXPECT_NO_THROW(Aria2Client::create("http://127.0.0.1", "6801", fresh)->global_options());
    // After the restart the roles are swapped: the old secret no longer opens the engine.
    EXPECT_THROW(Aria2Client::create("http://127.0.0.1", "6801", running)->global_options(), RpcError);
}

TEST(LocalEngine, isNotOfferedWithARemoteEngine) {
    const int port = free_local_port();
    // Declared before the harness, so the second engine is running when the application connects
    // at its start and is stopped only after the application has gone.
    SecondEngine remote(port);
    write_config({{"remote", "1"}, {"remote_protocol", "http://"}, {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(port)}, {"remote_secret", remote.secret()}});
    AppHarness harness;
    // Without a connection to the second engine the missing rows below would say nothing about
    // remote mode, so the test stops here.
    ASSERT_TRUE(harness.win().engine().remote_successful);
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    for (const char* title : {"Address", "WebSocket Address", "RPC Secret", "New Secret"}) {
        EXPECT_EQ(row_titled(dialog, title), nullptr) << title;
    }
    // With the local engine the same page goes on with four more rows after this one. Being last
    // shows that nothing else took their place.
    EXPECT_EQ(row_titles(GTK_WIDGET(advanced_page(dialog))).back(), "Remote Mode");
}

}  // namespace
}  // namespace plumo::test
