// The main window under the sandbox's X server, with the real engine.
#include "app_harness.h"
#include "engine_fixture.h"
#include "window/initiate.h"
#include "sandbox.h"
#include "torrent_fixture.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// Starts the whole application against a real engine and checks the window's first state, the
// adding of torrents, remote mode and the first-start notice. A test usually writes its
// configuration first, because the harness starts the application with it, then acts through the
// application or window and reads back widgets, dialogs or the engine's downloads. Alerts and
// additions arrive through the main loop, so tests spin until they appear. Where nothing should
// happen, they spin for a fixed time before looking.
std::string alert_body(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_body(ADW_ALERT_DIALOG(dialog)) : "";
}

// Asks the engine's API object instead of the window's list, so a test sees what reached the
// engine.
std::vector<std::shared_ptr<EngineDownload>> engine_downloads(MainWindow& win) {
    return win.engine().api->get_downloads();
}

TEST(MainWindow, startsWithTitleSizesAndAnEngineThatTakesItsSecret) {
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    GtkWindow* window = harness.window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Plumo");
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 630);
    int min_width = 0, min_height = 0;
    gtk_widget_get_size_request(GTK_WIDGET(window), &min_width, &min_height);
    EXPECT_EQ(min_width, 400);
    EXPECT_EQ(min_height, 360);
    EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(window), "devel"));
    // Mapping takes turns of the main loop, so it is waited for and not checked at once.
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    EXPECT_EQ(harness.win().engine().aria2cLocation, "http://127.0.0.1:6801");
    EXPECT_EQ(harness.win().downloads().filter(), DownloadFilter::all);

    // The engine answers with the secret, and its secret file is gone.
    EXPECT_NO_THROW(harness.win().engine().api->version());
    ASSERT_TRUE(harness.app().startup().engine);
    EXPECT_FALSE(fs::exists(harness.app().startup().engine->secret_folder));
    EXPECT_FALSE(harness.win().engine().secret.empty());
    // The root layout: the overlay holds the split view; the drop overlay waits unplaced.
    EXPECT_EQ(gtk_overlay_get_child(harness.win().root_window_overlay()),
              GTK_WIDGET(harness.win().overlay_split_view()));
    // The revealer exists from the start but has no parent until it is placed.
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(harness.win().drop().drag_drop_revealer.get())), nullptr);
    EXPECT_STREQ(adw_status_page_get_icon_name(harness.win().drop().drag_drop_status_page.get()),
                 "document-send-symbolic");
}

TEST(MainWindow, takesItsSizeFromTheConfiguration) {
    write_config({{"window_size", {1000, 700}}});
    AppHarness harness;
    int width = 0, height = 0;
    gtk_window_get_default_size(harness.window(), &width, &height);
    EXPECT_EQ(width, 1000);
    EXPECT_EQ(height, 700);
}

TEST(MainWindow, developmentVersionsGetTheDevelStyle) {
    struct Case {
        const char* version;
        bool devel;
    };
    // The last case holds "Dev" with a capital letter and must stay plain, while lower-case "dev"
    // counts both as a suffix and at the start of the text.
    constexpr Case cases[] = {{"v2025.10.14", false}, {"v2025.10.14-dev", true},
                              {"devbuild", true}, {"v1.0 Develop", false}};
    // This test builds no harness, so GTK has to be initialised here before the first widget.
    gtk_init();
    for (const auto& [version, devel] : cases) {
        GtkWidget* window = gtk_window_new();
        apply_development_style(GTK_WINDOW(window), version);
        EXPECT_EQ(gtk_widget_has_css_class(window, "devel"), devel) << version;
        gtk_window_destroy(GTK_WINDOW(window));
    }
}

TEST(MainWindow, dropHandlersAreAttachedExactlyWhileTorrentingIsOn) {
    {
        // The scope ends this harness before the configuration changes and the second application
        // starts.
        AppHarness harness;
        EXPECT_TRUE(harness.win().drop().handlers_connected());
    }
    write_config({{"torrent_enabled", "0"}});
    AppHarness harness;
    EXPECT_FALSE(harness.win().drop().handlers_connected());
    // The setting is still "0" here: the call attaches and detaches the handlers in the running
    // window without a restart.
    harness.win().set_drop_target(true);
    EXPECT_TRUE(harness.win().drop().handlers_connected());
    harness.win().set_drop_target(false);
    EXPECT_FALSE(harness.win().drop().handlers_connected());
}

TEST(AddDownloads, torrentingOffShowsOneAlertAndAddsNothing) {
    TempDir dir;
    fs::path torrent = make_torrent(dir.path(), "first").torrent;
    write_config({{"torrent_enabled", "0"}});
    AppHarness harness;
    // A torrent file and a magnet link go in with one call, so an alert for each item would show
    // up as a second one.
    harness.app().add_downloads({torrent.string(), "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"});
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    AdwDialog* alert = harness.visible_dialog();
    EXPECT_EQ(alert_body(alert), "Torrenting is disabled.");
    // Closes the first alert so that another one waiting behind it could come forward during the
    // spin.
    adw_dialog_force_close(alert);
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(harness.visible_dialog(), nullptr) << "a second alert was shown";
    EXPECT_TRUE(engine_downloads(harness.win()).empty());
}

TEST(AddDownloads, plainAddressesAreIgnored) {
    AppHarness harness;
    harness.app().add_downloads({"https://example.org/file.zip", "/home/someone/notes.txt"});
    // There is no event to wait for when items are ignored; the pause gives a wrongly made alert
    // or download time to appear.
    spin_for(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.visible_dialog(), nullptr);
    EXPECT_TRUE(engine_downloads(harness.win()).empty());
}

TEST(AddDownloads, torrentFileReachesTheEngineWithOrWithoutItsOwnFolder) {
    TempDir dir;
    TempDir torrent_folder;
    struct Case {
        const char* custom_enabled;
        bool into_custom_folder;
    };
    constexpr Case cases[] = {{"0", false}, {"1", true}};
    for (const auto& [custom_enabled, into_custom_folder] : cases) {
        // The folder is configured in both cases and only the switch differs, so the second case
        // shows that the switch decides.
        write_config({{"torrent_download_directory_custom_enabled", custom_enabled},
                      {"torrent_download_directory", torrent_folder.path().string()}});
        AppHarness harness;
        // The names become "t0" and "t1", which gives each case a torrent of its own.
        fs::path torrent = make_torrent(dir.path(), std::string("t") + custom_enabled).torrent;
        // A file URI, as the desktop's open request hands it over.
        GCharPtr uri(g_filename_to_uri(torrent.c_str(), nullptr, nullptr));
        harness.app().do_open({uri.get()});
        // The engine takes it on the engine session's worker, after the call returned.
        std::vector<std::shared_ptr<EngineDownload>> downloads;
        // The predicate stores each answer in downloads, so the last list is still at hand when
        // the wait ends. A time-out is reported by the size check that follows.
        spin_until([&] { return (downloads = engine_downloads(harness.win())).size() == 1; }, std::chrono::seconds(10));
        ASSERT_EQ(downloads.size(), 1u) << custom_enabled;
        EXPECT_TRUE(downloads[0]->is_torrent());
        // Compares the match with the flag, so it works both ways: with "0" the download must lie
        // outside the custom folder, with "1" inside it.
        EXPECT_EQ(downloads[0]->dir() == torrent_folder.path().string(), into_custom_folder)
            << downloads[0]->dir();
    }
}

TEST(RemoteMode, drivesAnotherEngineAndStartsNone) {
    int port = free_local_port();
    // The second engine is up before the configuration names it, since the connection is tried
    // while the application starts.
    SecondEngine remote(port);
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(port)},
                  {"remote_secret", remote.secret()}});
    AppHarness harness;
    ASSERT_TRUE(harness.win().constructed());
    EXPECT_TRUE(harness.win().engine().remote_successful);
    EXPECT_FALSE(harness.app().startup().engine) << "no local engine in remote mode";
    EXPECT_EQ(harness.win().engine().aria2cLocation, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_NO_THROW(harness.win().engine().api->version());
    // The secret moved to the secret store: the file no longer holds it.
    harness.win().save_appconf();
    // The key is written back with an empty value.
    EXPECT_EQ(read_config()["remote_secret"], "");
}

TEST(RemoteMode, unreachableEngineTurnsRemoteOffAndEndsAfterTheAlert) {
    struct Case {
        std::string ip;
        std::string port;
    };
    // Three ways to fail: a free port where nothing listens, an empty address and an empty port.
    const Case cases[] = {{"127.0.0.1", std::to_string(free_local_port())}, {"", "6800"}, {"127.0.0.1", ""}};
    for (const auto& [ip, port] : cases) {
        // Written anew in each round, because the failed start before it left remote mode at "0"
        // in the file.
        write_config({{"remote", "1"}, {"remote_protocol", "http://"}, {"remote_ip", ip}, {"remote_port", port}});
        AppHarness harness;
        // Activation reports failure and the window stays unconstructed, yet the window object
        // exists and can still be asked.
        EXPECT_EQ(harness.activation_result(), -1);
        EXPECT_FALSE(harness.win().constructed());
        EXPECT_EQ(read_config()["remote"], "0");
        ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
        AdwDialog* alert = harness.visible_dialog();
        EXPECT_EQ(alert_body(alert),
                  "Couldn't connect to remote aria2c instance. Disabling remote mode. Please restart Plumo.");
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(harness.window()))) << "the main window stays hidden";
        // Emits the response directly, as choosing the button would. The application's windows
        // then go, which ends a GTK application that nothing else holds.
        g_signal_emit_by_name(alert, "response", "ok");
        EXPECT_TRUE(spin_until([&] { return harness.application_windows().empty(); }))
            << "with no window left the application ends";
    }
}

TEST(FirstStart, snapUsersAreToldHowToAllowShutdown) {
    AppHarness harness({}, /*is_snap=*/true);
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    std::string body = alert_body(harness.visible_dialog());
    // Only the end of the notice is compared, so the wording before the command may change or be
    // translated.
    const std::string command = "\n\n$ sudo snap connect plumo:shutdown";
    // Sizes are unsigned: with a shorter body the subtraction below would wrap round to a huge
    // offset and substr would throw.
    ASSERT_GE(body.size(), command.size());
    EXPECT_EQ(body.substr(body.size() - command.size()), command);
}

TEST(FirstStart, noNoticeForALaterSnapStart) {
    { AppHarness first; }
    // The start before this one was not a snap start, yet it uses up the first start, so no notice
    // may follow.
    AppHarness harness({}, /*is_snap=*/true);
    spin_for(std::chrono::milliseconds(200));
    EXPECT_EQ(harness.visible_dialog(), nullptr);
}

}  // namespace
}  // namespace plumo::test
