// The Preferences dialog's "Torrent Settings" page with the real window and the real engine:
// each row checked against `appconf`, the saved plumo.conf, the engine's global options and the
// sidebar's torrent button.
#include "app_harness.h"
#include "engine_fixture.h"
#include "file_drop.h"
#include "media_fixture.h"
#include "preferences_support.h"
#include "rpc_recording_proxy.h"
#include "sandbox.h"
#include "torrent_fixture.h"
#include "window/preferences_folder.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Drives the dialog's widgets from code and then compares up to four views of the same setting:
// the widget, the window's in-memory configuration, the file on disk and the running engine. The
// helpers find rows, switches, buttons and alerts by their English text, so a changed title breaks
// the lookup rather than one check. A test writes its configuration first, then builds the
// harness, opens the dialog and changes a row. Engine values are read only after the pending
// changes have settled, since they travel apart from the save. The titles listed here are in page
// order, and two checks depend on that order.
const std::vector<std::string> kOptionRows = {"Allow Seeding", "Seeding Ratio Limit",
                                              "Custom Download Directory for Torrents", "Require Encryption",
                                              "Get Country Info of Peers", "Choose Files Before Downloading"};

// Walks the dialog's pages and returns the first with the exact title, or null when none matches.
// The title is matched rather than the position, so the lookup itself does not depend on page
// order.
AdwPreferencesPage* torrent_page(AdwPreferencesDialog* dialog) {
    for (auto* page : descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE)) {
        if (std::string(adw_preferences_page_get_title(page)) == "Torrent Settings") return page;
    }
    return nullptr;
}

// Takes the first GtkSwitch found below the row, for rows that carry a switch beside their main
// content. The cast macro passes null through, so a row without a switch gives null.
GtkSwitch* suffix_switch(GtkWidget* row) {
    return GTK_SWITCH(find_descendant(row, [](GtkWidget* w) { return GTK_IS_SWITCH(w); }));
}

bool switch_row_on(AdwPreferencesDialog* dialog, const std::string& title) {
    return adw_switch_row_get_active(row_titled<AdwSwitchRow>(dialog, title));
}

// What the engine holds once the changes made so far have reached it.
std::string engine_option(AppHarness& harness, const std::string& name) {
    // This has to be an EXPECT: gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns a string. After a failed wait the option is therefore still read and
    // compared.
    EXPECT_TRUE(engine_changes_settled(harness));
    // The fallback text keeps an option the engine does not report apart from one it reports as
    // empty, and shows up as such in the failure message.
    return harness.win().engine().api->global_options().value(name, "<unset>");
}

// The key as the window holds it and as the saved file holds it.
void expect_stored(AppHarness& harness, const std::string& key, const Json& value) {
    // The two checks are separate so that a failure tells whether the window's copy or the save
    // went wrong. This helper does no waiting of its own, so a setting has to be written by the
    // time the handler that changes it returns.
    EXPECT_EQ(harness.win().appconf().get(key), value) << key;
    // A key absent from the file reads as a null Json, which differs from every string or array
    // expected here, so a missing key fails the check instead of passing unnoticed.
    EXPECT_EQ(read_config().value(key, Json()), value) << key << " in plumo.conf";
}

// Reads the first label inside the button's box, because the button holds a box as its child and
// its text lives in there. Without a label the result is an empty string.
std::string torrent_button_text(MainWindow& win) {
    auto* label = GTK_LABEL(find_descendant(GTK_WIDGET(win.sidebar().torrent_button_box),
                                            [](GtkWidget* w) { return GTK_IS_LABEL(w); }));
    return label ? gtk_label_get_text(label) : "";
}

// Searches the whole window for an alert with this heading and skips alerts with another one. Null
// means that no such warning is up, which the tests use both to wait for it to go and to prove
// that it never came. Look it up again after each answer, since the pointer belongs to a dialog
// that is then closed.
AdwAlertDialog* seeding_warning(AppHarness& harness) {
    for (auto* alert : descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG)) {
        const char* heading = adw_alert_dialog_get_heading(alert);
        if (heading && std::string(heading) == "Warning") return alert;
    }
    return nullptr;
}

// Compares the whole label and returns null when no button has it. The type check comes first
// because the label may only be asked of a button, and a button built around another child can
// have a null label, which is skipped.
GtkButton* button_labelled(GtkWidget* root, const std::string& label) {
    return GTK_BUTTON(find_descendant(root, [&](GtkWidget* w) {
        const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
        return text && label == text;
    }));
}

// What turning seeding on or off leaves in the engine. aria2c answers OK to the DHT switches
// at run time but keeps reporting its command line's values; the requests themselves are
// checked through a recording proxy below.
void expect_engine_seeding(AppHarness& harness, bool seeding) {
    const std::string flag = seeding ? "true" : "false";
    EXPECT_EQ(engine_option(harness, "bt-seed-unverified"), flag);
    EXPECT_EQ(engine_option(harness, "bt-enable-lpd"), flag);
    // Only the on state has a seed-time to compare. Turning seeding off sends an empty value, so
    // there is no fixed result to expect from the engine afterwards.
    if (seeding) {
        EXPECT_EQ(engine_option(harness, "seed-time"), "0");
    }
}

TEST(TorrentPage, isTheSecondPageWithItsRowsInOrderFromTheDefaults) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto pages = descendants<AdwPreferencesPage>(GTK_WIDGET(dialog), ADW_TYPE_PREFERENCES_PAGE);
    // Stops here with fewer than two pages, because pages[1] is read next.
    ASSERT_GE(pages.size(), 2u);
    EXPECT_STREQ(adw_preferences_page_get_title(pages[1]), "Torrent Settings");
    EXPECT_STREQ(adw_preferences_page_get_icon_name(pages[1]), "network-wired-symbolic");

    // The enabling row stands before the options and is kept out of kOptionRows, because it is not
    // greyed out along with them.
    std::vector<std::string> expected = {"Enable Torrenting"};
    expected.insert(expected.end(), kOptionRows.begin(), kOptionRows.end());
    EXPECT_EQ(row_titles(GTK_WIDGET(pages[1])), expected);
    EXPECT_STREQ(adw_action_row_get_subtitle(row_titled<AdwActionRow>(dialog, "Enable Torrenting")),
                 "Disabling torrenting will prevent new torrents from being added. It will not stop current "
                 "torrent instances.");

    // The main window reaches the five option rows, in order, while the dialog is open.
    MainWindow& win = harness.win();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(win.group_3_options().size(), kOptionRows.size());
    for (std::size_t i = 0; i < kOptionRows.size(); ++i) {
        // Compares widget pointers, not titles: the window must hold the very rows the dialog
        // shows, in the same order, or greying them out would reach the wrong widgets.
        EXPECT_EQ(win.group_3_options()[i].get(), row_titled(dialog, kOptionRows[i])) << kOptionRows[i];
        EXPECT_TRUE(gtk_widget_get_sensitive(win.group_3_options()[i].get())) << kOptionRows[i];
    }

    EXPECT_TRUE(switch_row_on(dialog, "Enable Torrenting"));
    EXPECT_TRUE(switch_row_on(dialog, "Allow Seeding"));
    EXPECT_FALSE(switch_row_on(dialog, "Require Encryption"));
    EXPECT_TRUE(switch_row_on(dialog, "Get Country Info of Peers"));
    EXPECT_TRUE(switch_row_on(dialog, "Choose Files Before Downloading"));
    auto* ratio = row_titled<AdwSpinRow>(dialog, "Seeding Ratio Limit");
    EXPECT_DOUBLE_EQ(adw_spin_row_get_value(ratio), 1.0);
    EXPECT_EQ(adw_spin_row_get_digits(ratio), 1u);
    GtkAdjustment* range = adw_spin_row_get_adjustment(ratio);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(range), 0.1);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(range), 100000.0);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(range), 0.1);
    // The row's own switch says whether the limit applies. By default it is off although the row
    // already shows a ratio of 1.0.
    EXPECT_FALSE(gtk_switch_get_active(suffix_switch(GTK_WIDGET(ratio))));

    GtkWidget* directory = row_titled(dialog, "Custom Download Directory for Torrents");
    // The row names the ordinary download folder even while its switch is off, so there is a path
    // to see before a custom one is chosen.
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(directory))),
              (home_dir() / "Downloads").string());
    GtkButton* change = button_labelled(directory, "Change");
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(change), "suggested-action"));
    EXPECT_FALSE(gtk_switch_get_active(suffix_switch(directory)));
    // The switch can be used here because the engine is local; the remote mode test below expects
    // the opposite.
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(suffix_switch(directory))));

    // The page is brought to the front only for the picture. The checks above walk the widget
    // tree, which holds the page's rows before it is shown. The wait lets the page change finish
    // first.
    adw_preferences_dialog_set_visible_page(dialog, torrent_page(dialog));
    spin_for(std::chrono::milliseconds(400));
    screenshot("preferences-torrent");

    // Closing the dialog leaves the main window holding no row of it.
    adw_dialog_force_close(ADW_DIALOG(dialog));
    EXPECT_TRUE(win.group_3_options().empty());
}

TEST(TorrentPage, opensWithTheStoredStatesAndGreyedOutOptionsWhileTorrentingIsOff) {
    TempDir torrents;
    // The file must be written before the harness starts the application, which reads it. The
    // settings use different forms: most are the strings "0" and "1", encryption is "true" or
    // "false", and the ratio is a pair of a boolean for the limit and the number as text.
    write_config({{"torrent_enabled", "0"},
                  {"torrent_seeding_enabled", "0"},
                  {"torrent_seeding_ratio", Json::array({true, "2.5"})},
                  {"torrent_download_directory_custom_enabled", "1"},
                  {"torrent_download_directory", torrents.path().string()},
                  {"torrent_require_encryption", "true"},
                  {"torrent_peers_ip_lookup", "0"}});
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(switch_row_on(dialog, "Enable Torrenting"));
    // The enabling row must stay usable while everything below it is greyed out, or torrenting
    // could not be turned on again.
    EXPECT_TRUE(gtk_widget_get_sensitive(row_titled(dialog, "Enable Torrenting")));
    for (const std::string& title : kOptionRows) {
        EXPECT_FALSE(gtk_widget_get_sensitive(row_titled(dialog, title))) << title;
    }
    // Greyed-out rows still show their stored states. These values are mostly the reverse of the
    // defaults, so a row that ignored the file would be noticed.
    EXPECT_FALSE(switch_row_on(dialog, "Allow Seeding"));
    EXPECT_TRUE(switch_row_on(dialog, "Require Encryption"));
    EXPECT_FALSE(switch_row_on(dialog, "Get Country Info of Peers"));
    auto* ratio = row_titled<AdwSpinRow>(dialog, "Seeding Ratio Limit");
    EXPECT_DOUBLE_EQ(adw_spin_row_get_value(ratio), 2.5);
    EXPECT_TRUE(gtk_switch_get_active(suffix_switch(GTK_WIDGET(ratio))));
    GtkWidget* directory = row_titled(dialog, "Custom Download Directory for Torrents");
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(directory))), torrents.path().string());
    EXPECT_TRUE(gtk_switch_get_active(suffix_switch(directory)));
    // Opening changes nothing it shows.
    expect_stored(harness, "torrent_seeding_ratio", Json::array({true, "2.5"}));
}

TEST(EnableTorrenting, greysOutTheOptionsAndTurnsTheSidebarButtonAndDropsOffAndOnAgain) {
    TempDir dir;
    // The torrent is made before the application starts and the same file is dropped twice:
    // refused while torrenting is off, accepted once it is on again.
    const fs::path torrent = make_torrent(dir.path(), "dropped").torrent;
    AppHarness harness;
    MainWindow& win = harness.win();
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* enable = row_titled<AdwSwitchRow>(dialog, "Enable Torrenting");
    GtkWidget* button = GTK_WIDGET(win.sidebar().add_torrent_button);

    adw_switch_row_set_active(enable, FALSE);
    expect_stored(harness, "torrent_enabled", "0");
    for (const std::string& title : kOptionRows) {
        EXPECT_FALSE(gtk_widget_get_sensitive(row_titled(dialog, title))) << title;
    }
    EXPECT_EQ(torrent_button_text(win), "Torrenting Disabled");
    // The button keeps the same box as its child in both states. Only the label inside it changes,
    // so the window's pointer to the box stays good.
    EXPECT_EQ(gtk_button_get_child(win.sidebar().add_torrent_button), GTK_WIDGET(win.sidebar().torrent_button_box));
    EXPECT_FALSE(gtk_widget_get_sensitive(button));
    EXPECT_FALSE(gtk_widget_has_css_class(button, "suggested-action"));
    // Checked in two ways: the handlers report that they are disconnected, and a real drop is
    // refused.
    EXPECT_FALSE(win.drop().handlers_connected());
    EXPECT_FALSE(drop_file(win, torrent));

    adw_switch_row_set_active(enable, TRUE);
    expect_stored(harness, "torrent_enabled", "1");
    for (const std::string& title : kOptionRows) {
        EXPECT_TRUE(gtk_widget_get_sensitive(row_titled(dialog, title))) << title;
    }
    EXPECT_EQ(torrent_button_text(win), "Torrent");
    EXPECT_EQ(gtk_button_get_child(win.sidebar().add_torrent_button), GTK_WIDGET(win.sidebar().torrent_button_box));
    EXPECT_TRUE(gtk_widget_get_sensitive(button));
    EXPECT_TRUE(gtk_widget_has_css_class(button, "suggested-action"));
    EXPECT_TRUE(drop_file(win, torrent));
    ASSERT_TRUE(spin_until([&] { return !win.engine().api->get_downloads().empty(); }));
    // A second handler would add it again; give it the time to.
    spin_for(std::chrono::milliseconds(300));
    // One drop must give one download. If turning torrenting on connected the handlers a second
    // time, the count here would be 2.
    EXPECT_EQ(win.engine().api->get_downloads().size(), 1u);
}

TEST(AllowSeeding, theWarningKeepsSeedingUnlessItIsDisabledAndCanBeSilenced) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* seeding = row_titled<AdwSwitchRow>(dialog, "Allow Seeding");

    // Both ways of keeping seeding: the Cancel button, and closing the warning.
    const struct {
        // Names the case in the trace, so a failure inside the loop tells which way of answering
        // was used.
        const char* how;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*answer)(AdwAlertDialog*);
    } kept[] = {
        {"cancel", [](AdwAlertDialog* alert) { g_signal_emit_by_name(button_labelled(GTK_WIDGET(alert), "Cancel"), "clicked"); }},
        {"closed", [](AdwAlertDialog* alert) { adw_dialog_close(ADW_DIALOG(alert)); }},
    };
    for (const auto& [how, answer] : kept) {
        SCOPED_TRACE(how);
        adw_switch_row_set_active(seeding, FALSE);
        // Looked up with no wait in between: the warning has to be in the window by the time the
        // switch's handler returns.
        AdwAlertDialog* warning = seeding_warning(harness);
        ASSERT_NE(warning, nullptr);
        EXPECT_NE(std::string(adw_alert_dialog_get_body(warning)).find("a ratio of 1"), std::string::npos);
        EXPECT_STREQ(adw_alert_dialog_get_default_response(warning), "cancel");
        // The close response is "cancel" too, which is what makes closing the warning count as
        // keeping seeding in the second case.
        EXPECT_STREQ(adw_alert_dialog_get_close_response(warning), "cancel");
        EXPECT_EQ(adw_alert_dialog_get_response_appearance(warning, "disable"), ADW_RESPONSE_DESTRUCTIVE);
        auto* dont_show = GTK_CHECK_BUTTON(adw_alert_dialog_get_extra_child(warning));
        ASSERT_TRUE(GTK_IS_CHECK_BUTTON(dont_show));
        EXPECT_FALSE(gtk_check_button_get_active(dont_show));
        // Undecided: the switch shows off, the setting still says seeding.
        EXPECT_FALSE(adw_switch_row_get_active(seeding));
        expect_stored(harness, "torrent_seeding_enabled", "1");

        answer(warning);
        ASSERT_TRUE(spin_until([&] { return seeding_warning(harness) == nullptr; }));
        // The test does not touch the switch after answering. The application has to turn it back
        // on, and doing so must not bring up a further warning or change the saved value.
        EXPECT_TRUE(adw_switch_row_get_active(seeding));
        expect_stored(harness, "torrent_seeding_enabled", "1");
        expect_engine_seeding(harness, true);
    }

    // Disabling without silencing the warning: it comes back the next time.
    adw_switch_row_set_active(seeding, FALSE);
    // The second lookup below is made before the click, while the warning is still open.
    ASSERT_NE(seeding_warning(harness), nullptr);
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(seeding_warning(harness)), "Disable Seeding"), "clicked");
    ASSERT_TRUE(spin_until([&] { return seeding_warning(harness) == nullptr; }));
    expect_stored(harness, "torrent_seeding_enabled", "0");
    // The choice about the warning is stored with the answer, as "0" when the box was left
    // unticked.
    expect_stored(harness, "torrent_seeding_disable_warning_dont_show", "0");
    expect_engine_seeding(harness, false);

    // Turning seeding on is saved at once.
    adw_switch_row_set_active(seeding, TRUE);
    // Turning seeding on asks nothing, so the file is read straight after the switch changes.
    EXPECT_EQ(read_config().value("torrent_seeding_enabled", ""), "1");
    expect_engine_seeding(harness, true);

    adw_switch_row_set_active(seeding, FALSE);
    AdwAlertDialog* warning = seeding_warning(harness);
    ASSERT_NE(warning, nullptr);
    // The box must be ticked before the button is clicked, because its state is taken along with
    // the answer.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(adw_alert_dialog_get_extra_child(warning)), TRUE);
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(warning), "Disable Seeding"), "clicked");
    ASSERT_TRUE(spin_until([&] { return seeding_warning(harness) == nullptr; }));
    expect_stored(harness, "torrent_seeding_enabled", "0");
    expect_stored(harness, "torrent_seeding_disable_warning_dont_show", "1");
    expect_engine_seeding(harness, false);

    // Silenced: off at once, no warning.
    adw_switch_row_set_active(seeding, TRUE);
    adw_switch_row_set_active(seeding, FALSE);
    // Gives a warning time to appear, so that finding none means more than having looked too
    // early.
    spin_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seeding_warning(harness), nullptr);
    EXPECT_FALSE(adw_switch_row_get_active(seeding));
    expect_stored(harness, "torrent_seeding_enabled", "0");
    expect_engine_seeding(harness, false);
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(AllowSeeding, anEngineThatHasGoneIsNamedOnceAndTheSettingIsStillSaved) {
    // With the warning silenced the switch acts at once, and the only alert to expect is the one
    // about the engine.
    write_config({{"torrent_seeding_disable_warning_dont_show", "1"}});
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    harness.win().engine().api->shutdown(true);
    // Waits for the process to end, since the shutdown request alone does not mean it is gone. A
    // request sent too early could still be answered and no failure would be reported.
    ASSERT_TRUE(harness.app().startup().engine->process->wait_for(std::chrono::seconds(10)));

    adw_switch_row_set_active(row_titled<AdwSwitchRow>(dialog, "Allow Seeding"), FALSE);
    // The save must not depend on the engine: the file already says "0" before the failed requests
    // have been waited for.
    EXPECT_EQ(read_config().value("torrent_seeding_enabled", ""), "0");
    ASSERT_TRUE(engine_changes_settled(harness));
    int failures = 0;
    for (auto* alert : descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG)) {
        // The comparison adds 1 for each alert with this heading. One change of the switch sends
        // several options, each of which can fail, yet the total must be 1 and not one alert per
        // option.
        failures += std::string(adw_alert_dialog_get_heading(alert)) == "The download engine did not take the change";
    }
    EXPECT_EQ(failures, 1);
}

TEST(AllowSeeding, sendsItsFiveOptionsInOrderOneRequestEach) {
    // The window talks to the proxy, and the proxy to this engine. Both are declared before the
    // harness, so they are destroyed after it and outlive the application that uses them.
    SecondEngine engine(free_local_port());
    RpcRecordingProxy proxy(engine.port());
    TempDir remote_location;
    // Remote mode is what lets the test choose the port. It is given the proxy's port but the
    // engine's secret, since the requests are meant for the engine.
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(proxy.port())},
                  {"remote_secret", engine.secret()},
                  {"remote_location", remote_location.path().string()},
                  {"torrent_seeding_disable_warning_dont_show", "1"}});
    AppHarness harness;
    // Without a connection the recording would be empty for the wrong reason, so this is settled
    // before anything is changed.
    ASSERT_TRUE(harness.win().engine().remote_successful);
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* seeding = row_titled<AdwSwitchRow>(dialog, "Allow Seeding");
    using Sent = std::vector<std::pair<std::string, std::string>>;
    // Waits for the pending changes, then returns the options recorded from the given position on.
    // The position is capped at the list's length: with 3 recorded and a start of 5 it gives an
    // empty list rather than an iterator past the end.
    auto sent_since = [&](std::size_t from) {
        EXPECT_TRUE(engine_changes_settled(harness));
        const Sent all = proxy.global_options();
        return Sent(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    };

    // The count taken beforehand leaves out whatever was sent while connecting, so the comparison
    // sees this one change only.
    std::size_t before = proxy.global_options().size();
    adw_switch_row_set_active(seeding, FALSE);
    // The whole list is compared, so an extra, missing, repeated or reordered option fails. The
    // seed-time goes out empty when seeding is turned off and as "0" when it is turned on.
    EXPECT_EQ(sent_since(before), (Sent{{"seed-time", ""}, {"bt-seed-unverified", "false"}, {"bt-enable-lpd", "false"},
                                        {"enable-dht", "false"}, {"enable-dht6", "false"}}));
    before = proxy.global_options().size();
    adw_switch_row_set_active(seeding, TRUE);
    EXPECT_EQ(sent_since(before), (Sent{{"seed-time", "0"}, {"bt-seed-unverified", "true"}, {"bt-enable-lpd", "true"},
                                        {"enable-dht", "true"}, {"enable-dht6", "true"}}));
    // The engine's answer to an empty seed-time is no failure worth an alert.
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(SeedingRatio, isCutToOneDecimalAndSentOnlyWhileTheLimitIsOn) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* ratio = row_titled<AdwSpinRow>(dialog, "Seeding Ratio Limit");
    GtkSwitch* limit = suffix_switch(GTK_WIDGET(ratio));
    // The engine's value before any change is the reference for the loop: with the limit off, no
    // new ratio may reach it.
    const std::string engine_before = engine_option(harness, "seed-ratio");

    const struct {
        // The value is what is put into the row, and the text is what must be saved. Digits after
        // the first decimal are dropped, not rounded: 2.57 gives "2.5". The nearest double to 2.3
        // lies slightly below it, so cutting its exact digits would wrongly give "2.2".
        double value;
        const char* stored;
    } cases[] = {
        {2.57, "2.5"}, {1.0, "1.0"}, {100000.0, "100000.0"}, {0.1, "0.1"}, {2.3, "2.3"},
        {0.01, "0.1"},          // below the range
        {250000.0, "100000.0"},  // above it
    };
    for (const auto& [value, stored] : cases) {
        SCOPED_TRACE(value);
        adw_spin_row_set_value(ratio, value);
        // The first element stays false throughout: the ratio is saved even while the limit is
        // off, so it is there when the limit is turned on.
        expect_stored(harness, "torrent_seeding_ratio", Json::array({false, stored}));
        EXPECT_EQ(engine_option(harness, "seed-ratio"), engine_before);
    }

    adw_spin_row_set_value(ratio, 2.57);
    // Turning the limit on sends the ratio already in the row, cut in the same way as the stored
    // one, without the value having to change again.
    gtk_switch_set_active(limit, TRUE);
    expect_stored(harness, "torrent_seeding_ratio", Json::array({true, "2.5"}));
    EXPECT_EQ(engine_option(harness, "seed-ratio"), "2.5");
    adw_spin_row_set_value(ratio, 3.75);
    // Rounding would give 3.8 here; cutting gives 3.7, both in the file and in the engine.
    expect_stored(harness, "torrent_seeding_ratio", Json::array({true, "3.7"}));
    EXPECT_EQ(engine_option(harness, "seed-ratio"), "3.7");

    gtk_switch_set_active(limit, FALSE);
    // Turning the limit off keeps "3.7" in the file, while the engine is sent 0 in its place.
    expect_stored(harness, "torrent_seeding_ratio", Json::array({false, "3.7"}));
    EXPECT_EQ(engine_option(harness, "seed-ratio"), "0");

    // Reopened, the switch shows what was stored, on or off.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        gtk_switch_set_active(limit, on);
        adw_dialog_force_close(ADW_DIALOG(dialog));
        dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        // The row and its switch belonged to the dialog just closed, so both are looked up again
        // in the new one before they are used.
        ratio = row_titled<AdwSpinRow>(dialog, "Seeding Ratio Limit");
        limit = suffix_switch(GTK_WIDGET(ratio));
        EXPECT_EQ(gtk_switch_get_active(limit), on);
        // The stored 3.7 comes back, not the 3.75 typed earlier, because only the cut value was
        // saved.
        EXPECT_DOUBLE_EQ(adw_spin_row_get_value(ratio), 3.7);
    }
}

// The ratio is read and written the same way whatever the locale's decimal separator.
TEST(SeedingRatio, aStoredRatioIsReadWithoutTheLocale) {
    write_config({{"torrent_seeding_ratio", Json::array({false, "4.2"})}});
    const char* previous = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the text setlocale returns may be overwritten by the next call.
    const std::string restore = previous ? previous : "C";
    // German writes a comma as its decimal separator. Under it, a reader that follows the locale
    // would stop at the point in "4.2" and give 4.
    const bool comma_locale = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* ratio = row_titled<AdwSpinRow>(dialog, "Seeding Ratio Limit");
    EXPECT_DOUBLE_EQ(adw_spin_row_get_value(ratio), 4.2);
    adw_spin_row_set_value(ratio, 5.55);
    expect_stored(harness, "torrent_seeding_ratio", Json::array({false, "5.5"}));
    setlocale(LC_NUMERIC, restore.c_str());
    // The checks above have run either way. Without the German locale they prove nothing about the
    // comma, so the test is reported as skipped rather than passed.
    if (!comma_locale) GTEST_SKIP() << "no German locale in this root";
}

TEST(CustomDirectory, theSwitchAndTheChosenFolderAreStoredAndTheEngineKeepsItsOwn) {
    TempDir chosen;
    const std::string downloads = (home_dir() / "Downloads").string();
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* row = ADW_ACTION_ROW(row_titled(dialog, "Custom Download Directory for Torrents"));
    GtkSwitch* custom = suffix_switch(GTK_WIDGET(row));

    // The switch starts off, so turning it on first makes both steps real changes. Setting the
    // value it already has would notify nobody.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        gtk_switch_set_active(custom, on);
        expect_stored(harness, "torrent_download_directory_custom_enabled", on ? "1" : "0");
    }

    // "Change" opens the shared folder dialog; dismissing it changes nothing.
    g_signal_emit_by_name(button_labelled(GTK_WIDGET(row), "Change"), "clicked");
    // The chooser is waited for both when it opens and when it closes, as neither is done by the
    // time the call returns.
    ASSERT_TRUE(spin_until([] { return folder_chooser() != nullptr; }));
    dismiss(folder_chooser());
    ASSERT_TRUE(spin_until([] { return folder_chooser() == nullptr; }));
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(row)), downloads);
    EXPECT_EQ(harness.win().appconf().text("torrent_download_directory"), downloads);
    EXPECT_EQ(alerts_shown(harness), 0);

    auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(chosen.path().c_str()));
    // Hands the chosen folder straight to the function that takes the result, so no folder has to
    // be picked in the chooser itself.
    take_download_directory(context_of(dialog), "torrent_download_directory", row, folder.get(), nullptr);
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(row)), chosen.path().string());
    expect_stored(harness, "torrent_download_directory", chosen.path().string());
    // The torrent folder has its own key. Choosing one must leave the ordinary download folder
    // alone, in the file and in the engine's global "dir".
    expect_stored(harness, "download_directory", downloads);
    EXPECT_EQ(engine_option(harness, "dir"), downloads);
}

TEST(CustomDirectory, remoteModeShowsTheModeAndTheSwitchCannotBeChanged) {
    TempDir remote_location;
    SecondEngine engine(free_local_port());
    // Here the window connects to the engine's own port, as no requests need to be recorded.
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(engine.port())},
                  {"remote_secret", engine.secret()},
                  {"remote_location", remote_location.path().string()}});
    AppHarness harness;
    ASSERT_TRUE(harness.win().engine().remote_successful);
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkWidget* row = row_titled(dialog, "Custom Download Directory for Torrents");
    const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    EXPECT_TRUE(subtitle == nullptr || *subtitle == '\0') << subtitle;
    // A GtkSwitch is not a GtkButton, so this finds no button even though the row still has its
    // switch. The "Remote Mode" label checked next stands where the Change button would be.
    EXPECT_EQ(find_descendant(row, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }), nullptr);
    EXPECT_NE(find_descendant(row, [](GtkWidget* w) {
                  return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Remote Mode";
              }),
              nullptr);
    GtkSwitch* custom = suffix_switch(row);
    ASSERT_NE(custom, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(custom)));
    // Only the switch is greyed out. The row itself stays sensitive, which sets remote mode apart
    // from torrenting being off, where the whole row is greyed.
    EXPECT_TRUE(gtk_widget_get_sensitive(row));
}

TEST(EncryptionAndPeers, eachSwitchStoresItsWordsAndEncryptionReachesTheEngine) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* encryption = row_titled<AdwSwitchRow>(dialog, "Require Encryption");
    auto* peers = row_titled<AdwSwitchRow>(dialog, "Get Country Info of Peers");
    // Each loop begins with the opposite of the default, so that both steps are changes:
    // encryption starts off, the country lookup on.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        adw_switch_row_set_active(encryption, on);
        expect_stored(harness, "torrent_require_encryption", on ? "true" : "false");
        EXPECT_EQ(engine_option(harness, "bt-force-encryption"), on ? "true" : "false");
    }
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        adw_switch_row_set_active(peers, on);
        // This setting is stored as "1" or "0", while encryption uses "true" or "false". The words
        // are not interchangeable, so a new check must use the form that belongs to its key.
        expect_stored(harness, "torrent_peers_ip_lookup", on ? "1" : "0");
    }
    EXPECT_EQ(alerts_shown(harness), 0);
}


}  // namespace
}  // namespace plumo::test
