// Torrents across restarts of the real plumomain program: one added from a torrent file and
// one from a magnet link, each stopped part way by a quit or a kill, go on after the restart
// from their partial files, with a swarm of one tracker and one seeder (the DHT has nobody to
// ask in the tests' network); a torrent seeding at the quit comes back seeding.
#include "download_test_support.h"
#include "media_fixture.h"
#include "magnet_link.h"
#include "running_plumo.h"
#include "state_file.h"
#include "torrent_fixture.h"
#include "torrent_metadata.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kPayloadSize = 1536 * 1024;

// The torrent downloads (not a magnet link's metadata stage) of the program's engine.
std::vector<std::shared_ptr<EngineDownload>> torrents_in(RunningPlumo& plumo) {
    std::vector<std::shared_ptr<EngineDownload>> torrents;
    try {
        for (auto& download : plumo.engine_client()->get_downloads()) {
            if (download->is_torrent() && !download->is_metadata()) torrents.push_back(std::move(download));
        }
    } catch (const RpcError&) {
    }
    return torrents;
}

struct SavedRecord {
    fs::path file;
    Json content;
};

std::vector<SavedRecord> saved_records() {
    std::vector<SavedRecord> records;
    for (const fs::path& file : state_files_in(records_dir())) {
        Json content = Json::parse(read_file(file), nullptr, false);
        if (content.is_object()) records.push_back({file, std::move(content)});
    }
    return records;
}

// The one record of the torrent, with its metadata beside it; absent until both are there.
std::optional<SavedRecord> torrent_record(const SeededTorrent& swarm) {
    const std::vector<SavedRecord> records = saved_records();
    if (records.size() != 1) return std::nullopt;
    const SavedRecord& record = records.front();
    if (magnet_info_hash(record.content.value("url", "")) != swarm.files().info_hash) return std::nullopt;
    std::string metadata;
    if (!read_torrent_metadata(torrent_metadata_path(record.file), swarm.files().info_hash, metadata).ok()) {
        return std::nullopt;
    }
    return record;
}

// The files of the download folder whose names begin with `stem`, but the engine's control
// files (which a seeding torrent keeps).
std::set<std::string> files_named_like(const std::string& stem) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem) && !name.ends_with(".aria2")) names.insert(name);
    }
    return names;
}

// The one record says its torrent is seeding; with `written_before`, only a record written
// since, not that one, counts.
bool record_says_seeding(const fs::path& written_before = {}) {
    const std::vector<SavedRecord> records = saved_records();
    return records.size() == 1 && records[0].content.value("seeding", false) && records[0].file != written_before;
}

struct StopCase {
    const char* name;
    bool from_magnet;
    int signal_number;   // 0: an orderly quit
};

class TorrentRestart : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
        fs::remove_all(records_dir());
    }
};

TEST_P(TorrentRestart, anUnfinishedTorrentGoesOnFromItsPartialFileThroughItsTrackerAlone) {
    const StopCase& param = GetParam();
    const std::string name = std::string("resumed-") + param.name + ".bin";
    SeededTorrent swarm(name, kPayloadSize, "", "100K");
    // A copy the program is given, gone before the restart: the torrent must not need it.
    TempDir handed;
    const fs::path torrent_copy = handed / (name + ".torrent");
    fs::copy_file(swarm.files().torrent, torrent_copy);
    const std::string item = param.from_magnet ? swarm.magnet_link() : torrent_copy.string();

    {
        RunningPlumo plumo({item});
        // Part way, with its record and the metadata beside it.
        ASSERT_TRUE(wait_until([&] {
            const auto torrents = torrents_in(plumo);
            return torrents.size() == 1 && torrents[0]->completed_length() >= 128 * 1024 &&
                   torrents[0]->completed_length() < static_cast<long long>(kPayloadSize) &&
                   torrent_record(swarm).has_value();
        }, 90s, 100ms)) << testing::PrintToString(state_files_in(records_dir()));
        if (param.signal_number == 0) {
            plumo.quit();
        } else {
            ::kill(plumo.process().pid(), param.signal_number);
            ASSERT_TRUE(plumo.process().wait_for(10s));
        }
    }
    ASSERT_TRUE(wait_until(no_engine_running, 15s));
    const std::optional<SavedRecord> left = torrent_record(swarm);
    ASSERT_TRUE(left);
    // The record is one an older version reads: a magnet link, here with the tracker too.
    const std::string url = left->content.value("url", "");
    EXPECT_TRUE(url.starts_with("magnet:?xt=urn:btih:" + swarm.files().info_hash)) << url;
    EXPECT_NE(url.find("&tr=" + percent_encoded(swarm.announce_url())), std::string::npos) << url;
    EXPECT_FALSE(left->content.value("paused", true));
    ASSERT_TRUE(fs::exists(downloads_dir() / name));
    ASSERT_NE(read_file(downloads_dir() / name), swarm.payload_content()) << "the download had finished already";
    fs::remove(torrent_copy);

    RunningPlumo plumo;
    // A look at the row going on from where it stood (with PLUMO_SCREENSHOT_DIR set).
    if (std::getenv("PLUMO_SCREENSHOT_DIR") &&
        wait_until([&] {
            const auto torrents = torrents_in(plumo);
            return torrents.size() == 1 && torrents[0]->completed_length() > 0;
        }, 30s, 100ms)) {
        std::this_thread::sleep_for(2500ms);
        screenshot(std::string("restored-torrent-") + param.name);
    }
    bool seeding_too_soon = false;
    ASSERT_TRUE(wait_until([&] {
        const auto torrents = torrents_in(plumo);
        if (torrents.size() != 1) return false;
        const bool whole = torrents[0]->completed_length() == static_cast<long long>(kPayloadSize);
        // The engine checks the partial file first; the row is not complete before the data is.
        for (const SavedRecord& record : saved_records()) {
            if (record.content.value("seeding", false) && !whole) seeding_too_soon = true;
        }
        return whole && torrents[0]->seeder() && read_file(downloads_dir() / name) == swarm.payload_content();
    }, 90s, 100ms)) << testing::PrintToString(files_named_like(name));
    EXPECT_FALSE(seeding_too_soon);
    // Into its own partial file, not into a second copy beside it.
    EXPECT_EQ(files_named_like(name.substr(0, name.size() - 4)), std::set<std::string>{name});
    // Seeding now: its record stays for that.
    ASSERT_TRUE(wait_until([] { return record_says_seeding(); }, 15s));
    plumo.quit();
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TorrentRestart,
    ::testing::Values(StopCase{"fileQuit", false, 0}, StopCase{"fileKilled", false, SIGKILL},
                      StopCase{"magnetQuit", true, 0}, StopCase{"magnetKilled", true, SIGKILL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TorrentRestart, aTorrentSeedingAtTheQuitComesBackSeedingWhileSeedingIsAllowed) {
    const std::string name = "seeded-on.bin";
    SeededTorrent swarm(name, 64 * 1024);
    {
        RunningPlumo plumo({swarm.files().torrent.string()});
        ASSERT_TRUE(wait_until([&] {
            const auto torrents = torrents_in(plumo);
            return torrents.size() == 1 && torrents[0]->seeder() && record_says_seeding() && torrent_record(swarm);
        }, 60s, 100ms));
        plumo.quit();
    }
    ASSERT_EQ(read_file(downloads_dir() / name), swarm.payload_content());
    const fs::path first_record = saved_records().at(0).file;
    // The seeder goes: what comes back comes from the files and the kept metadata alone.
    swarm.stop_seeder();
    {
        RunningPlumo plumo;
        ASSERT_TRUE(wait_until([&] {
            const auto torrents = torrents_in(plumo);
            return torrents.size() == 1 && torrents[0]->seeder() && torrents[0]->status() == "active" &&
                   record_says_seeding(first_record) && torrent_record(swarm);
        }, 60s, 100ms));
        EXPECT_EQ(files_named_like("seeded-on"), std::set<std::string>{name});
        plumo.quit();
    }
    ASSERT_TRUE(record_says_seeding());

    // Seeding turned off: nothing comes back, and the record goes with its metadata.
    write_config({{"torrent_seeding_enabled", "0"}});
    RunningPlumo plumo;
    ASSERT_TRUE(plumo.engine_answers());
    EXPECT_TRUE(wait_until([&] { return state_files_in(records_dir()).empty(); }, 10s));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(torrents_in(plumo).empty());
    for (const auto& entry : fs::directory_iterator(records_dir())) {
        EXPECT_NE(entry.path().extension(), ".torrent") << entry.path();
    }
    EXPECT_EQ(read_file(downloads_dir() / name), swarm.payload_content());
    plumo.quit();
}

}  // namespace
}  // namespace plumo::test
