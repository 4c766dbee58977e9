// The engine watcher in the real window with the real engine: downloads that reach the
// engine from elsewhere become rows, finished torrent files and magnet metadata become
// torrent downloads, and a row that never reached the engine holds nothing up.
#include "desktop_fakes.h"
#include "download/listen.h"
#include "http_test_server.h"
#include "torrent_fixture.h"
#include "watcher_fixture.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window under test is win(). `other` puts downloads into the same engine behind its back, so
// a row for them can only come from a watcher pass. The checks therefore poll with spin_until
// instead of expecting a row at once.
class EngineWatcher : public WatcherWindow {};

TEST_F(EngineWatcher, adoptsADownloadFromAnotherClientWithANotificationAndWithoutItsQuery) {
    FakeDesktopService notifications("notifications");
    start();
    const std::string address = server.url("generate/64M/report.bin");
    // The engine gets the address with its query, while the row below must show it without. The
    // download also has to be still running when a pass sees it, since a finished one is not
    // adopted.
    auto added = other->add_uris({address + "?rate=100000&session=s3cr3t"});

    std::shared_ptr<DownloadThread> task;
    // The assignment inside the condition keeps the found row in `task` once the wait ends; until
    // a pass adopts the download the lookup yields null and the wait goes on.
    ASSERT_TRUE(spin_until([&] { return (task = task_with_gid(win(), added->gid())) != nullptr; }));
    EXPECT_EQ(task->url(), address);
    EXPECT_EQ(task->mode, "regular");
    EXPECT_TRUE(row_in_list(win(), *task));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(row_of(task)->pause_button)));
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(task)->filename_label) == "report.bin"; }));

    ASSERT_TRUE(spin_until([&] { return !notifications.calls().empty(); }));
    auto calls = notifications.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["summary"], "report.bin");
    // An empty body means that neither the address nor its session value shows up in the
    // notification.
    EXPECT_EQ(calls[0]["body"], "");

    // Adopted once: later passes know it.
    spin_for(4500ms);
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_EQ(notifications.calls().size(), 1u);
}

TEST_F(EngineWatcher, adoptedTorrentIsKnownByItsMagnetLink) {
    start();
    TorrentFiles torrent = make_torrent(served.path(), "adopted.iso");
    std::string gid = other->add_torrent(torrent.torrent.string());
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_with_gid(win(), gid)) != nullptr; }));
    // The download was added as a torrent file and so has no address of its own. The row's link is
    // the bare info hash, and the exact comparison rules out anything appended to it.
    EXPECT_EQ(task->url(), "magnet:?xt=urn:btih:" + torrent.info_hash);
}

TEST_F(EngineWatcher, neverAdoptsFinishedOrMetadataDownloadsNorOneThatWasStopped) {
    start();
    // A row whose server never answers stays on its way to the engine and holds every pass,
    // so the downloads below are in the engine before a pass can see them.
    SilentPort silent;
    auto holding = on_download_clicked(win(), silent.url("held.bin"));
    ASSERT_TRUE(spin_until([&] { return holding->starting(); }));

    auto finished = other->add_uris({server.url("generate/2K/finished.bin")});
    // It has to be complete before the hold ends, or a pass could find it still running and
    // rightly adopt it, as it does control.bin further down.
    ASSERT_TRUE(wait_until([&] {
        finished->refresh();
        return finished->is_complete();
    }));
    auto metadata = other->add_uris({"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"});
    ASSERT_TRUE(metadata->is_metadata());
    // Stopping the held row lets passes run again, so from here on the finished and the metadata
    // downloads can be seen by the watcher.
    holding->stop();

    // A stopped download: adopted, then stopped by the user.
    auto unwanted = other->add_uris({server.url("generate/64M/unwanted.bin?rate=100000")});
    std::shared_ptr<DownloadThread> adopted;
    ASSERT_TRUE(spin_until([&] { return (adopted = task_with_gid(win(), unwanted->gid())) != nullptr; }));
    adopted->stop();
    adopted.reset();
    // Empty covers four downloads at once: the held row and the unwanted one are gone after their
    // stop, and the finished and metadata ones never got a row.
    EXPECT_TRUE(win().downloads_snapshot().empty());

    // Passes go on (this one is adopted), and none of the others comes back.
    auto control = other->add_uris({server.url("generate/64M/control.bin?rate=100000")});
    ASSERT_TRUE(spin_until([&] { return task_with_gid(win(), control->gid()) != nullptr; }));
    spin_for(2500ms);
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    for (const auto& gid : {finished->gid(), metadata->gid(), unwanted->gid()}) {
        EXPECT_EQ(task_with_gid(win(), gid), nullptr) << gid;
    }
    EXPECT_EQ(shown_tasks(win()).size(), 1u);
}

TEST_F(EngineWatcher, aVideoHandedOverByTheBrowserLeavesTheEngineAndBringsTheWindowBack) {
    start();
    // Hidden first, so that the window being visible later can only be the result of the hand-off.
    gtk_widget_set_visible(GTK_WIDGET(harness->window()), FALSE);  // in the background
    auto hand_off = other->add_uris({server.url("generate/64M/watch?rate=50000")},
                                    Json{{"out", kVideoHandOffName}});
    // Each try asks the engine for its whole list again and succeeds only when the gid is no
    // longer in it.
    ASSERT_TRUE(spin_until([&] {
        for (const auto& each : other->get_all_downloads()) {
            if (each->gid() == hand_off->gid()) return false;
        }
        return true;
    }));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(harness->window())); }));
    // The video probe looks at the page.
    EXPECT_TRUE(spin_until([&] {
        AdwDialog* dialog = harness->visible_dialog();
        return dialog && find_descendant(GTK_WIDGET(dialog), [](GtkWidget* w) {
                   return GTK_IS_LABEL(w) && g_strcmp0(gtk_label_get_text(GTK_LABEL(w)), "Checking video...") == 0;
               });
    }));
    spin_for(2500ms);
    EXPECT_TRUE(win().downloads_snapshot().empty()) << "a hand-off is never adopted";
}

TEST_F(EngineWatcher, rowsThatNeverReachedTheEngineHoldNothingUp) {
    start({{"torrent_enabled", "0"}});
    auto not_an_address = on_download_clicked(win(), "gopher://127.0.0.1/file.bin");
    auto no_torrenting = on_download_clicked(win(), "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    // Both rows fail before any engine download exists, and the reason appears in the speed label.
    // Waiting for the texts makes sure both have failed before has_download() is checked.
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(not_an_address)->speed_label) == "This is not a valid URL."; }));
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(no_torrenting)->speed_label) == "Torrenting is disabled."; }));
    EXPECT_FALSE(not_an_address->has_download());
    EXPECT_FALSE(no_torrenting->has_download());

    auto added = other->add_uris({server.url("generate/64M/later.bin?rate=100000")});
    ASSERT_TRUE(spin_until([&] { return task_with_gid(win(), added->gid()) != nullptr; }));
    // Three rows are the two failed ones, which stay listed, plus later.bin, whose adoption shows
    // that passes still run beside them.
    EXPECT_EQ(win().downloads_snapshot().size(), 3u);
}

// The settings are kept as the text "0" or "1", the form start() takes. `name` becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct TorrentFileCase {
    const char* name;
    const char* torrent_enabled;
    const char* custom_folder_enabled;
};

class TorrentFileDownload : public EngineWatcher,
                            public ::testing::WithParamInterface<TorrentFileCase> {};

TEST_P(TorrentFileDownload, becomesATorrentOnlyWhileTorrentingIsOn) {
    const TorrentFileCase& param = GetParam();
    TempDir torrent_folder;
    // The folder is set in every case, even with the custom folder switched off, so that
    // intoTheEnginesFolder also proves that a configured but disabled folder is ignored.
    start({{"torrent_enabled", param.torrent_enabled},
           {"torrent_download_directory_custom_enabled", param.custom_folder_enabled},
           {"torrent_download_directory", torrent_folder.path().string()}});
    TorrentFiles torrent = make_torrent(served.path(), "fetched.iso");
    const fs::path fetched = downloads_dir() / "fetched.iso.torrent";

    auto task = on_download_clicked(win(), server.url("fetched.iso.torrent"));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 20s));
    const std::string magnet = "magnet:?xt=urn:btih:" + torrent.info_hash;

    // With torrenting off the file is an ordinary download: after time for several passes its row
    // and the file on disk must both still be there.
    if (std::string(param.torrent_enabled) != "1") {
        spin_for(4500ms);
        EXPECT_TRUE(row_in_list(win(), *task));
        EXPECT_EQ(win().downloads_snapshot().size(), 1u);
        EXPECT_TRUE(fs::exists(fetched));
        return;
    }
    std::shared_ptr<DownloadThread> replacement;
    ASSERT_TRUE(spin_until([&] { return (replacement = task_with_url(win(), magnet)) != nullptr; }, 15s));
    // Checked without another wait: by the time the new row can be seen, the old row and the
    // fetched torrent file must already be gone. One row in total means it was replaced, not added
    // to.
    EXPECT_FALSE(row_in_list(win(), *task));
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_FALSE(fs::exists(fetched));
    EXPECT_TRUE(row_in_list(win(), *replacement));
    Json status = engine_status(*replacement);
    // With "1", "1" the torrent must land in torrent_folder; with "1", "0" it must land in the
    // engine's own global `dir`.
    const fs::path expected_dir = std::string(param.custom_folder_enabled) == "1"
                                      ? torrent_folder.path()
                                      : fs::path(other->global_options()["dir"].get<std::string>());
    EXPECT_EQ(fs::path(status["dir"].get<std::string>()), expected_dir);
}

// The last argument turns each case into a readable suffix, for example
// Settings/TorrentFileDownload.becomesATorrentOnlyWhileTorrentingIsOn/intoTheEnginesFolder.
INSTANTIATE_TEST_SUITE_P(
    Settings, TorrentFileDownload,
    ::testing::Values(TorrentFileCase{"intoTheEnginesFolder", "1", "0"},
                      TorrentFileCase{"intoTheTorrentFolder", "1", "1"},
                      TorrentFileCase{"whileTorrentingIsOff", "0", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineWatcher, aTorrentFileTheEngineRefusesStaysWithTheReasonAndHoldsNothingUp) {
    start();
    // The name ends in .torrent but the content is plain text, so the download itself completes
    // and the failure comes only when the file is given to the engine.
    write_file(served / "broken.torrent", "this is an error page, not a torrent");
    auto task = on_download_clicked(win(), server.url("broken.torrent"));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 20s));
    ASSERT_TRUE(spin_until([&] {
        // rfind with position 0 tests for a prefix; the reason after it is left open.
        return label_of(row_of(task)->speed_label).rfind("Couldn't add the torrent file: ", 0) == 0;
    }));
    EXPECT_TRUE(fs::exists(downloads_dir() / "broken.torrent"));

    auto added = other->add_uris({server.url("generate/64M/after.bin?rate=100000")});
    ASSERT_TRUE(spin_until([&] { return task_with_gid(win(), added->gid()) != nullptr; }));
    EXPECT_TRUE(row_in_list(win(), *task));
    // after.bin was adopted after the refusal, so passes went on, and the refused gid is still
    // recorded just once.
    EXPECT_EQ(win().engine_watcher().refused_torrent_gids.size(), 1u);
}

TEST_F(EngineWatcher, finishedMagnetMetadataGivesWayToTheTorrent) {
    start();
    SeededTorrent seeded("swarmed.bin");
    auto metadata_task = on_download_clicked(win(), seeded.magnet_link());
    ASSERT_TRUE(spin_until([&] { return metadata_task->has_download(); }));
    // Makes sure the engine starts with a metadata download, as otherwise the change from metadata
    // to torrent would not be exercised.
    ASSERT_TRUE(metadata_task->engine_download()->is_metadata());

    const std::string magnet = "magnet:?xt=urn:btih:" + seeded.files().info_hash;
    std::shared_ptr<DownloadThread> torrent_task;
    ASSERT_TRUE(spin_until([&] { return (torrent_task = task_with_url(win(), magnet)) != nullptr; }, 60s));
    // The torrent may be adopted one pass before the metadata task is seen finished.
    EXPECT_TRUE(spin_until([&] { return !row_in_list(win(), *metadata_task); }, 5s));
    // The torrent takes the place of the metadata row, so one row is left whichever of the two
    // steps came first.
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    ASSERT_TRUE(spin_until([&] { return torrent_task->is_complete.load(); }, 60s));
    EXPECT_EQ(read_file(win().appconf().text("torrent_download_directory") + "/swarmed.bin"),
              seeded.payload_content());
}

}  // namespace
}  // namespace plumo::test
