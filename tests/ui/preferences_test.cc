// The Preferences dialog's first page with the real window and the real engine: each control
// checked against `appconf`, the saved plumo.conf and what the engine really holds.
#include "app_harness.h"
#include "preferences_support.h"
#include "autostart_entry.h"
#include "engine_fixture.h"
#include "engine_options.h"
#include "frozen_engine.h"
#include "media_fixture.h"
#include "process_table.h"
#include "rpc_recording_proxy.h"
#include "sandbox.h"
#include "tmpfs_mount.h"
#include "app/tray_link.h"
#include "window/preferences.h"
#include "window/preferences_folder.h"
#include "window/scheduler.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// The label counts as shown when it sits directly in the sidebar's content box. The parent is
// compared, not visibility, so a label that has been taken out of the box counts as absent even
// though the object still exists.
bool in_sidebar(MainWindow& win, GtkLabel* label) {
    return gtk_widget_get_parent(GTK_WIDGET(label)) == GTK_WIDGET(win.sidebar().sidebar_content_box);
}

// The speed limit's controls and what they lead to.
struct SpeedControls {
    // These pointers are borrowed from the dialog's widget tree, so a SpeedControls must not be
    // used after its dialog has been closed.
    GtkSwitch* limit_switch;
    GtkDropDown* unit;
    AdwEntryRow* speed;

    // The switch and the drop-down have no title of their own, so they are looked up by type
    // inside the expander. The entry is a titled row and is found through the whole dialog.
    explicit SpeedControls(AdwPreferencesDialog* dialog) {
        GtkWidget* expander = row_titled(dialog, "Speed Limit");
        limit_switch = GTK_SWITCH(find_descendant(expander, [](GtkWidget* w) { return GTK_IS_SWITCH(w); }));
        unit = GTK_DROP_DOWN(find_descendant(expander, [](GtkWidget* w) { return GTK_IS_DROP_DOWN(w); }));
        speed = row_titled<AdwEntryRow>(dialog, "Speed");
    }
    std::string text() const { return gtk_editable_get_text(GTK_EDITABLE(speed)); }
    // Does what a user does in two steps. Setting the text alone counts as typing and stores
    // nothing; the "apply" signal stands for pressing the row's apply button.
    void apply(const char* typed) {
        gtk_editable_set_text(GTK_EDITABLE(speed), typed);
        g_signal_emit_by_name(speed, "apply");
    }
};

// What the engine holds once the changes made so far have reached it.
std::string engine_speed_limit(AppHarness& harness) {
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and this
    // function returns a string. If the changes do not settle, the test is marked as failed and
    // the value is still read.
    EXPECT_TRUE(engine_changes_settled(harness));
    // The fallback is text that no limit can equal, so an option missing from the engine's answer
    // shows up as a mismatch and is not mistaken for "0".
    return harness.win().engine().api->global_options().value("max-overall-download-limit", "<unset>");
}

// What the limit looks like everywhere after a step.
void expect_limit(AppHarness& harness, const std::string& stored, const std::string& enabled,
                  const std::string& engine_bytes) {
    // Waiting comes first because the engine and the sidebar's label follow a change later than
    // the setting does. A failed ASSERT in this helper leaves the helper alone; the calling test
    // goes on with its next step.
    ASSERT_TRUE(engine_changes_settled(harness));
    EXPECT_EQ(harness.win().appconf().text("download_speed_limit"), stored);
    EXPECT_EQ(harness.win().appconf().text("download_speed_limit_enabled"), enabled);
    // The file is read back separately from `appconf`, so a value that changed in memory but was
    // not saved fails here. A missing key reads as "" and fails too.
    const Json saved = read_config();
    EXPECT_EQ(saved.value("download_speed_limit", ""), stored);
    EXPECT_EQ(saved.value("download_speed_limit_enabled", ""), enabled);
    EXPECT_EQ(engine_speed_limit(harness), engine_bytes);
    // The label follows the limit in force, not the stored number. With "50K" stored and the
    // switch off the engine holds "0", so the label must be absent; with the switch on it holds
    // "51200" and the label must be there.
    EXPECT_EQ(in_sidebar(harness.win(), harness.win().sidebar().sidebar_speed_limited_label.get()), engine_bytes != "0");
}

// The bodies of the alerts that say the engine did not take a change.
std::vector<std::string> engine_failures(AppHarness& harness) {
    // Unlike `alerts_shown`, this does not wait for the engine's answers. It can therefore be
    // polled while a request is still open, which the test with the frozen engine depends on.
    std::vector<std::string> bodies;
    for (auto* alert : descendants<AdwAlertDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_ALERT_DIALOG)) {
        const char* heading = adw_alert_dialog_get_heading(alert);
        // Filtering by heading keeps other alerts, such as those about a folder, out of the
        // result. The heading may be null, so it is tested before a string is made from it.
        if (heading && std::string(heading) == "The download engine did not take the change") {
            bodies.emplace_back(adw_alert_dialog_get_body(alert));
        }
    }
    return bodies;
}

TEST(PreferencesDialog, opensWithTheBasicPageAndItsRowsInOrder) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(adw_dialog_get_title(ADW_DIALOG(dialog)), "Preferences");
    EXPECT_TRUE(adw_preferences_dialog_get_search_enabled(dialog));
    AdwPreferencesPage* page = adw_preferences_dialog_get_visible_page(dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(adw_preferences_page_get_title(page), "Basic Settings");
    EXPECT_STREQ(adw_preferences_page_get_icon_name(page), "preferences-system-symbolic");
    // No update row on Linux.
    EXPECT_EQ(row_titles(GTK_WIDGET(page)),
              (std::vector<std::string>{"Browser Extension", "Download Directory", "Speed Limit",
                                        "Scheduler", "Simultaneous Download Amount", "Background Mode on Close",
                                        "Tray Icon Always Visible", "Start in Background Mode",
                                        "Open on Startup", "Notify When Downloads End"}));
    GtkWidget* directory = row_titled(dialog, "Download Directory");
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(directory))),
              (home_dir() / "Downloads").string());
    GtkWidget* change = find_descendant(directory, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(change, "suggested-action"));

    // The scheduler page comes on top of the preferences and goes back to them.
    GtkWidget* configure = find_descendant(row_titled(dialog, "Scheduler"), [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(configure, nullptr);
    // One suggested action a page: the directory's "Change".
    EXPECT_FALSE(gtk_widget_has_css_class(configure, "suggested-action"));
    g_signal_emit_by_name(configure, "clicked");
    ASSERT_TRUE(harness.win().scheduler_page());
    GtkWidget* scheduler = GTK_WIDGET(harness.win().scheduler_page()->schedulerDialog.get());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(scheduler); }));
    // The scheduler is a subpage pushed inside the preferences, not a second dialog, so the
    // visible dialog must still be the same one while the scheduler is mapped.
    EXPECT_EQ(harness.visible_dialog(), ADW_DIALOG(dialog));
    adw_preferences_dialog_pop_subpage(dialog);
    // Popping the subpage runs a transition, so the page stays mapped for a while after the call
    // and the loop has to turn until it is gone.
    ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_mapped(scheduler); }));

    adw_expander_row_set_expanded(ADW_EXPANDER_ROW(row_titled(dialog, "Speed Limit")), TRUE);
    // Gives the expander's animation time to finish, so that the picture shows the opened rows.
    spin_for(std::chrono::milliseconds(400));
    screenshot("preferences");
}

TEST(SpeedLimit, theEntryKeepsOnlyDigitsOnceTheMainLoopIsIdle) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    SpeedControls speed(dialog);
    // The letter is taken out later, from the main loop, and not during this call. Reading the
    // text straight away could still give "12a3", so the test waits until it becomes "123".
    gtk_editable_set_text(GTK_EDITABLE(speed.speed), "12a3");
    ASSERT_TRUE(spin_until([&] { return speed.text() == "123"; })) << speed.text();
    // Position 3 is just behind the last digit of "123". Replacing the text must not throw the
    // cursor back to the start, or the next digit typed would land in front.
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(speed.speed)), 3);
    // Typing is not applying.
    EXPECT_EQ(harness.win().appconf().text("download_speed_limit"), "0");
}

TEST(SpeedLimit, opensWithTheStoredNumberAndUnit) {
    // The unit is the drop-down's index: 0 for K, 1 for M, 2 for G. With nothing stored the limit
    // is zero, so the entry is empty and the switch insensitive. "2M" without the enabled key
    // gives a switch that can be used but is off; "750G" with "1" gives one that is on.
    const struct {
        Json overrides;
        const char* entry;
        guint unit;
        bool sensitive;
        bool active;
    } cases[] = {
        {Json::object(), "", 0, false, false},
        {{{"download_speed_limit", "2M"}}, "2", 1, true, false},
        {{{"download_speed_limit", "750G"}, {"download_speed_limit_enabled", "1"}}, "750", 2, true, true},
    };
    for (const auto& [overrides, entry, unit, sensitive, active] : cases) {
        SCOPED_TRACE(overrides.dump());
        // The configuration has to be written before the harness is made, since the application
        // takes its settings from it at the start. Each pass makes its own harness, so no case
        // sees the widgets of the one before.
        write_config(overrides);
        AppHarness harness;
        AdwPreferencesDialog* dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        SpeedControls speed(dialog);
        EXPECT_EQ(speed.text(), entry);
        EXPECT_EQ(gtk_drop_down_get_selected(speed.unit), unit);
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(speed.limit_switch)), sensitive);
        EXPECT_EQ(gtk_switch_get_active(speed.limit_switch), active);
    }
}

TEST(SpeedLimit, anEmptyEntryStoresZeroAndSwitchesTheLimitOff) {
    write_config({{"download_speed_limit", "2M"}, {"download_speed_limit_enabled", "1"}});
    AppHarness harness;
    // 2M is 2 * 1024 * 1024 = 2097152 bytes. Checking it here shows that a limit was in force from
    // the start, so the "0" expected later really comes from the emptied entry.
    ASSERT_EQ(engine_speed_limit(harness), "2097152");
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    SpeedControls speed(dialog);
    ASSERT_TRUE(gtk_switch_get_active(speed.limit_switch));

    speed.apply("");
    // The empty entry becomes the number 0 and keeps the unit that was selected, hence "0M" and
    // not "0" or "0K". The enabled flag goes to "0" along with it.
    expect_limit(harness, "0M", "0", "0");
    EXPECT_FALSE(gtk_switch_get_active(speed.limit_switch));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(speed.limit_switch)));
}

TEST(SpeedLimit, aLimitReachesTheEngineOnlyOnceTheSwitchIsOn) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    SpeedControls speed(dialog);
    ASSERT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(speed.limit_switch)));

    // Leading zeros are dropped before the value is stored: "0050" with the unit K becomes "50K".
    // Storing a number above zero makes the switch usable but does not turn it on, so the engine
    // still holds "0".
    speed.apply("0050");
    expect_limit(harness, "50K", "0", "0");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(speed.limit_switch)));

    gtk_switch_set_active(speed.limit_switch, TRUE);
    // 50K is 50 * 1024 = 51200 bytes.
    expect_limit(harness, "50K", "1", "51200");

    gtk_switch_set_active(speed.limit_switch, FALSE);
    // Switching off keeps the stored "50K" so that the number is there for the next time; the
    // engine alone goes back to "0", which means no limit.
    expect_limit(harness, "50K", "0", "0");
}

TEST(SpeedLimit, changingTheUnitAppliesAtOnce) {
    write_config({{"download_speed_limit", "5K"}, {"download_speed_limit_enabled", "1"}});
    AppHarness harness;
    ASSERT_EQ(engine_speed_limit(harness), "5120");
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    SpeedControls speed(dialog);
    ASSERT_EQ(speed.text(), "5");

    // Selecting another unit needs no "apply". The number stays 5 and is stored with the new unit,
    // so the engine gets 5 * 1024 * 1024 = 5242880 bytes.
    gtk_drop_down_set_selected(speed.unit, 1);
    expect_limit(harness, "5M", "1", "5242880");
    // The engine has no "G": 5G is 5120 MiB.
    gtk_drop_down_set_selected(speed.unit, 2);
    // 5 * 1024 * 1024 * 1024 = 5368709120 is above 4294967295, the largest unsigned 32-bit number,
    // so this step also shows that the limit is not cut to 32 bits on its way to the engine.
    expect_limit(harness, "5G", "1", "5368709120");
}

TEST(SimultaneousAmount, staysWithinOneToTwentyAndReachesTheEngine) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* amount = row_titled<AdwSpinRow>(dialog, "Simultaneous Download Amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(adw_spin_row_get_value(amount), 5);
    // Values outside the range are pulled to its nearer end: 25 gives "20", 0 gives "1". The
    // setting is stored as a whole number, so 12.4 gives "12". One dialog serves the whole table,
    // so a case starts from what the previous one left; -3 follows 0 and finds the row at 1
    // already.
    const struct {
        double set;
        const char* stored;
    } cases[] = {{7, "7"}, {25, "20"}, {0, "1"}, {-3, "1"}, {20, "20"}, {1, "1"}, {12.4, "12"}};
    for (const auto& [set, stored] : cases) {
        SCOPED_TRACE(set);
        adw_spin_row_set_value(amount, set);
        EXPECT_EQ(harness.win().appconf().text("download_simultaneous_amount"), stored);
        EXPECT_EQ(read_config().value("download_simultaneous_amount", ""), stored);
        ASSERT_TRUE(engine_changes_settled(harness));
        EXPECT_EQ(harness.win().engine().api->global_options().value("max-concurrent-downloads", ""), stored);
    }
}

TEST(SimultaneousAmount, anEngineThatHasGoneIsNamedAndTheSettingIsStillSaved) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    harness.win().engine().api->shutdown(true);
    // The process must have ended before the amount is changed. An engine that is still shutting
    // down could answer the request, and no failure would be reported.
    ASSERT_TRUE(harness.app().startup().engine->process->wait_for(std::chrono::seconds(10)));

    adw_spin_row_set_value(row_titled<AdwSpinRow>(dialog, "Simultaneous Download Amount"), 9);
    // Read before the changes settle: saving does not depend on the engine's answer, so the number
    // is in the file although the engine is gone.
    EXPECT_EQ(read_config().value("download_simultaneous_amount", ""), "9");
    ASSERT_TRUE(engine_changes_settled(harness));
    const std::vector<std::string> bodies = engine_failures(harness);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("cannot be reached"), std::string::npos) << bodies[0];
}

pid_t engine_pid(AppHarness& harness) { return harness.app().startup().engine->process->pid(); }

// The longest the main loop went without turning while this lives: a short timer at high
// priority notes the time between its runs, which grows with any handler that waits.
class MainLoopGaps {
public:
    // The clock starts at construction, so the time before the timer's first run counts as a gap
    // too. The timer keeps a bare pointer to this object, which is why the destructor removes it
    // and why copying is forbidden.
    MainLoopGaps() : last_(Clock::now()) {
        source_ = g_timeout_add_full(G_PRIORITY_HIGH, 20, &MainLoopGaps::on_turn, this, nullptr);
    }
    ~MainLoopGaps() { g_source_remove(source_); }
    MainLoopGaps(const MainLoopGaps&) = delete;
    MainLoopGaps& operator=(const MainLoopGaps&) = delete;
    // Includes the stretch since the last run. A loop that is stuck, or has not turned since a
    // long wait, would otherwise report just the gaps that had already ended.
    std::chrono::milliseconds longest() const {
        return std::max(longest_, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_));
    }
    int turns() const { return turns_; }

private:
    using Clock = std::chrono::steady_clock;
    // A static member, because GLib calls back through a plain function pointer and hands the
    // object over as `data`.
    static gboolean on_turn(gpointer data) {
        auto* self = static_cast<MainLoopGaps*>(data);
        const auto now = Clock::now();
        self->longest_ = std::max(self->longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - self->last_));
        self->last_ = now;
        ++self->turns_;
        // Keeps the timer running. It also keeps the source's id valid for the destructor, as a
        // source that ended itself could not be removed by id afterwards.
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    Clock::time_point last_;
    std::chrono::milliseconds longest_{0};
    int turns_ = 0;
};

TEST(EngineOptionChanges, anEngineThatDoesNotAnswerLeavesTheWindowTurningAndTheFailureComesWithTheTimeOut) {
    const struct {
        const char* what;
        bool close_preferences;   // before the engine's time-out ends
    } cases[] = {{"the preferences stay open", false}, {"the preferences are closed meanwhile", true}};
    for (const auto& [what, close_preferences] : cases) {
        SCOPED_TRACE(what);
        write_config(Json::object());
        AppHarness harness;
        AdwPreferencesDialog* dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        auto* amount = row_titled<AdwSpinRow>(dialog, "Simultaneous Download Amount");
        // The row must not already stand at 9, since setting an unchanged value would send the
        // engine nothing.
        ASSERT_EQ(adw_spin_row_get_value(amount), 5);
        // Requests from the start have to be answered before the engine is frozen. One still open
        // would time out as well and could add a second failure to the single one expected below.
        ASSERT_TRUE(engine_changes_settled(harness));

        FrozenEngine frozen(engine_pid(harness));
        MainLoopGaps gaps;
        // Taken before the change, so the measured wait covers the whole request and cannot come
        // out shorter than the time-out because of where the clock was read.
        const auto changed = std::chrono::steady_clock::now();
        adw_spin_row_set_value(amount, 9);
        // Saved at once, as ever; the engine's answer is still to come.
        EXPECT_EQ(read_config().value("download_simultaneous_amount", ""), "9");
        // Nothing can have failed yet: an alert at this point would mean that the change was given
        // up without waiting for the engine.
        EXPECT_TRUE(engine_failures(harness).empty());
        if (close_preferences) {
            // Forced, so the dialog closes without a chance to object. The request outlives it,
            // and its failure must then be shown without touching the dialog's widgets.
            adw_dialog_force_close(ADW_DIALOG(dialog));
            ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() == nullptr; }));
        }
        // The 30 seconds are a ceiling for the wait, not the expected time; the comparison with
        // `kGlobalOptionTimeouts.total` below checks when the message came.
        ASSERT_TRUE(spin_until([&] { return !engine_failures(harness).empty(); }, std::chrono::seconds(30)));
        const auto waited = std::chrono::steady_clock::now() - changed;

        // The message came once the request's time-out had ended, not before.
        EXPECT_GE(waited, kGlobalOptionTimeouts.total - std::chrono::milliseconds(100));
        const std::vector<std::string> bodies = engine_failures(harness);
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_NE(bodies[0].find("cannot be reached"), std::string::npos) << bodies[0];
        // All that time the main loop kept turning: no handler waited for the engine.
        EXPECT_GT(gaps.turns(), 10);
        // A handler that waited for the request would block the loop for about the full time-out.
        // Half of it leaves room for a slow machine and still tells the two apart.
        EXPECT_LT(gaps.longest(), kGlobalOptionTimeouts.total / 2);
        if (close_preferences) {
            // Over the main window, the dialog having gone.
            EXPECT_EQ(alert_body(harness.visible_dialog()), bodies[0]);
        }
        // The engine is set going again before the harness is torn down at the end of the pass.
        frozen.go_on();
    }
}

TEST(EngineOptionChanges, quickChangesReachTheEngineInTheirOrderAndTheLastOneWins) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* amount = row_titled<AdwSpinRow>(dialog, "Simultaneous Download Amount");
    SpeedControls speed(dialog);
    ASSERT_TRUE(engine_changes_settled(harness));

    {
        // Both changes wait behind an engine that holds its answers for a moment.
        FrozenEngine frozen(engine_pid(harness));
        // Two changes with no turn of the main loop between them, so the second is made before the
        // first can have an answer. The engine must end with 12, not 7, and so must the file.
        adw_spin_row_set_value(amount, 7);
        adw_spin_row_set_value(amount, 12);
        spin_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(engine_changes_settled(harness));
    EXPECT_EQ(harness.win().engine().api->global_options().value("max-concurrent-downloads", ""), "12");
    EXPECT_EQ(read_config().value("download_simultaneous_amount", ""), "12");

    // A limit switched on and at once taken away again: the engine and the sidebar's label
    // follow the last change, whatever order the answers of the first came in.
    speed.apply("50");
    gtk_switch_set_active(speed.limit_switch, TRUE);
    speed.apply("");
    expect_limit(harness, "0K", "0", "0");
    // And the other way round.
    speed.apply("80");
    gtk_switch_set_active(speed.limit_switch, TRUE);
    // 80K is 80 * 1024 = 81920 bytes. The requests left over from the emptied entry must not
    // arrive late and switch this limit off again.
    expect_limit(harness, "80K", "1", "81920");
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(TrayRows, eachSwitchStoresItsOwnWordsAndSaves) {
    // The two switches store different words for the same two states: one a plain "true" or
    // "false", the other the name of the mode. Writing "true" into `default_mode` would fail here.
    const struct {
        const char* title;
        const char* key;
        const char* on;
        const char* off;
    } rows[] = {
        {"Background Mode on Close", "use_tray", "true", "false"},
        {"Start in Background Mode", "default_mode", "background", "visible"},
    };
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    for (const auto& [title, key, on, off] : rows) {
        SCOPED_TRACE(title);
        auto* row = row_titled<AdwSwitchRow>(dialog, title);
        ASSERT_NE(row, nullptr);
        // Both rows start off, so turning one on is a real change and makes its handler run.
        EXPECT_FALSE(adw_switch_row_get_active(row));
        adw_switch_row_set_active(row, TRUE);
        EXPECT_EQ(harness.win().appconf().text(key), on);
        EXPECT_EQ(read_config().value(key, ""), on);
        adw_switch_row_set_active(row, FALSE);
        EXPECT_EQ(harness.win().appconf().text(key), off);
        EXPECT_EQ(read_config().value(key, ""), off);
    }
    // Background mode starts no tray program before the window closes.
    EXPECT_TRUE(running_processes_named("plumo-tray").empty());
}

TEST(TrayRows, anAlwaysVisibleIconStartsAndEndsWithTheSwitch) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* row = row_titled<AdwSwitchRow>(dialog, "Tray Icon Always Visible");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(running_processes_named("plumo-tray").empty());

    adw_switch_row_set_active(row, TRUE);
    EXPECT_EQ(read_config().value("tray_always_visible", ""), "true");
    ASSERT_TRUE(harness.win().tray().tray_process);
    EXPECT_EQ(running_processes_named("plumo-tray").size(), 1u);
    // The process is there as soon as the switch has been set, but its link is made later through
    // the main loop. `tray_link` may still be null until then, hence the test before `linked()`.
    EXPECT_TRUE(spin_until([&] { return harness.win().tray().tray_link && harness.win().tray().tray_link->linked(); }));

    adw_switch_row_set_active(row, FALSE);
    EXPECT_EQ(read_config().value("tray_always_visible", ""), "false");
    // There is no waiting here, in contrast to the link above: when the switch has been set back,
    // the tray program must already have ended.
    EXPECT_FALSE(harness.win().tray().tray_process);
    EXPECT_TRUE(running_processes_named("plumo-tray").empty());
    EXPECT_EQ(harness.visible_dialog(), ADW_DIALOG(dialog));
}

// The parts of a GError that tell one answer of the folder dialog from another. Cases hold these
// parts, and the loop makes a fresh GError from them and frees it.
struct DialogError {
    GQuark domain;
    int code;
};

TEST(DownloadDirectory, theChangeButtonOpensTheFolderDialogAndDismissingItChangesNothing) {
    const std::string original = (home_dir() / "Downloads").string();
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkWidget* row = row_titled(dialog, "Download Directory");
    GtkWidget* change = find_descendant(row, [](GtkWidget* w) { return GTK_IS_BUTTON(w); });
    ASSERT_NE(change, nullptr);

    g_signal_emit_by_name(change, "clicked");
    // The folder dialog opens asynchronously, so its window may appear some turns of the loop
    // after the click.
    ASSERT_TRUE(spin_until([] { return folder_chooser() != nullptr; }));
    dismiss(folder_chooser());
    ASSERT_TRUE(spin_until([] { return folder_chooser() == nullptr; }));
    // The window can be gone before the dialog's answer has been handled. These turns let a wrong
    // change or an unwanted alert show itself before the checks.
    spin_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::string(adw_action_row_get_subtitle(ADW_ACTION_ROW(row))), original);
    EXPECT_EQ(harness.win().appconf().text("download_directory"), original);
    EXPECT_EQ(alerts_shown(harness), 0);
    EXPECT_EQ(harness.visible_dialog(), ADW_DIALOG(dialog));
}

TEST(DownloadDirectory, aChosenFolderReachesTheRowTheSettingAndTheEngine) {
    TempDir chosen;
    const std::string original = (home_dir() / "Downloads").string();
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* row = ADW_ACTION_ROW(row_titled(dialog, "Download Directory"));
    auto subtitle = [&] { return std::string(adw_action_row_get_subtitle(row)); };
    // Waits for open changes before asking, so that the directory read is the one left by the last
    // step and not an earlier one.
    auto engine_dir = [&] {
        EXPECT_TRUE(engine_changes_settled(harness));
        return harness.win().engine().api->global_options().value("dir", "");
    };

    // The dialog's answers that change nothing: dismissed silently, the rest with one message.
    const struct {
        const char* what;
        const char* uri;
        std::optional<DialogError> error;
        // The number of alerts since the test began, not per case: none of them is closed, so they
        // add up to 0, 1 and 2.
        int alerts;
    } unchanged[] = {
        {"dismissed", nullptr, DialogError{GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED}, 0},
        {"failed", nullptr, DialogError{GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_FAILED}, 1},
        {"no local path", "http://127.0.0.1:9/folder/", std::nullopt, 2},
    };
    for (const auto& [what, uri, error, alerts] : unchanged) {
        SCOPED_TRACE(what);
        // Mirrors how GTK reports a result: either a folder or an error. The last case has a
        // folder and no error, but an http address has no local path, so it must be refused all
        // the same.
        auto folder = uri ? GObjectPtr<GFile>::adopt(g_file_new_for_uri(uri)) : GObjectPtr<GFile>();
        GError* failure = error ? g_error_new_literal(error->domain, error->code, "test") : nullptr;
        // Calls the handler with a made-up answer in place of driving the folder dialog. The
        // context is the one attached to the dialog, so the handler works on the real settings and
        // engine. The error stays the caller's to free.
        take_download_directory(context_of(dialog), "download_directory", row, folder.get(), failure);
        if (failure) g_error_free(failure);
        spin_for(std::chrono::milliseconds(50));
        EXPECT_EQ(subtitle(), original);
        EXPECT_EQ(harness.win().appconf().text("download_directory"), original);
        EXPECT_EQ(engine_dir(), original);
        EXPECT_EQ(alerts_shown(harness), alerts);
        if (alerts > 0) EXPECT_EQ(alert_body(harness.visible_dialog()), "Failed to open directory.");
    }

    auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(chosen.path().c_str()));
    take_download_directory(context_of(dialog), "download_directory", row, folder.get(), nullptr);
    // The row and the setting are checked without waiting, as they change within the call; the
    // engine's directory further down is read after its changes have settled.
    EXPECT_EQ(subtitle(), chosen.path().string());
    EXPECT_EQ(harness.win().appconf().text("download_directory"), chosen.path().string());
    EXPECT_EQ(read_config().value("download_directory", ""), chosen.path().string());
    EXPECT_EQ(engine_dir(), chosen.path().string());
    // Torrents keep their own folder.
    EXPECT_EQ(harness.win().appconf().text("torrent_download_directory"), original);
}

TEST(DownloadDirectory, aFolderThatCannotBeWrittenIsRefusedWithItsReason) {
    TempDir root;
    write_file(root / "a-file", "x");
    // Both mounts are declared after `root`, so they are destroyed before the folder that holds
    // them.
    TmpfsMount read_only(root / "read-only", TmpfsMount::Kind::read_only);
    TmpfsMount full(root / "full", TmpfsMount::Kind::full);
    ASSERT_TRUE(read_only.mounted() && full.mounted());
    const std::string original = (home_dir() / "Downloads").string();
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);

    // The reasons are the system's own error texts. "gone" is not created, and "a-file" is a file
    // where a folder is needed. A full file system shows itself when something is written, not in
    // the folder's permissions, so that case needs a real attempt at writing.
    const struct {
        const char* key;
        const char* row_title;
        std::filesystem::path folder;
        const char* reason;
    } cases[] = {
        {"download_directory", "Download Directory", root / "read-only", "Read-only file system"},
        {"download_directory", "Download Directory", root / "full", "No space left on device"},
        {"download_directory", "Download Directory", root / "gone", "No such file or directory"},
        {"download_directory", "Download Directory", root / "a-file", "Not a directory"},
        {"torrent_download_directory", "Custom Download Directory for Torrents", root / "read-only",
         "Read-only file system"},
    };
    int alerts = 0;
    for (const auto& [key, row_title, folder, reason] : cases) {
        SCOPED_TRACE(folder.string() + " for " + key);
        auto* row = ADW_ACTION_ROW(row_titled(dialog, row_title));
        ASSERT_NE(row, nullptr);
        auto chosen = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
        take_download_directory(context_of(dialog), key, row, chosen.get(), nullptr);
        spin_for(std::chrono::milliseconds(50));
        // Earlier alerts stay open, so the expected number grows by one per case. That also
        // catches a refusal that shows two alerts.
        EXPECT_EQ(alerts_shown(harness), ++alerts);
        EXPECT_EQ(alert_body(harness.visible_dialog()),
                  "Downloads can't be saved in \u201c" + folder.string() + "\u201d: " + reason);
        EXPECT_EQ(std::string(adw_action_row_get_subtitle(row)), original);
        EXPECT_EQ(harness.win().appconf().text(key), original);
        // The fallback is the original folder: a key that was not written to the file counts as
        // unchanged, while a refused folder that was saved anyway would be found.
        EXPECT_EQ(read_config().value(key, original), original);
    }
    EXPECT_EQ(harness.win().engine().api->global_options().value("dir", ""), original);
}

// A download there could be read back as a state, the settings or the cookies. The home
// folder above it stays a download folder: downloads land in its top by plain names.
TEST(DownloadDirectory, plumosOwnFolderAndWhatLiesInsideItAreRefused) {
    const fs::path own = home_dir() / ".plumo";
    const fs::path link = home_dir() / "state-link";
    // Removes a link left by a run that ended early, since an ASSERT that fails skips the removal
    // at the end. `remove_all` on a symbolic link deletes the link itself and leaves its target
    // alone.
    fs::remove_all(link);
    const std::string original = (home_dir() / "Downloads").string();
    AppHarness harness;
    fs::create_directories(own / "state" / "sub");
    // The link lies outside `.plumo` but leads into it. Comparing the paths as text would let it
    // through; it has to be resolved before it is judged.
    fs::create_symlink(own / "state", link);
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    int alerts = 0;
    for (const char* key : {"download_directory", "torrent_download_directory"}) {
        // Two settings times four folders make eight refusals, so `alerts` stands at 8 after both
        // loops.
        for (const fs::path& folder : {own, own / "state", own / "state" / "sub", link}) {
            SCOPED_TRACE(folder.string() + " for " + key);
            auto* row = ADW_ACTION_ROW(row_titled(dialog, std::string(key) == "download_directory"
                                                              ? "Download Directory"
                                                              : "Custom Download Directory for Torrents"));
            ASSERT_NE(row, nullptr);
            auto chosen = GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
            take_download_directory(context_of(dialog), key, row, chosen.get(), nullptr);
            spin_for(std::chrono::milliseconds(50));
            EXPECT_EQ(alerts_shown(harness), ++alerts);
            // The message names the folder as it was chosen. For the link it shows the link's
            // path, not the one it leads to.
            EXPECT_EQ(alert_body(harness.visible_dialog()), "Downloads can't be saved in \u201c" + folder.string() +
                                                                 "\u201d: Plumo keeps its own files there");
            if (folder == own / "state") screenshot("own-folder-refused-in-preferences");
            EXPECT_EQ(harness.win().appconf().text(key), original);
            EXPECT_EQ(read_config().value(key, original), original);
        }
    }
    EXPECT_EQ(harness.win().engine().api->global_options().value("dir", ""), original);

    auto* row = ADW_ACTION_ROW(row_titled(dialog, "Download Directory"));
    auto home = GObjectPtr<GFile>::adopt(g_file_new_for_path(home_dir().c_str()));
    take_download_directory(context_of(dialog), "download_directory", row, home.get(), nullptr);
    spin_for(std::chrono::milliseconds(50));
    // Still 8: the home folder contains `.plumo` but does not lie inside it, so it must be
    // accepted without another alert.
    EXPECT_EQ(alerts_shown(harness), alerts);
    EXPECT_EQ(harness.win().appconf().text("download_directory"), home_dir().string());
    fs::remove(link);
}

TEST(DownloadDirectory, remoteModeShowsTheModeInsteadOfAPathAndAButton) {
    TempDir remote_location;
    // A second engine on a free port of this machine plays the remote one. It is declared before
    // the harness, so it is running when the application connects and outlives it.
    SecondEngine engine(free_local_port());
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(engine.port())},
                  {"remote_secret", engine.secret()},
                  {"remote_location", remote_location.path().string()}});
    AppHarness harness;
    // Without a working connection the rows below would not be those of remote mode, so the test
    // stops here if it failed.
    ASSERT_TRUE(harness.win().engine().remote_successful);
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    GtkWidget* row = row_titled(dialog, "Download Directory");
    ASSERT_NE(row, nullptr);
    const char* subtitle = adw_action_row_get_subtitle(ADW_ACTION_ROW(row));
    // Either a null or an empty subtitle will do. The text after `<<` is evaluated on failure
    // alone, and then the pointer is not null.
    EXPECT_TRUE(subtitle == nullptr || *subtitle == '\0') << subtitle;
    EXPECT_EQ(find_descendant(row, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }), nullptr);
    EXPECT_NE(find_descendant(row, [](GtkWidget* w) {
                  return GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))) == "Remote Mode";
              }),
              nullptr);
}

fs::path autostart_entry() { return autostart_entry_path(home_dir() / ".config"); }

// The application runs inside the test's own process, so the program the login entry must start
// is, here, the test binary itself.
fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }

TEST(OpenOnStartup, writesTheLoginEntryAndRemovesItAgain) {
    AppHarness harness;
    AdwPreferencesDialog* dialog = open_preferences(harness);
    ASSERT_NE(dialog, nullptr);
    auto* row = row_titled<AdwSwitchRow>(dialog, "Open on Startup");
    ASSERT_NE(row, nullptr);

    adw_switch_row_set_active(row, TRUE);
    EXPECT_EQ(read_file(autostart_entry()), autostart_entry_text(own_program()));
    EXPECT_EQ(harness.win().appconf().text("autostart_on_boot_enabled"), "true");
    EXPECT_EQ(read_config().value("autostart_on_boot_enabled", ""), "true");

    adw_switch_row_set_active(row, FALSE);
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_EQ(read_config().value("autostart_on_boot_enabled", ""), "false");
    EXPECT_EQ(alerts_shown(harness), 0);
}

TEST(OpenOnStartup, aFailurePutsTheSwitchBackWithOneErrorAndTheSettingUnchanged) {
    const struct {
        const char* what;
        bool stored_on;
        // A plain function pointer is enough, as the lambdas in the table capture nothing. The
        // first blocks creating the entry, since its folder is a file; the second blocks removing
        // it, since a folder with contents stands in its place.
        void (*spoil)();
    } cases[] = {
        {"the autostart folder is a file", false,
         [] { write_file(home_dir() / ".config" / "autostart", "a file"); }},
        {"the entry is a folder that holds something", true,
         [] { fs::create_directories(autostart_entry() / "inside"); }},
    };
    for (const auto& [what, stored_on, spoil] : cases) {
        SCOPED_TRACE(what);
        std::error_code ignored;
        // The two cases put different things at the same path, so whatever is there goes first.
        // Errors are collected in `ignored` so that they do not throw.
        fs::remove_all(home_dir() / ".config" / "autostart", ignored);
        spoil();
        const char* stored = stored_on ? "true" : "false";
        write_config({{"autostart_on_boot_enabled", stored}});
        AppHarness harness;
        AdwPreferencesDialog* dialog = open_preferences(harness);
        ASSERT_NE(dialog, nullptr);
        auto* row = row_titled<AdwSwitchRow>(dialog, "Open on Startup");
        ASSERT_EQ(adw_switch_row_get_active(row), stored_on);

        // Moves the switch away from the stored state: on in the first case, which must write the
        // entry, and off in the second, which must delete it.
        adw_switch_row_set_active(row, !stored_on);
        spin_for(std::chrono::milliseconds(200));
        EXPECT_EQ(adw_switch_row_get_active(row), stored_on);
        // Putting the switch back changes it a second time. Exactly one alert shows that this does
        // not run the failing change again and report it twice.
        EXPECT_EQ(alerts_shown(harness), 1);
        EXPECT_EQ(alert_body(harness.visible_dialog()),
                  "An error occurred while applying the change. Please ensure you have proper "
                  "permissions, or report the issue.");
        EXPECT_EQ(harness.win().appconf().text("autostart_on_boot_enabled"), stored);
        EXPECT_EQ(read_config().value("autostart_on_boot_enabled", ""), stored);
        // Clears the spoiled path so that the next case and later tests do not meet it.
        fs::remove_all(home_dir() / ".config" / "autostart", ignored);
    }
}

}  // namespace
}  // namespace plumo::test
