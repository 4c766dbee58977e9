// The background-mode notification, sent through the application to a notification server on
// the private session bus. One application per test program: only the first one in a process
// gets onto the bus.
#include "app_harness.h"
#include "exit_program.h"
#include "fake_notification_server.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

// Notifications travel in order on one connection: once a marker sent after them has
// arrived, everything sent before it has too.
void wait_for_notifications_sent_so_far(AppHarness& harness, FakeNotificationServer& server) {
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    harness.app().send_notification("", marker, "");
    ASSERT_TRUE(spin_until([&] { return server.count(marker) == 1; })) << "the notification server got nothing";
}

TEST(BackgroundMode, aBackgroundStartSendsNoneAndTheRunAfterwardsOneNotification) {
    FakeNotificationServer notifications;
    write_config({{"default_mode", "background"}, {"tray_always_visible", "true"}});
    AppHarness harness;
    ASSERT_TRUE(harness.window());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness.window())));
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_EQ(notifications.count("Background Mode"), 0);

    for (int round = 0; round < 3; ++round) {
        harness.app().on_activate();
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(harness.window()))) << round;
        exitProgram(harness.win(), true);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness.window()))) << round;
    }
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_EQ(notifications.count("Background Mode"), 1);
    for (const auto& notification : notifications.received()) {
        if (notification.summary == "Background Mode") {
            EXPECT_EQ(notification.body, "Continuing the downloads in the background.");
        }
    }
}

}  // namespace
}  // namespace plumo::test
