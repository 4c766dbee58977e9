// A download's own speed limits over the real engine: told for that download only, kept in
// its record, and given back after a restart and to an engine started after a crash.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "engine_fixture.h"
#include "http_test_server.h"
#include "port_holder.h"
#include "sandbox.h"
#include "window/details.h"
#include "window/speed_limit_dialog.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <csignal>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// Sets speed limits on running downloads and follows the value to the places it has to reach: the
// engine's option, the download's record, the row's icon and the dialogs. Limits are bytes per
// second with 0 for none, while the dialog counts in MiB/s. slow() gives downloads that the server
// throttles, so that they are still running during the checks, and limit() sets a value and waits
// until it is applied. The first test keeps an unlimited download beside the limited one for
// comparison; the second kills the engine and then restarts the application. Records are read
// after records_written.
std::shared_ptr<DownloadThread> slow(MainWindow& win, const HttpTestServer& server, const std::string& name) {
    return on_download_clicked(win, server.url("/generate/50M/" + name + "?rate=100000"));
}

// Turns the main loop until the callback reports that the change is through, so the callers can
// ask the engine right afterwards. ASSERT_TRUE leaves only the function it stands in: after a
// timeout the failure is recorded, but the calling test goes on.
void limit(MainWindow& win, const std::shared_ptr<DownloadThread>& task, DownloadLimits limits) {
    bool done = false;
    apply_speed_limits(win, {task}, limits, [&done](MainWindow&) { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
}

TEST(DownloadLimits, theEngineLimitsThatDownloadAloneAndTheRecordKeepsIt) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto limited = slow(win, server, "limited.bin");
    auto free = slow(win, server, "free.bin");
    ASSERT_TRUE(spin_until([&] { return limited->loop_running() && free->loop_running(); }, 20s));

    // The pair is download, then upload: 100 * 1024 = 102400 bytes per second, which the tooltip
    // shows as 100.0 KiB/s.
    limit(win, limited, {100 * 1024, 0});
    EXPECT_EQ(engine_option(*limited, "max-download-limit"), "102400");
    EXPECT_EQ(engine_option(*free, "max-download-limit"), "0");
    records_written(win);
    // Once one direction has a limit both are stored, the other as 0; without a limit the key is
    // absent altogether.
    EXPECT_EQ(state_of(*limited)["speed_limits"], (Json{{"download", 102400}, {"upload", 0}}));
    EXPECT_FALSE(state_of(*free).contains("speed_limits"));
    // The row tells that a limit holds, and which.
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(row_of(limited)->limit_icon)); }));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(GTK_WIDGET(row_of(limited)->limit_icon)), "Speed limit: \u2193 100.0 KiB/s");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row_of(free)->limit_icon)));

    // "No limit" clears it, in the engine and the record.
    limit(win, limited, {});
    EXPECT_EQ(engine_option(*limited, "max-download-limit"), "0");
    records_written(win);
    EXPECT_FALSE(state_of(*limited).contains("speed_limits"));
    EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(row_of(limited)->limit_icon)); }));

    // The dialog offers the limit for a download, the upload limit only for a torrent.
    limit(win, limited, {2 * 1024 * 1024, 0});
    show_speed_limit_dialog(win, {limited});
    AdwDialog* dialog = harness.visible_dialog();
    ASSERT_TRUE(dialog);
    auto rows = descendants<AdwSpinRow>(GTK_WIDGET(dialog), ADW_TYPE_SPIN_ROW);
    ASSERT_EQ(rows.size(), 1u);
    // 2 * 1024 * 1024 bytes per second went in, so the row shows 2.0.
    EXPECT_EQ(adw_spin_row_get_value(rows[0]), 2.0);   // 2 MiB/s
    adw_spin_row_set_value(rows[0], 3.0);
    // The signal is emitted directly instead of clicking the button, so the dialog is closed
    // separately afterwards.
    g_signal_emit_by_name(dialog, "response", "apply");
    adw_dialog_force_close(dialog);
    // 3.0 MiB/s is 3 * 1048576 = 3145728 bytes per second.
    EXPECT_TRUE(spin_until([&] { return engine_option(*limited, "max-download-limit") == "3145728"; }));
    // This dialog has to be gone before the next one is looked up, or visible_dialog() could still
    // give the old one.
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() == nullptr; }));

    // The details dialog offers the same.
    show_download_details_dialog(nullptr, win, limited);
    AdwDialog* details = harness.visible_dialog();
    ASSERT_TRUE(details);
    auto buttons = descendants<AdwButtonRow>(GTK_WIDGET(details), ADW_TYPE_BUTTON_ROW);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_STREQ(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(buttons[0])), "Speed Limit\u2026");
    g_signal_emit_by_name(buttons[0], "activated");
    // The details dialog is itself a visible dialog, so the wait is for one of the alert type.
    ASSERT_TRUE(spin_until([&] { return ADW_IS_ALERT_DIALOG(harness.visible_dialog()); }));
    EXPECT_STREQ(adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(harness.visible_dialog())), "Speed Limit");
}

TEST(DownloadLimits, aLimitComesBackAfterARestartAndWithANewEngineAfterACrash) {
    TempDir root;
    HttpTestServer server(root.path());
    // Declared outside the block because the first window and its download are gone when the
    // address is compared.
    std::string address;
    {
        AppHarness harness;
        MainWindow& win = harness.win();
        auto limited = slow(win, server, "kept.bin");
        ASSERT_TRUE(spin_until([&] { return limited->loop_running(); }, 20s));
        address = limited->url();
        limit(win, limited, {64 * 1024, 0});

        // The engine is killed: the one started after it gets the download with its limit.
        const std::string gid = limited->engine_download()->gid();
        const pid_t old = win.engine().aria2c_subprocess->process->pid();
        ::kill(old, SIGKILL);
        // A new process id is not enough: the process can exist before it answers on its port, so
        // both are waited for.
        ASSERT_TRUE(spin_until([&] {
            return win.engine().aria2c_subprocess->process->pid() != old &&
                   win.engine().aria2c_subprocess->answers_on_its_port();
        }, 30s));
        // The new engine may answer before it has the download back, so the option is polled until
        // it reads 64 * 1024 = 65536.
        EXPECT_TRUE(spin_until([&] { return engine_option(*limited, "max-download-limit") == "65536"; }, 20s));
        // The new engine has the download under the same id as the killed one.
        EXPECT_EQ(limited->engine_download()->gid(), gid);
        // The harness goes at the end of this block, and the next one restores from the record, so
        // it has to be on disk by now.
        records_written(win);
    }

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return win.downloads_snapshot().size() == 1; }, 20s));
    auto restored = task_at(win, 0);
    EXPECT_EQ(restored->url(), address);
    // Checked before the download runs: the task has the limit by itself, and the engine is asked
    // for it further down.
    EXPECT_EQ(restored->speed_limits(), (DownloadLimits{64 * 1024, 0}));
    ASSERT_TRUE(spin_until([&] { return restored->loop_running(); }, 20s));
    EXPECT_EQ(engine_option(*restored, "max-download-limit"), "65536");
}

}  // namespace
}  // namespace plumo::test
