// The background-mode notification beside a tray icon, sent through the application to a
// notification server on the private session bus. One application per test program: only the first one in a process
// gets onto the bus.
#include "app_harness.h"
#include "app/exit_program.h"
#include "desktop_fakes.h"
#include "fake_tray_host.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

int count_with_summary(const FakeDesktopService& server, const std::string& summary) {
    int count = 0;
    for (const Json& call : server.calls())
        if (call.value("method", "") == "Notify" && call.value("summary", "") == summary) ++count;
    return count;
}

// Notifications travel in order on one connection: once a marker sent after them has
// arrived, everything sent before it has too.
void wait_for_notifications_sent_so_far(AppHarness& harness, const FakeDesktopService& server) {
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    harness.app().send_notification("", marker, "");
    ASSERT_TRUE(spin_until([&] { return count_with_summary(server, marker) == 1; }))
        << "the notification server got nothing";
}

TEST(BackgroundMode, aBackgroundStartSendsNoneAndTheRunAfterwardsOneNotification) {
    FakeDesktopService notifications("notifications");
    // With a tray host the icon is the way back, and the notification only tells.
    FakeTrayHost host;
    host.start_watcher();
    write_config({{"default_mode", "background"}, {"tray_always_visible", "true"}});
    AppHarness harness;
    ASSERT_TRUE(harness.window());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness.window())));
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_EQ(count_with_summary(notifications, "Background Mode"), 0);

    for (int round = 0; round < 3; ++round) {
        harness.app().on_activate();
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(harness.window()))) << round;
        exitProgram(harness.win(), true);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness.window()))) << round;
    }
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_EQ(count_with_summary(notifications, "Background Mode"), 1);
    for (const Json& call : notifications.calls()) {
        if (call.value("summary", "") == "Background Mode") {
            EXPECT_EQ(call.value("body", ""), "Continuing the downloads in the background.");
            EXPECT_EQ(call["actions"], Json::array()) << "buttons beside a tray icon";
        }
    }
}

}  // namespace
}  // namespace plumo::test
