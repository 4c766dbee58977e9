// A torrent whose folder is named ".plumo", saved into the home folder, would write Plumo's
// own records and settings: with the real engine and a loopback swarm that serves it, every
// way in (the Torrent button, a file handed to the program, a torrent file downloaded over
// HTTP, a magnet link, a restored record) refuses it, says so, and leaves ~/.plumo as it was.
#include "download_test_support.h"
#include "media_fixture.h"
#include "torrent_metadata.h"
#include "torrent_fixture.h"
#include "watcher_test_support.h"
#include "window/sidebar.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <map>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRefusal = "This torrent would write into Plumo's own folder";

fs::path own_folder() { return home_dir() / ".plumo"; }

// Every file below the own folder, with its content, but the records of the downloads the
// window keeps (a row has one) and the history, where a fetched .torrent file ends as a
// finished download.
std::map<fs::path, std::string> own_files() {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(own_folder())) {
        if (!entry.is_regular_file() || entry.path().parent_path() == records_dir()) continue;
        if (entry.path() == own_folder() / "history.json") continue;
        files[entry.path()] = read_file(entry.path());
    }
    return files;
}

class TorrentIntoOwnFolder : public RegularDownload {
protected:
    // The home folder for downloads and for torrents (a magnet link's files go there).
    void prepare() override {
        // The choice of a torrent's files comes before its add: this is about the add itself.
        write_config({{"download_directory", home_dir().string()}, {"torrent_download_directory", home_dir().string()},
                      {"torrent_choose_files", "0"}});
    }

    // A swarm that really serves the hostile torrent: a record and Plumo's settings.
    SeededTorrent swarm{".plumo", std::vector<TorrentMember>{{"state/planted.plumo", 3000}, {"plumo.conf", 2000},
                                                             {"cookies.txt", 1000}}};

    // After the refusal: nothing of the torrent reached the own folder, and the engine holds
    // no download of it but the finished metadata of a magnet link (and
    // the web download of a torrent file).
    void expect_nothing_written(const std::map<fs::path, std::string>& before) {
        spin_for(2s);
        EXPECT_EQ(own_files(), before);
        EXPECT_FALSE(fs::exists(records_dir() / "planted.plumo"));
        for (const auto& download : win().engine().api->get_downloads()) {
            EXPECT_FALSE(download->info_hash() == swarm.files().info_hash && !download->is_metadata())
                << "the engine got the torrent: " << download->gid();
        }
    }

    void expect_row_refused(const std::string& address, const std::string& picture = "") {
        const auto before = own_files();
        auto task = on_download_clicked(win(), address);
        RowProbe row = row_of(task);
        const std::string expected = std::string("Couldn't add the torrent file: ") + kRefusal;
        EXPECT_TRUE(spin_until([&] { return label_of(row->speed_label) == expected; }, 60s))
            << label_of(row->speed_label);
        EXPECT_TRUE(row_in_list(win(), *task));
        if (!picture.empty()) screenshot(picture);
        expect_nothing_written(before);
        // The reason stays: nothing that comes after puts the progress back over it.
        EXPECT_EQ(label_of(row->speed_label), expected);
    }
};

TEST_F(TorrentIntoOwnFolder, fromTheTorrentButtonIsRefusedInAnAlert) {
    ASSERT_EQ(win().appconf().text("download_directory"), home_dir().string());
    const auto before = own_files();
    ASSERT_TRUE(before.count(own_folder() / "plumo.conf"));
    add_torrent_file(win(), swarm.files().torrent.string());
    ASSERT_TRUE(spin_until([&] { return harness->visible_dialog() != nullptr; }, 15s));
    AdwDialog* alert = harness->visible_dialog();
    ASSERT_TRUE(ADW_IS_ALERT_DIALOG(alert));
    EXPECT_STREQ(adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(alert)), "Couldn't add the torrent file");
    EXPECT_STREQ(adw_alert_dialog_get_body(ADW_ALERT_DIALOG(alert)), kRefusal);
    expect_nothing_written(before);
    EXPECT_TRUE(win().downloads_snapshot().empty());
}

TEST_F(TorrentIntoOwnFolder, handedToTheProgramIsRefused) {
    const auto before = own_files();
    harness->app().add_downloads({swarm.files().torrent.string()});
    ASSERT_TRUE(spin_until([&] { return harness->visible_dialog() != nullptr; }, 15s));
    AdwDialog* alert = harness->visible_dialog();
    ASSERT_TRUE(ADW_IS_ALERT_DIALOG(alert));
    EXPECT_NE(std::string(adw_alert_dialog_get_body(ADW_ALERT_DIALOG(alert))).find(kRefusal), std::string::npos)
        << adw_alert_dialog_get_body(ADW_ALERT_DIALOG(alert));
    expect_nothing_written(before);
}

// A row that gives way to the torrent it fetched stays instead, with the reason.
TEST_F(TorrentIntoOwnFolder, fetchedOverHttpItsRowSaysWhy) {
    fs::copy_file(swarm.files().torrent, served.path() / "hostile.torrent");
    expect_row_refused(server.url("hostile.torrent"));
}

TEST_F(TorrentIntoOwnFolder, fromAMagnetLinkItsRowSaysWhy) {
    expect_row_refused(swarm.magnet_link(), "torrent-into-own-folder");
    // The metadata the magnet link fetched is not left for the next start.
    EXPECT_FALSE(fs::exists(records_dir() / "magnet-metadata" / (swarm.files().info_hash + ".torrent")));
}

// A record whose folder was changed to the home folder after its torrent was kept: at the
// next start the kept metadata is checked again, and its magnet link is not tried instead.
TEST_F(TorrentIntoOwnFolder, restoredIntoTheHomeFolderItsRowSaysWhy) {
    win().appconf().set("torrent_download_directory_custom_enabled", "1");
    win().appconf().set("torrent_download_directory", downloads_dir().string());
    harness->app().add_downloads({swarm.files().torrent.string()});
    fs::path record;
    ASSERT_TRUE(spin_until([&] {
        records_written(win());
        const auto records = state_files_in(records_dir());
        if (records.size() != 1 || !fs::exists(torrent_metadata_path(records[0]))) return false;
        record = records[0];
        return Json::parse(read_file(record)).value("seeding", false);
    }, 60s));
    harness.reset();

    Json content = Json::parse(read_file(record));
    ASSERT_EQ(content["dir"], downloads_dir().string());
    content["dir"] = home_dir().string();
    write_file(record, content.dump());
    const auto before = own_files();
    harness = std::make_unique<AppHarness>();
    win().scheduler_currently_downloading() = true;
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_with_url(win(), content.value("url", ""))) != nullptr; }, 15s));
    const std::string expected = std::string("Couldn't add the download: ") + kRefusal;
    EXPECT_TRUE(spin_until([&] { return label_of(row_of(task)->speed_label) == expected; }, 30s))
        << label_of(row_of(task)->speed_label);
    expect_nothing_written(before);
}

// The same torrent saved below the home folder's Downloads folder is an ordinary torrent.
TEST_F(TorrentIntoOwnFolder, savedIntoAnotherFolderItDownloads) {
    win().appconf().set("torrent_download_directory_custom_enabled", "1");
    win().appconf().set("torrent_download_directory", downloads_dir().string());
    harness->app().add_downloads({swarm.files().torrent.string()});
    ASSERT_TRUE(spin_until([&] { return fs::exists(downloads_dir() / ".plumo" / "plumo.conf"); }, 60s));
    EXPECT_EQ(harness->visible_dialog(), nullptr);
}

}  // namespace
}  // namespace plumo::test
