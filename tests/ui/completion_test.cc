// The completion countdowns in the real window: the notification and the dialog, Cancel and
// Escape, logind's PowerOff on a system bus of the test's own, and the exit countdown.
#include "desktop_fakes.h"
#include "window/completion.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "watcher_test_support.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// GLib keeps its system bus connection for the whole process: the bus lives as long.
class SystemBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<PrivateSystemBus>(); }
    // Runs after the last test. The destructor of PrivateSystemBus kills its dbus-daemon, so no
    // test may need the system bus after this.
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<PrivateSystemBus> bus_;
};
// The variable is there only for its initializer, which registers the environment before main
// runs. GoogleTest owns the object from then on and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const system_bus =
    ::testing::AddGlobalTestEnvironment(new SystemBusEnvironment);

// Chooses a completion mode from the menu; the watcher offers it while something downloads.
void choose_mode(MainWindow& win, GSimpleAction* action) {
    // GSimpleAction ignores an activation while it is disabled, and with nothing downloading the
    // watcher keeps these actions off. Forcing the action on first lets a test choose a mode
    // without a real download.
    g_simple_action_set_enabled(action, TRUE);
    g_action_activate(G_ACTION(action), nullptr);
}

// Gives null both when no dialog is open and when the open one is of another kind, so callers can
// poll it while dialogs come and go.
AdwAlertDialog* shown_alert(AppHarness& harness) {
    AdwDialog* dialog = harness.visible_dialog();
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? ADW_ALERT_DIALOG(dialog) : nullptr;
}

// A missing alert gives an empty text, so a comparison fails with a readable message instead of
// passing null on to libadwaita.
std::string body_of(AdwAlertDialog* alert) { return alert ? adw_alert_dialog_get_body(alert) : ""; }

// Returns null when no button has exactly this label. Buttons without a label give a null string,
// which g_strcmp0 accepts and treats as different.
GtkButton* button_labelled(AdwAlertDialog* alert, const char* label) {
    return GTK_BUTTON(find_descendant(GTK_WIDGET(alert), [&](GtkWidget* w) {
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(w)), label) == 0;
    }));
}

// The dialog shows the body in its own lines: its label does not break them again.
bool body_keeps_its_lines(AdwAlertDialog* alert) {
    // The label is found by its whole text, line break included. If the dialog showed the body in
    // any other form, no label would match and the check would fail.
    GtkWidget* label = find_descendant(GTK_WIDGET(alert), [&](GtkWidget* w) {
        return GTK_IS_LABEL(w) && body_of(alert) == gtk_label_get_text(GTK_LABEL(w));
    });
    return label && !gtk_label_get_wrap(GTK_LABEL(label));
}

// The label counts as shown when it sits in a container; its visible flag is not looked at. The
// label object itself exists in both states.
bool label_shown(MainWindow& win) {
    return gtk_widget_get_parent(GTK_WIDGET(win.completion().sidebar_exit_on_completion_label.get())) != nullptr;
}

// True only when both actions are on, so a test that expects false is satisfied as soon as one of
// them is off.
bool actions_enabled(MainWindow& win) {
    return g_action_get_enabled(G_ACTION(win.completion().shutdown_action.get())) &&
           g_action_get_enabled(G_ACTION(win.completion().exit_action.get()));
}

// Keeps the main loop turning until the moment, so timers and dialogs go on working, and returns
// at once if it has passed. The cast drops fractions of a millisecond, so callers leave a margin
// of 500 ms or more around the times they test.
void spin_until_time(Clock::time_point moment) {
    auto now = Clock::now();
    if (moment > now) spin_for(std::chrono::duration_cast<std::chrono::milliseconds>(moment - now));
}

// The line break belongs to the expected text: the tests compare the body exactly, so a break
// after another word fails them.
const char* const kShutdownBody =
    "Plumo is about to shut down your computer. Press\nCancel to cancel and disable.";
const char* const kExitBody = "Plumo is about to quit. Press Cancel to cancel and\ndisable.";

// First in this program: only the first window of a test program reaches the session bus.
TEST(CompletionCountdown, announcesItselfAndCancelTurnsTheModeOff) {
    FakeDesktopService notifications("notifications");
    AppHarness harness;
    MainWindow& win = harness.win();

    // Nothing is downloading, so the countdown follows from choosing the mode alone.
    choose_mode(win, win.completion().exit_action.get());
    ASSERT_TRUE(label_shown(win));
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }));
    AdwAlertDialog* alert = shown_alert(harness);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(body_of(alert), kExitBody);
    EXPECT_TRUE(body_keeps_its_lines(alert));
    // The close response is what libadwaita reports when the dialog is dismissed without a button.
    // As it is "cancel", Escape and the Cancel button end in the same response.
    EXPECT_STREQ(adw_alert_dialog_get_close_response(alert), "cancel");
    EXPECT_STREQ(adw_alert_dialog_get_default_response(alert), "cancel");
    EXPECT_FALSE(actions_enabled(win)) << "nothing downloads";
    // Escape counts as Cancel.
    adw_dialog_close(ADW_DIALOG(alert));
    ASSERT_TRUE(spin_until([&] { return !win.completion().exit_dialog_raised; }));
    EXPECT_FALSE(win.completion().exit_mode);
    EXPECT_FALSE(label_shown(win));

    // The second round takes the other mode and cancels with the button, so both modes and both
    // ways out are covered in one window.
    choose_mode(win, win.completion().shutdown_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().shutdown_dialog_raised; }));
    alert = shown_alert(harness);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(body_of(alert), kShutdownBody);
    EXPECT_TRUE(body_keeps_its_lines(alert));
    // The id tells one countdown from the next: ten characters, each a lowercase letter or a
    // digit. find_first_not_of gives npos only when no other character occurs.
    EXPECT_EQ(win.completion().shutdown_id.size(), 10u);
    EXPECT_EQ(win.completion().shutdown_id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    GtkButton* cancel = button_labelled(alert, "Cancel");
    ASSERT_NE(cancel, nullptr);
    click(cancel);
    ASSERT_TRUE(spin_until([&] { return !win.completion().shutdown_dialog_raised; }));
    EXPECT_FALSE(win.completion().shutdown_mode);
    EXPECT_FALSE(label_shown(win));

    // The watcher rested during the shutdown countdown and runs again: its pass switches the
    // completion actions off, for nothing downloads.
    g_simple_action_set_enabled(win.completion().shutdown_action.get(), TRUE);
    g_simple_action_set_enabled(win.completion().exit_action.get(), TRUE);
    // Both actions were just forced on, so seeing one off again proves that a watcher pass ran
    // after the countdown was cancelled.
    ASSERT_TRUE(spin_until([&] { return !actions_enabled(win); }, 5s));

    ASSERT_TRUE(spin_until([&] { return notifications.calls().size() >= 2; }));
    auto calls = notifications.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["summary"], "Warning");
    EXPECT_EQ(calls[0]["body"], "Plumo is about to quit.");
    EXPECT_EQ(calls[1]["summary"], "Warning");
    EXPECT_EQ(calls[1]["body"], "Plumo is about to shut down your computer.");
}

TEST(CompletionCountdown, waitsWhileARegularDownloadRunsOrIsPaused) {
    TempDir served;
    HttpTestServer server(served.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    win.scheduler_currently_downloading() = true;
    // The small file is meant to finish during the test while the large one stays unfinished, so
    // the later checks depend on the paused download alone.
    auto finishing = on_download_clicked(win, server.url("generate/1M/finishing.bin?rate=300000"));
    auto paused = on_download_clicked(win, server.url("generate/64M/paused.bin?rate=50000"));
    ASSERT_TRUE(spin_until([&] { return paused->return_is_paused() == false; }));
    paused->pause(false);
    // The completion options are offered while something downloads.
    ASSERT_TRUE(spin_until([&] { return actions_enabled(win); }));
    // Activated directly, without choose_mode: the wait above has shown that the watcher itself
    // switched the action on, and the mode would stay off if it had not.
    g_action_activate(G_ACTION(win.completion().exit_action.get()), nullptr);
    ASSERT_TRUE(win.completion().exit_mode);

    ASSERT_TRUE(spin_until([&] { return finishing->is_complete.load(); }, 30s));
    // That no dialog appears cannot be waited for, so the test gives the watcher 4.5 seconds in
    // which a wrong countdown would show itself.
    spin_for(4500ms);
    EXPECT_FALSE(win.completion().exit_dialog_raised) << "a paused download still counts";
    EXPECT_TRUE(actions_enabled(win));

    paused->stop();
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }, 5s));
    EXPECT_FALSE(actions_enabled(win));
    adw_dialog_close(ADW_DIALOG(shown_alert(harness)));
    // Read without turning the main loop after the close, so the mode has to be switched off
    // within adw_dialog_close itself.
    EXPECT_FALSE(win.completion().exit_mode);
}

TEST(CompletionCountdown, aDownloadAnotherClientRemovedDoesNotHoldItBack) {
    TempDir served;
    HttpTestServer server(served.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    win.scheduler_currently_downloading() = true;
    auto removed = on_download_clicked(win, server.url("generate/64M/removed.bin?rate=50000"));
    ASSERT_TRUE(spin_until([&] { return removed->return_is_paused() == false; }));
    ASSERT_TRUE(spin_until([&] { return actions_enabled(win); }));
    g_action_activate(G_ACTION(win.completion().exit_action.get()), nullptr);
    // The mode is on while the download still runs, so the countdown awaited below can only follow
    // from the removal.
    ASSERT_TRUE(win.completion().exit_mode);

    // Removed, its result left in the engine's lists, as another program may do.
    win.engine().api->call("aria2.forceRemove", Json::array({removed->engine_download()->gid()}));
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }, 10s))
        << "a download that is gone from the engine still counted as running";
    adw_dialog_close(ADW_DIALOG(shown_alert(harness)));
    EXPECT_FALSE(win.completion().exit_mode);
}

TEST(CompletionCountdown, aVideoDownloadDoesNotHoldItBack) {
    TempDir served;
    make_progressive_mp4(served / "media" / "long.mp4", {8, 320, 240, 400});
    HttpTestServer server(served.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    win.scheduler_currently_downloading() = true;
    DownloadRequest request;
    request.downloadname = "long.mp4";
    // The mode sends the request down the video path; the same call without a request, as in the
    // tests above, makes a regular download.
    request.mode = "video";
    request.video_options = {{"format", "mp4"}, {"filesize_to_show", "1.00 MB"}};
    auto video = on_download_clicked(win, server.url("media/long.mp4?rate=30000"), std::move(request));
    // The checks below mean something only while the video is really being fetched, so its status
    // is awaited first.
    ASSERT_TRUE(spin_until([&] { return video->video_status() == "downloading"; }, 60s));
    spin_for(2500ms);
    EXPECT_FALSE(actions_enabled(win)) << "only a video downloads";

    choose_mode(win, win.completion().exit_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }, 5s));
    // Still downloading when the dialog is up: the countdown did not merely wait for the video to
    // end.
    EXPECT_EQ(video->video_status(), "downloading");
    adw_dialog_close(ADW_DIALOG(shown_alert(harness)));
    video->stop();
}

TEST(CompletionCountdown, powerOffIsAskedOfLogindAfterThirtySecondsForTheLatestCountdownOnly) {
    FakeDesktopService logind("logind");
    AppHarness harness;
    MainWindow& win = harness.win();

    choose_mode(win, win.completion().shutdown_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().shutdown_dialog_raised; }));
    // Taken once the dialog has been seen, so never before the real start. Adding the countdown's
    // length therefore gives a time at or after the timer's end.
    const auto first_raised = Clock::now();
    // A copy, because the next countdown puts its own id in the same field.
    const std::string first_id = win.completion().shutdown_id;
    spin_for(1s);
    adw_dialog_close(ADW_DIALOG(shown_alert(harness)));
    ASSERT_FALSE(win.completion().shutdown_dialog_raised);

    choose_mode(win, win.completion().shutdown_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().shutdown_dialog_raised; }));
    EXPECT_NE(win.completion().shutdown_id, first_id);

    // The cancelled countdown's timer has run out by now and did nothing.
    spin_until_time(first_raised + std::chrono::milliseconds(kShutdownCountdownMs) + 1s);
    EXPECT_TRUE(logind.calls().empty());
    ASSERT_NE(harness.window(), nullptr);

    ASSERT_TRUE(spin_until([&] { return !logind.calls().empty(); }, 40s));
    auto calls = logind.calls();
    // Exactly one call over both countdowns: the cancelled one added none.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "PowerOff");
    // logind's PowerOff takes one boolean, which allows it to ask the user for authorization.
    // Without it, a system that wants a password would simply refuse.
    EXPECT_EQ(calls[0]["interactive"], true);
    // Then the program ends at once.
    EXPECT_TRUE(spin_until([&] { return harness.window() == nullptr; }));
}

TEST(CompletionCountdown, aRefusedPowerOffIsShownAndTheCountdownStaysUntilCancelled) {
    FakeDesktopService logind("logind", {"--refuse", "Interactive authentication required."});
    AppHarness harness;
    MainWindow& win = harness.win();
    choose_mode(win, win.completion().shutdown_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().shutdown_dialog_raised; }));
    AdwAlertDialog* countdown = shown_alert(harness);

    // Called directly instead of waiting for the timers. Only the id of the current countdown may
    // reach logind; the single call counted below shows that the other id was dropped.
    initiate_shutdown(win, "stale00000");  // an older countdown's timer
    initiate_shutdown(win, win.completion().shutdown_id);
    AdwAlertDialog* failure = nullptr;
    ASSERT_TRUE(spin_until([&] {
        failure = shown_alert(harness);
        // The failure appears over the countdown, so any alert will not do: it must be a different
        // object from the one already open.
        return failure && failure != countdown;
    }));
    EXPECT_STREQ(adw_alert_dialog_get_heading(failure), "Couldn't shut down the computer");
    EXPECT_EQ(body_of(failure), "Interactive authentication required.");
    ASSERT_EQ(logind.calls().size(), 1u);
    EXPECT_TRUE(win.completion().shutdown_dialog_raised);
    EXPECT_NE(harness.window(), nullptr);

    // The watcher rests meanwhile.
    g_simple_action_set_enabled(win.completion().shutdown_action.get(), TRUE);
    spin_for(3s);
    // A running watcher would have switched the action off within these three seconds, as nothing
    // downloads. That it is still on shows the refusal did not end the countdown's state.
    EXPECT_TRUE(g_action_get_enabled(G_ACTION(win.completion().shutdown_action.get())));

    adw_dialog_close(ADW_DIALOG(failure));
    // The same dialog object as before comes back, not a new countdown.
    ASSERT_TRUE(spin_until([&] { return shown_alert(harness) == countdown; }));
    adw_dialog_close(ADW_DIALOG(countdown));
    EXPECT_FALSE(win.completion().shutdown_dialog_raised);
    ASSERT_TRUE(spin_until([&] { return !g_action_get_enabled(G_ACTION(win.completion().shutdown_action.get())); }, 5s));
}

TEST(CompletionCountdown, exitCountdownQuitsAfterTenSecondsForTheLatestCountdownOnly) {
    AppHarness harness;
    MainWindow& win = harness.win();
    choose_mode(win, win.completion().exit_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }));
    const auto first_raised = Clock::now();
    spin_for(1s);
    adw_dialog_close(ADW_DIALOG(shown_alert(harness)));

    choose_mode(win, win.completion().exit_action.get());
    ASSERT_TRUE(spin_until([&] { return win.completion().exit_dialog_raised; }));
    const auto second_raised = Clock::now();

    spin_until_time(first_raised + std::chrono::milliseconds(kExitCountdownMs) + 500ms);
    // The first timer has ended by now, while the second countdown began at least a second after
    // the first and still has time left.
    EXPECT_FALSE(win.terminating()) << "the cancelled countdown's timer quit the program";
    // The second dialog was seen slightly after it was raised, so its timer may end a little
    // before this sum; the half second keeps the check ahead of it.
    spin_until_time(second_raised + std::chrono::milliseconds(kExitCountdownMs) - 500ms);
    EXPECT_FALSE(win.terminating());
    ASSERT_TRUE(spin_until([&] { return win.terminating().load(); }, 5s));
    // The full exit: the engine is asked to end, then the window goes.
    EXPECT_TRUE(spin_until([&] { return harness.window() == nullptr; }, 15s));
}

}  // namespace
}  // namespace plumo::test
