// Torrents through the download task, in the real window with the real engine: a torrent
// from a loopback swarm that completes and seeds, and a magnet link handed to the program.
#include "alert_answers.h"
#include "download_test_support.h"
#include "state_file.h"
#include "torrent_fixture.h"
#include "window/sidebar.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(RegularDownload, aTorrentFromALocalSwarmCompletesAndGoesOnSeeding) {
    SeededTorrent swarm("swarm-payload.bin");
    const std::string gid = win().engine().api->add_torrent(swarm.files().torrent.string(),
                                                   Json{{"dir", downloads_dir().string()}});
    DownloadRequest request;
    request.download = win().engine().api->get_download(gid);
    auto task = on_download_clicked(win(), swarm.magnet_link(), request);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }, 15s));
    EXPECT_EQ(task->state_file().filename(), gid + ".plumo");

    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 90s))
        << label_of(row->speed_label);
    EXPECT_TRUE(spin_until([&] { return label_of(row->speed_label) == "Download complete.  \u00b7  Seeding"; }))
        << label_of(row->speed_label);
    EXPECT_EQ(task->details().type, "Torrent");
    EXPECT_EQ(task->details().message, "Seeding torrent");
    // Seeding on, its record stays so that it comes back seeding; marked as such.
    records_written(win());
    ASSERT_EQ(state_files_in(records_dir()).size(), 1u);
    EXPECT_EQ(Json::parse(read_file(state_files_in(records_dir())[0])).value("seeding", false), true);
    EXPECT_EQ(read_file(downloads_dir() / "swarm-payload.bin"), swarm.payload_content());
    Json status = win().engine().api->call("aria2.tellStatus", Json::array({gid}));
    EXPECT_EQ(status["seeder"], "true");
    EXPECT_EQ(status["status"], "active");

    // A second completion (the seeding path may post one) leaves the same state.
    int changes = 0;
    const std::size_t watch = task->row_state()->watch([&](ChangeMask) { ++changes; });
    task->set_complete();
    spin_for(100ms);
    task->row_state()->unwatch(watch);
    EXPECT_EQ(changes, 0) << "the row changed again";
    EXPECT_EQ(icon_of(row->pause_button), "application-x-executable-symbolic");
    EXPECT_EQ(row->pause_face, PauseFace::open_file);
    EXPECT_EQ(label_of(row->speed_label), "Download complete.  \u00b7  Seeding");

    // Stopping a seeding torrent removes it from the engine and keeps its file.
    click(row->stop_button);
    EXPECT_TRUE(wait_until([&] {
        try {
            win().engine().api->call("aria2.tellStatus", Json::array({gid}));
            return false;
        } catch (const RpcError&) {
            return true;
        }
    }, 15s));
    EXPECT_TRUE(fs::exists(downloads_dir() / "swarm-payload.bin"));
    records_written(win());
    EXPECT_TRUE(fs::is_empty(records_dir())) << "the record and its metadata went with it";
}

TEST_F(RegularDownload, aMagnetsFinishedMetadataNeverCompletesItsTask) {
    SeededTorrent swarm("metadata-only.bin");
    auto task = on_download_clicked(win(), swarm.magnet_link());
    bool metadata_finished = false;
    // The task follows its metadata download to the end; the engine watcher then puts the
    // torrent in its place.
    ASSERT_TRUE(spin_until([&] {
        if (auto download = task->engine_download()) {
            metadata_finished = metadata_finished || (download->is_metadata() && download->is_complete());
        }
        return metadata_finished;
    }, 60s));
    EXPECT_FALSE(task->is_complete);
    EXPECT_NE(label_of(row_of(task)->speed_label), "Download complete.");
    EXPECT_EQ(task->downloadname(), "");
}

// --- magnet links handed to the program ---

// The metadata goes into the record folder (where the watcher takes it to add the torrent and
// keep it beside the torrent's record); the torrent's files go into the torrent folder.
TEST(MagnetOnCommandLine, becomesARowWhoseTaskFetchesTheMetadataIntoTheRecordFolder) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    const std::string magnet = "magnet:?xt=urn:btih:" + hash + "&dn=handed.iso";
    std::error_code ignored;
    fs::create_directories(home_dir() / "Torrents", ignored);
    write_config({{"torrent_download_directory", (home_dir() / "Torrents").string()}});
    AppHarness harness({magnet});
    MainWindow& win = harness.win();
    auto task = task_at(win, 0);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->url(), magnet);
    ASSERT_TRUE(spin_until([&] { return task->has_download(); }, 15s));
    EXPECT_EQ(task->downloaddir(), (home_dir() / "Torrents").string());
    Json status = engine_status(*task);
    EXPECT_EQ(status["infoHash"], hash);
    EXPECT_EQ(status["dir"], (records_dir() / "magnet-metadata").string());
    EXPECT_EQ(fs::status(records_dir() / "magnet-metadata").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(task->details().type, "Torrent");
    // The metadata download's "[METADATA]" name is never taken for the file's name.
    spin_for(1200ms);
    EXPECT_EQ(task->downloadname(), "");
    EXPECT_EQ(label_of(row_of(task)->filename_label), magnet);
    task->stop();
}

// --- a record of an older version ---

// Older versions recorded a torrent by its info hash alone, with no metadata beside it. Such
// a record still comes back as that magnet link, into its own folder, where the partial files
// are checked and taken up once the metadata arrives (here nobody has it: no tracker, no DHT).
class OlderTorrentRecord : public RegularDownload {
protected:
    void prepare() override {
        std::error_code ignored;
        fs::remove_all(records_dir(), ignored);
        fs::create_directories(downloads_dir() / "Earlier");
        StateRecord record;
        record.url = kMagnet;
        record.filename = "earlier.iso";
        record.dir = (downloads_dir() / "Earlier").string();
        leave_state_file("0123456789abcdef.plumo", state_file_text(record));
    }
    static constexpr const char* kMagnet = "magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233";
};

TEST_F(OlderTorrentRecord, comesBackAsItsMagnetLinkIntoItsOwnFolder) {
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_at(win(), 0)) && task->has_download(); }, 15s));
    EXPECT_EQ(task->url(), kMagnet);
    EXPECT_EQ(task->downloaddir(), (downloads_dir() / "Earlier").string());
    EXPECT_TRUE(task->fetches_metadata_only());
    const Json status = engine_status(*task);
    EXPECT_EQ(status["infoHash"], "00112233445566778899aabbccddeeff00112233");
    const Json options = win().engine().api->call("aria2.getOption", Json::array({task->engine_download()->gid()}));
    EXPECT_EQ(options.value("check-integrity", ""), "true");
    records_written(win());
    ASSERT_EQ(state_files_in(records_dir()).size(), 1u);
    EXPECT_EQ(Json::parse(read_file(state_files_in(records_dir())[0]))["dir"], (downloads_dir() / "Earlier").string());
    task->stop();
}

// --- the folder a torrent really downloads to ---

fs::path torrents_dir() { return home_dir() / "Torrents"; }

class TorrentFolder : public RegularDownload {
protected:
    void prepare() override {
        std::error_code ignored;
        fs::remove_all(torrents_dir(), ignored);
        fs::create_directories(torrents_dir());
        write_config({{"torrent_download_directory", torrents_dir().string()}});
    }
    std::shared_ptr<DownloadThread> task_of(const std::string& info_hash) {
        for (const auto& entry : win().downloads_snapshot()) {
            auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
            if (task && task->url() == "magnet:?xt=urn:btih:" + info_hash) return task;
        }
        return nullptr;
    }
};

// With the torrent folder apart from the download folder, the task's file and what Stop
// deletes are where the engine puts the torrent: the Torrent button and torrent files opened
// or dropped without the custom folder use the engine's global folder (the download folder).
TEST_F(TorrentFolder, theFilePathAndStopFollowTheFolderTheEngineDownloadsTo) {
    SeededTorrent swarm("folder-payload.bin", 400000);
    const std::string torrent = swarm.files().torrent.string();
    // Slow enough to stop it half way.
    win().engine().api->call("aria2.changeGlobalOption", Json::array({Json{{"max-overall-download-limit", "40K"}}}));

    const struct {
        const char* how;
        const char* custom_folder;
        bool opened;          // handed to the program (as a drop is), else the Torrent button
        fs::path folder;
    } cases[] = {
        {"Torrent button", "0", false, downloads_dir()},
        {"opened", "0", true, downloads_dir()},
        {"Torrent button, custom folder on", "1", false, downloads_dir()},
        {"opened, custom folder on", "1", true, torrents_dir()},
    };
    for (const auto& [how, custom_folder, opened, folder] : cases) {
        SCOPED_TRACE(how);
        win().appconf().set("torrent_download_directory_custom_enabled", custom_folder);
        if (opened) {
            harness->app().add_downloads({torrent});
        } else {
            add_torrent_file(win(), torrent);
        }
        std::shared_ptr<DownloadThread> task;
        ASSERT_TRUE(spin_until([&] { return (task = task_of(swarm.files().info_hash)) != nullptr; }, 15s));
        const fs::path file = folder / "folder-payload.bin";
        ASSERT_TRUE(spin_until([&] { return task->filepath() == file.string(); }, 15s))
            << task->filepath().value_or("<none>");
        EXPECT_EQ(task->downloaddir(), folder.string());
        EXPECT_EQ(engine_status(*task)["dir"], folder.string());
        ASSERT_TRUE(spin_until([&] { return fs::exists(file); }, 30s));
        EXPECT_FALSE(task->is_complete);

        stop_confirmed(win(), row_of(task)->stop_button);
        EXPECT_TRUE(spin_until([&] { return !fs::exists(file) && !fs::exists(file.string() + ".aria2"); }, 15s))
            << file;
        ASSERT_TRUE(spin_until([&] { return task_of(swarm.files().info_hash) == nullptr; }));
    }
    for (const fs::path& folder : {downloads_dir(), torrents_dir()}) {
        for (const auto& entry : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(TorrentFolder, aCompletedTorrentFromTheButtonOpensTheFileInTheDownloadFolder) {
    SeededTorrent swarm("opened-payload.bin");
    win().appconf().set("torrent_download_directory_custom_enabled", "0");
    add_torrent_file(win(), swarm.files().torrent.string());
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_of(swarm.files().info_hash)) != nullptr; }, 15s));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 90s));
    const fs::path file = downloads_dir() / "opened-payload.bin";
    EXPECT_EQ(task->filepath(), file.string());
    EXPECT_EQ(read_file(file), swarm.payload_content());
    EXPECT_FALSE(fs::exists(torrents_dir() / "opened-payload.bin"));
    task->stop();
}

}  // namespace
}  // namespace plumo::test
