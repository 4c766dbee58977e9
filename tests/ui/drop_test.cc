// Dropping files on the window, through the drop target's own signals: a torrent file reaches
// the engine and the overlay shows the success colour; anything else shows the error colour
// and the stop icon; either way the overlay is taken away and reset on its timers.
#include "app_harness.h"
#include "main_context_owner.h"
#include "file_drop.h"
#include "gobject_ptr.h"
#include "sandbox.h"
#include "torrent_fixture.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <optional>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

GtkWidget* page(MainWindow& win) { return GTK_WIDGET(win.drop().drag_drop_status_page.get()); }
bool overlay_placed(MainWindow& win) {
    return gtk_widget_get_parent(GTK_WIDGET(win.drop().drag_drop_revealer.get())) != nullptr;
}
bool revealed(MainWindow& win) {
    return gtk_revealer_get_reveal_child(win.drop().drag_drop_revealer.get());
}
std::string icon(MainWindow& win) {
    const char* name = adw_status_page_get_icon_name(win.drop().drag_drop_status_page.get());
    return name ? name : "";
}
bool reset(MainWindow& win) {
    return !overlay_placed(win) && gtk_widget_has_css_class(page(win), "drag_drop_status_page") &&
           !gtk_widget_has_css_class(page(win), "drag_drop_status_page_success") &&
           !gtk_widget_has_css_class(page(win), "drag_drop_status_page_error") &&
           icon(win) == "document-send-symbolic";
}

void drag_enter(MainWindow& win) {
    GdkDragAction action{};
    g_signal_emit_by_name(win.drop().drop_target, "enter", 20.0, 20.0, &action);
}

// When the overlay changed, in milliseconds from the first change of the page's style
// classes (the moment the drop's result was shown), noted by signal handlers as it happens.
class Timeline {
public:
    explicit Timeline(MainWindow& win) : win_(win) {
        class_handler_ = g_signal_connect(page(win), "notify::css-classes",
                                          G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                              static_cast<Timeline*>(self)->on_change();
                                          }),
                                          this);
        reveal_handler_ = g_signal_connect(win.drop().drag_drop_revealer.get(), "notify::reveal-child",
                                           G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                               static_cast<Timeline*>(self)->on_change();
                                           }),
                                           this);
    }
    ~Timeline() {
        g_signal_handler_disconnect(page(win_), class_handler_);
        g_signal_handler_disconnect(win_.drop().drag_drop_revealer.get(), reveal_handler_);
    }

    // Runs the main loop until the overlay is reset.
    bool wait_for_reset() {
        return spin_until([&] { return reset_ms >= 0; }, std::chrono::seconds(5));
    }

    long long hidden_ms = -1;   // the revealer's child hidden
    long long reset_ms = -1;    // overlay removed and page reset
    // The success colour as it was first seen, with the page's other class and icon then: on
    // a loaded machine the colour can come and go within one turn of the test's loop.
    bool success_seen = false;
    bool plain_class_with_success = false;
    std::string icon_with_success;

private:
    void on_change() {
        Clock::time_point now = Clock::now();
        if (!success_seen && gtk_widget_has_css_class(page(win_), "drag_drop_status_page_success")) {
            success_seen = true;
            plain_class_with_success = gtk_widget_has_css_class(page(win_), "drag_drop_status_page");
            icon_with_success = icon(win_);
        }
        if (!started_) {
            started_ = now;
            return;
        }
        long long since =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *started_).count();
        if (hidden_ms < 0 && !revealed(win_)) hidden_ms = since;
        // The page is reset after the overlay is taken away, last of all with its icon.
        if (reset_ms < 0 && gtk_widget_has_css_class(page(win_), "drag_drop_status_page") &&
            !overlay_placed(win_)) {
            reset_ms = since;
        }
    }

    MainWindow& win_;
    gulong class_handler_ = 0;
    gulong reveal_handler_ = 0;
    std::optional<Clock::time_point> started_;
};

TEST(Drop, aTorrentFileReachesTheEngineWithTheSuccessColourUntilItsTimersRun) {
    TempDir dir;
    fs::path torrent = make_torrent(dir.path(), "dropped").torrent;
    AppHarness harness;
    MainWindow& win = harness.win();

    drag_enter(win);
    EXPECT_TRUE(overlay_placed(win));
    EXPECT_TRUE(revealed(win));

    Timeline timeline(win);
    EXPECT_TRUE(drop_file(win, torrent));
    // The engine call runs off the main loop; the colour follows when it is in.
    ASSERT_TRUE(spin_until([&] { return timeline.success_seen; }));
    EXPECT_FALSE(timeline.plain_class_with_success);
    EXPECT_EQ(timeline.icon_with_success, "document-send-symbolic");

    ASSERT_TRUE(timeline.wait_for_reset()) << "the overlay was never reset";
    EXPECT_TRUE(reset(win));
    // Hidden at 350 ms and reset at 600 ms after the result; timers never fire early.
    EXPECT_GE(timeline.hidden_ms, 300);
    EXPECT_GE(timeline.reset_ms, 550);
    // On a loaded machine both timers can fire in one main-loop turn.
    EXPECT_LE(timeline.hidden_ms, timeline.reset_ms);

    auto downloads = win.engine().api->get_downloads();
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0]->is_torrent());
}

TEST(Drop, filesThatAreNoTorrentShowTheErrorColourAndStopIcon) {
    TempDir dir;
    fs::path text = dir / "notes.txt";
    write_file(text, "just some notes\n");
    // Named like a torrent, but the engine cannot read it.
    fs::path broken = dir / "broken.torrent";
    write_file(broken, "d8:announce");
    AppHarness harness;
    MainWindow& win = harness.win();

    for (const fs::path& path : {text, broken}) {
        SCOPED_TRACE(path.filename().string());
        drag_enter(win);
        Timeline timeline(win);
        bool accepted = drop_file(win, path);
        ASSERT_TRUE(spin_until(
            [&] { return gtk_widget_has_css_class(page(win), "drag_drop_status_page_error"); }));
        EXPECT_EQ(accepted, path == broken) << "only a torrent is taken for adding";
        EXPECT_EQ(icon(win), "media-playback-stop-symbolic");
        ASSERT_TRUE(timeline.wait_for_reset()) << "the overlay was never reset";
        EXPECT_TRUE(reset(win));
        // Hidden at 750 ms, reset at 1000 ms.
        EXPECT_GE(timeline.hidden_ms, 700);
        EXPECT_GE(timeline.reset_ms, 950);
    }
    EXPECT_TRUE(win.engine().api->get_downloads().empty());
}

TEST(Drop, leavingTheWindowHidesTheOverlayAtOnceAndResetsItSoon) {
    AppHarness harness;
    MainWindow& win = harness.win();
    drag_enter(win);
    ASSERT_TRUE(revealed(win));
    Clock::time_point left = Clock::now();
    g_signal_emit_by_name(win.drop().drop_target, "leave");
    // Hidden at once (a timer of no delay), taken away and reset 250 ms after the call.
    ASSERT_TRUE(spin_until([&] { return !revealed(win); }, std::chrono::seconds(2)));
    ASSERT_TRUE(spin_until([&] { return reset(win); }, std::chrono::seconds(3)));
    EXPECT_GE(Clock::now() - left, std::chrono::milliseconds(250));
}

TEST(Drop, withTorrentingOffTheWindowTakesNoDrops) {
    TempDir dir;
    fs::path torrent = make_torrent(dir.path(), "refused").torrent;
    write_config({{"torrent_enabled", "0"}});
    AppHarness harness;
    MainWindow& win = harness.win();
    drag_enter(win);
    EXPECT_FALSE(overlay_placed(win));
    EXPECT_FALSE(drop_file(win, torrent));
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(win.engine().api->get_downloads().empty());
}

}  // namespace
}  // namespace plumo::test
