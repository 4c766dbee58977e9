// Background mode and the tray icon with the real main window, the real plumo-tray and a tray
// host on the private session bus.
#include "app_harness.h"
#include "child_process.h"
#include "app/exit_program.h"
#include "fake_tray_host.h"
#include "process_table.h"
#include "sandbox.h"
#include "silent_clients.h"
#include "tray_channel.h"
#include "app/tray_link.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Looks at the running processes, not at the window's `tray_process`, so a program that the window
// has already let go of is still noticed.
std::vector<pid_t> tray_programs() { return running_processes_named("plumo-tray"); }

// The window is null once the exit has finished, so it is checked before GTK is asked about it.
bool window_visible(AppHarness& harness) {
    return harness.window() && gtk_widget_get_visible(GTK_WIDGET(harness.window()));
}

// Linking goes on after the switch to background has returned, so this keeps the main loop running
// until it is done. `tray_link` may be unset, and is looked up again on each pass.
bool linked(AppHarness& harness) {
    return spin_until([&] { return harness.win().tray().tray_link && harness.win().tray().tray_link->linked(); });
}

TEST(BackgroundMode, aStartStartsAtMostOneTrayProgramAndLaterSwitchesNoMore) {
    struct Case {
        const char* default_mode;
        const char* tray_always_visible;
        bool window_shown;
        std::size_t tray_programs;
    };
    constexpr Case cases[] = {
        {"background", "false", false, 1},
        {"background", "true", false, 1},
        {"visible", "true", true, 1},
        {"visible", "false", true, 0},
    };
    for (const auto& [mode, always_visible, window_shown, tray_count] : cases) {
        SCOPED_TRACE(std::string(mode) + ", always visible " + always_visible);
        // Written before the harness exists, because the mode and the tray setting decide what the
        // application does at its start.
        write_config({{"default_mode", mode}, {"tray_always_visible", always_visible}});
        AppHarness harness;
        EXPECT_EQ(window_visible(harness), window_shown);
        EXPECT_EQ(tray_programs().size(), tray_count);
        EXPECT_EQ(static_cast<bool>(harness.win().tray().tray_process), tray_count == 1);
        // A start without a tray program has nothing to link and passes at once; the others must
        // get their link.
        EXPECT_TRUE(harness.win().tray().tray_process == nullptr || linked(harness));

        for (int round = 0; round < 2; ++round) {
            // Launching Plumo again brings the window back, tray host or not.
            harness.app().on_activate();
            EXPECT_TRUE(window_visible(harness));
            exitProgram(harness.win(), true);
            EXPECT_FALSE(window_visible(harness));
            // The last case starts with no tray program, so its first switch brings the count from
            // 0 to 1. In the other cases, and in the second round, the count must not go beyond 1.
            EXPECT_EQ(tray_programs().size(), 1u);
        }
    }
}

TEST(TrayLink, showBringsTheWindowBackAndEndsTheTrayUnlessItIsAlwaysVisible) {
    FakeTrayHost host;
    host.start_watcher();
    AppHarness harness;
    // Two switches in a row: still one tray program.
    exitProgram(harness.win(), true);
    exitProgram(harness.win(), true);
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; }));
    EXPECT_EQ(tray_programs().size(), 1u);
    EXPECT_EQ(host.menu_labels(host.items()[0]), (std::vector<std::string>{"Show", "Quit"}));
    ASSERT_FALSE(window_visible(harness));

    host.click(host.items()[0], 0);
    ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
    // The window comes back first and the tray program is let go afterwards, so each is awaited on
    // its own.
    ASSERT_TRUE(spin_until([&] { return !harness.win().tray().tray_process; }));
    EXPECT_TRUE(tray_programs().empty()) << "the tray icon stayed";

    // The next switch starts a new tray program with a new link.
    exitProgram(harness.win(), true);
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 2; }));
    // The first entry stays in the list after its program has ended. The bus does not give a
    // unique name out twice, so a different sender proves a new connection.
    EXPECT_NE(host.items()[1].sender, host.items()[0].sender);
    host.click(host.items()[1], 0);
    ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
    ASSERT_TRUE(spin_until([&] { return !harness.win().tray().tray_process; }));
}

TEST(TrayLink, anAlwaysVisibleTrayStaysOnShowAndItsQuitRunsTheFullExit) {
    FakeTrayHost host;
    host.start_watcher();
    write_config({{"tray_always_visible", "true"}});
    AppHarness harness;
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; }));
    const FakeTrayHost::Item item = host.items()[0];
    EXPECT_TRUE(window_visible(harness));

    exitProgram(harness.win(), true);
    EXPECT_FALSE(window_visible(harness));
    host.click(item, 0);
    ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
    // In the test above the tray program ends some time after the window is back. Running the loop
    // a little longer lets such an end happen before the checks that it did not.
    spin_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(harness.win().tray().tray_process);
    EXPECT_EQ(tray_programs().size(), 1u);
    EXPECT_EQ(host.items().size(), 1u) << "the same icon stays";

    host.click(item, 1);
    ASSERT_TRUE(spin_until([&] { return harness.win().terminating().load(); }));
    // Checked without waiting: by the time `terminating` is seen as set, the tray program must
    // already be gone.
    EXPECT_TRUE(tray_programs().empty()) << "the exit leaves the tray program running";
    // The orderly exit ends with the window gone once the engine has stopped.
    EXPECT_TRUE(spin_until([&] { return harness.window() == nullptr; }, std::chrono::seconds(20)));
    // The test wrote only `tray_always_visible`, so a `window_size` in the file shows that the
    // exit saved the settings.
    EXPECT_TRUE(read_config().contains("window_size"));
}

TEST(TrayLink, nothingElseGetsOntoTheChannelOnceTheTrayProgramIsLinked) {
    FakeTrayHost host;
    host.start_watcher();
    AppHarness harness;
    exitProgram(harness.win(), true);
    ASSERT_TRUE(linked(harness));
    // Kept to show further down that the same process is still in place and was not replaced by a
    // new one.
    const pid_t tray = harness.win().tray().tray_process->pid();

    std::string error;
    // Two intruders are tried: a client with a key of its own, and then the real tray program
    // without a key.
    EXPECT_FALSE(TrayChannelClient::connect(make_tray_key(), &error));
    ChildOptions options;
    auto keyless = ChildProcess::start({tray_program_path().string(), "Show", "Quit"}, options, &error);
    ASSERT_TRUE(keyless) << error;
    EXPECT_TRUE(keyless->wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(keyless->exit_status(), 1);

    spin_for(std::chrono::milliseconds(200));
    // A "show" accepted from either of them would have brought the window back by now.
    EXPECT_FALSE(window_visible(harness));
    ASSERT_TRUE(harness.win().tray().tray_process);
    EXPECT_EQ(harness.win().tray().tray_process->pid(), tray);
    // The real one still works.
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; }));
    host.click(host.items()[0], 0);
    EXPECT_TRUE(spin_until([&] { return window_visible(harness); }));
}

// A stranger that connects to the tray port the moment it opens and says nothing does not
// cost the user the icon, nor do eight of them.
TEST(TrayLink, silentConnectionsWhileTheTrayStartsDoNotCostTheIcon) {
    FakeTrayHost host;
    host.start_watcher();
    AppHarness harness;
    for (const int strangers : {1, 8}) {
        SCOPED_TRACE(std::to_string(strangers) + " silent connections");
        // The host's list grows over both rounds: the first expects one entry and the second two,
        // and the newest is the last.
        const std::size_t icons_before = host.items().size();
        // Created before the switch that opens the port, so that the strangers are there as early
        // as possible. Whether they got through can therefore be checked only after exitProgram.
        SilentClients silent(kTrayChannelPort, strangers);
        exitProgram(harness.win(), true);
        ASSERT_EQ(silent.connected(), strangers);
        ASSERT_TRUE(linked(harness)) << "the tray program did not link";
        EXPECT_TRUE(spin_until([&] { return silent.closed_by_other_side() == strangers; }))
            << "a stranger is still served after the link";
        ASSERT_TRUE(spin_until([&] { return host.items().size() == icons_before + 1; }));
        host.click(host.items().back(), 0);
        ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
        // The next round needs the port to be opened anew, so the tray program of this one has to
        // be gone first.
        ASSERT_TRUE(spin_until([&] { return !harness.win().tray().tray_process; }));
    }
}

TEST(TrayLink, aTakenPortStartsNoTrayProgramUntilItIsFree) {
    AppHarness harness;
    {
        std::string error;
        // Holds the tray port with a server of the test's own until the end of the block, where
        // its destruction frees the port again.
        auto squatter = TrayChannelServer::open(make_tray_key(), &error);
        ASSERT_TRUE(squatter) << error;
        exitProgram(harness.win(), true);
        // The window is hidden although no icon can be shown; launching Plumo again is then the
        // way back, as on_activate does below.
        EXPECT_FALSE(window_visible(harness));
        EXPECT_FALSE(harness.win().tray().tray_process);
        EXPECT_TRUE(tray_programs().empty());
        harness.app().on_activate();
    }
    exitProgram(harness.win(), true);
    EXPECT_TRUE(harness.win().tray().tray_process);
    // This test runs no tray host, so success is judged by the link and not by an icon.
    EXPECT_TRUE(linked(harness));
}

TEST(TrayLink, aTrayProgramThatEndsByItselfIsReplacedAtTheNextSwitch) {
    AppHarness harness;
    exitProgram(harness.win(), true);
    ASSERT_TRUE(linked(harness));
    ::kill(harness.win().tray().tray_process->pid(), SIGKILL);
    // SIGKILL leaves the tray program no chance to report its end. The application has to notice
    // it by itself while the main loop runs, and clear `tray_process`.
    ASSERT_TRUE(spin_until([&] { return !harness.win().tray().tray_process; }));
    harness.app().on_activate();
    exitProgram(harness.win(), true);
    ASSERT_TRUE(harness.win().tray().tray_process);
    EXPECT_TRUE(linked(harness));
}

// The real plumomain started in background mode: its tray program never outlives it.
TEST(TrayWithPlumoMain, theTrayProgramEndsWithThePlumoThatStartedIt) {
    // SIGINT can be caught and answered with an orderly exit, SIGKILL cannot: in the second round
    // plumomain gets no chance to stop its tray program.
    for (int signal_number : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        write_config({{"default_mode", "background"}});
        std::string error;
        ChildOptions options;
        auto plumo = ChildProcess::start({(build_root() / "src" / "plumomain").string()}, options, &error);
        ASSERT_TRUE(plumo) << error;
        // The signal must wait until the tray program is up, or the later check that none is left
        // would prove nothing.
        ASSERT_TRUE(wait_until([] { return tray_programs().size() == 1; }, std::chrono::seconds(20)));
        ::kill(plumo->pid(), signal_number);
        EXPECT_TRUE(plumo->wait_for(std::chrono::seconds(15)));
        EXPECT_TRUE(wait_until([] { return tray_programs().empty(); }))
            << "plumo-tray outlived plumomain after signal " << signal_number;
        // aria2c must be gone as well, which also keeps one round's processes out of the next.
        EXPECT_TRUE(wait_until([] { return running_processes_named("aria2c").empty(); }, std::chrono::seconds(15)));
    }
}

}  // namespace
}  // namespace plumo::test
