// Background mode on a desktop without a tray host (stock GNOME has none): the background
// notification is the way back to the window. The real window, the real plumo-tray, a
// recording notification server on the private session bus, and a tray host that comes late.
// One application per test program: only the first one in a process gets onto the bus, and
// its notifications go through it.
#include "app_harness.h"
#include "desktop_fakes.h"
#include "app/exit_program.h"
#include "fake_tray_host.h"
#include "sandbox.h"
#include "tray_channel.h"
#include "app/tray_link.h"

#include <csignal>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

const std::string kPlainBody = "Continuing the downloads in the background.";
const std::string kExplainingBody =
    "Continuing the downloads in the background. Plumo keeps running: choose “Show” here, or start Plumo "
    "again, to bring its window back.";

bool window_visible(AppHarness& harness) {
    return harness.window() && gtk_widget_get_visible(GTK_WIDGET(harness.window()));
}

std::vector<Json> calls_of(const FakeDesktopService& server, const std::string& method,
                           const std::string& summary = "") {
    std::vector<Json> found;
    for (const Json& call : server.calls()) {
        if (call.value("method", "") == method && (summary.empty() || call.value("summary", "") == summary)) {
            found.push_back(call);
        }
    }
    return found;
}

std::vector<Json> background_notifications(const FakeDesktopService& server) {
    return calls_of(server, "Notify", "Background Mode");
}

// The `count`th background notification, once it has come.
Json nth_background_notification(const FakeDesktopService& server, std::size_t count) {
    EXPECT_TRUE(spin_until([&] { return background_notifications(server).size() >= count; }))
        << "background notification " << count << " did not come";
    auto all = background_notifications(server);
    EXPECT_EQ(all.size(), count);
    return all.size() >= count ? all[count - 1] : Json::object();
}

// As the freedesktop server gets them: a click on the notification itself, then each button
// (its action, its label).
const Json kWayBackActions = Json::array({"default", "", "app.show-window", "Show", "app.quit", "Quit"});

// Notifications travel in order on one connection: once a marker sent after them has
// arrived, everything sent before it has too.
void wait_for_notifications_sent_so_far(AppHarness& harness, const FakeDesktopService& server) {
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    harness.app().send_notification("", marker, "");
    ASSERT_TRUE(spin_until([&] { return calls_of(server, "Notify", marker).size() == 1; }));
}

TEST(DesktopWithoutTrayHost, theBackgroundNotificationCarriesShowAndQuitUntilATrayIconCanServe) {
    FakeDesktopService notifications("notifications");
    write_config({{"use_tray", "true"}});
    AppHarness harness;
    ASSERT_TRUE(window_visible(harness));

    {
        SCOPED_TRACE("the window closed with no tray host on the bus");
        gtk_window_close(harness.window());
        EXPECT_FALSE(window_visible(harness));
        const Json shown = nth_background_notification(notifications, 1);
        EXPECT_EQ(shown.value("body", ""), kExplainingBody);
        EXPECT_EQ(shown["actions"], kWayBackActions);
        // The tray program still runs, for a tray host that may come.
        EXPECT_TRUE(harness.win().tray().tray_process);

        notifications.invoke_action(shown["id"].get<unsigned>(), "app.show-window");
        ASSERT_TRUE(spin_until([&] { return window_visible(harness); })) << "\"Show\" did not bring the window back";
        EXPECT_TRUE(spin_until([&] { return !harness.win().tray().tray_process; }));
    }
    FakeTrayHost host;
    {
        SCOPED_TRACE("closed again, and a tray host that starts while the window is hidden");
        gtk_window_close(harness.window());
        const Json shown = nth_background_notification(notifications, 2);
        EXPECT_EQ(shown.value("body", ""), kPlainBody) << "the way back is explained once";
        EXPECT_EQ(shown["actions"], kWayBackActions);

        host.start_watcher();
        ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; })) << "the icon did not appear";
        host.click(host.items()[0], 0);
        ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
        // With the window back, its notification leaves the desktop.
        EXPECT_TRUE(spin_until([&] {
            for (const Json& close : calls_of(notifications, "CloseNotification"))
                if (close["id"] == shown["id"]) return true;
            return false;
        }));
    }
    {
        SCOPED_TRACE("with a tray host, as with a tray: the icon, and no buttons");
        exitProgram(harness.win(), true);
        ASSERT_TRUE(spin_until([&] { return host.items().size() == 2; }));
        wait_for_notifications_sent_so_far(harness, notifications);
        EXPECT_EQ(background_notifications(notifications).size(), 2u);

        // The tray program goes away while the window is hidden: the buttons come back.
        ASSERT_TRUE(spin_until([&] { return harness.win().tray().tray_link && harness.win().tray().tray_link->linked(); }));
        ::kill(harness.win().tray().tray_process->pid(), SIGKILL);
        const Json shown = nth_background_notification(notifications, 3);
        EXPECT_EQ(shown.value("body", ""), kPlainBody);
        EXPECT_EQ(shown["actions"], kWayBackActions);
        notifications.invoke_action(shown["id"].get<unsigned>(), "app.show-window");
        ASSERT_TRUE(spin_until([&] { return window_visible(harness); }));
    }
    {
        SCOPED_TRACE("a tray program that cannot link: its port is taken");
        std::string error;
        auto squatter = TrayChannelServer::open(make_tray_key(), &error);
        ASSERT_TRUE(squatter) << error;
        exitProgram(harness.win(), true);
        EXPECT_FALSE(harness.win().tray().tray_process);
        const Json shown = nth_background_notification(notifications, 4);
        EXPECT_EQ(shown["actions"], kWayBackActions);

        notifications.invoke_action(shown["id"].get<unsigned>(), "app.quit");
        ASSERT_TRUE(spin_until([&] { return harness.win().terminating().load(); })) << "\"Quit\" did not quit";
        EXPECT_TRUE(spin_until([&] { return harness.window() == nullptr; }, std::chrono::seconds(20)));
    }
}

}  // namespace
}  // namespace plumo::test
