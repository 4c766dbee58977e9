// The desktop's word when a download ends while the window is not the active one: through
// the application to a notification server on the private session bus, with its buttons, and
// taken back once the row is opened. One application per test program: only the first one in
// a process gets onto the bus.
#include "app_harness.h"
#include "desktop_fakes.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "window/history_rows.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

std::vector<Json> notifies(const FakeDesktopService& server, const std::string& summary) {
    std::vector<Json> found;
    for (const Json& call : server.calls()) {
        if (call.value("method", "") == "Notify" && call.value("summary", "") == summary) found.push_back(call);
    }
    return found;
}

// Notifications travel in order on one connection: once a marker sent after them has
// arrived, everything sent before it has too.
void wait_for_notifications_sent_so_far(AppHarness& harness, const FakeDesktopService& server) {
    static int markers = 0;
    const std::string marker = "marker " + std::to_string(++markers);
    harness.app().send_notification("", marker, "");
    ASSERT_TRUE(spin_until([&] { return notifies(server, marker).size() == 1; })) << "the notification server got nothing";
}

bool has_button(const Json& call, const std::string& label) {
    const Json& actions = call["actions"];
    // Pairs of key and label.
    for (std::size_t i = 1; i < actions.size(); i += 2) {
        if (actions[i] == label) return true;
    }
    return false;
}

TEST(DownloadNotifications, finishedAndFailedAreToldWithTheirButtonsAndOpeningTheRowTakesItBack) {
    FakeDesktopService notifications("notifications");
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    // While the window is the active one the row says it all.
    ASSERT_TRUE(gtk_window_is_active(harness.window()));
    auto seen = on_download_clicked(win, server.url("generate/64K/seen.bin"));
    ASSERT_TRUE(spin_until([&] { return seen->is_complete.load(); }, 30s));
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_TRUE(notifies(notifications, "Download finished").empty());

    // Out of sight (in the background, say), the desktop is told.
    gtk_widget_set_visible(GTK_WIDGET(harness.window()), FALSE);
    auto done = on_download_clicked(win, server.url("generate/64K/told.bin"));
    ASSERT_TRUE(spin_until([&] { return done->is_complete.load(); }, 30s));
    auto failed = on_download_clicked(win, "http://127.0.0.1:9/never.bin");
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(failed)); }, 30s));
    wait_for_notifications_sent_so_far(harness, notifications);

    const auto finished = notifies(notifications, "Download finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].value("body", ""), "told.bin");
    EXPECT_TRUE(has_button(finished[0], "Open")) << finished[0].dump();
    EXPECT_TRUE(has_button(finished[0], "Show in Folder")) << finished[0].dump();
    const auto failures = notifies(notifications, "Download failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].value("body", "").find(label_of(row_of(failed)->speed_label)), std::string::npos)
        << failures[0].dump();
    EXPECT_TRUE(has_button(failures[0], "Show in Folder"));
    EXPECT_FALSE(has_button(failures[0], "Open")) << "nothing to open";

    // Opening the row: the notification is taken back.
    const unsigned id = finished[0]["id"].get<unsigned>();
    click(row_of(done)->pause_button);
    EXPECT_TRUE(spin_until([&] {
        for (const Json& call : notifications.calls()) {
            if (call.value("method", "") == "CloseNotification" && call.value("id", 0u) == id) return true;
        }
        return false;
    })) << "the notification was not withdrawn";

    // The preference turns them off.
    win.appconf().set("notify_download_end", "0");
    auto quiet = on_download_clicked(win, server.url("generate/64K/quiet.bin"));
    ASSERT_TRUE(spin_until([&] { return quiet->is_complete.load(); }, 30s));
    wait_for_notifications_sent_so_far(harness, notifications);
    EXPECT_EQ(notifies(notifications, "Download finished").size(), 1u);
}

}  // namespace
}  // namespace plumo::test
