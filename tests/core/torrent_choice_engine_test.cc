// A torrent's chosen files with the real engine and the loopback swarm: only the chosen ones
// are downloaded, the choice can change while the torrent runs, and a magnet link's metadata
// arrives without any of the files being started.
#include "engine_fixture.h"
#include "magnet_metadata.h"
#include "sandbox.h"
#include "select_file_option.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>


namespace plumo {
namespace {

using test::LocalEngine;
using test::SeededTorrent;
using test::TempDir;
using test::wait_until;

namespace fs = std::filesystem;

// 32 KiB pieces: the piece from 98304 to 131071 holds the end of the first file and the
// beginning of the second.
const std::vector<test::TorrentMember> kPair{{"first.bin", 100000}, {"second.bin", 70000}};

class TorrentChoice : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        engine_ = new LocalEngine();
        swarm_ = new SeededTorrent("pair", kPair);
    }
    static void TearDownTestSuite() {
        delete swarm_;
        delete engine_;
    }
    static Aria2Client& client() { return *engine_->client(); }

    // Whether the file numbered `index` (1-based) of the download is complete.
    static bool file_complete(EngineDownload& download, int index) {
        download.refresh();
        const std::vector<EngineFile> files = download.files();
        if (static_cast<int>(files.size()) < index) return false;
        const EngineFile& file = files[index - 1];
        return file.length > 0 && file.completed_length == file.length;
    }

    // The torrent download the engine made from `metadata`'s metadata, once there is one.
    static std::shared_ptr<EngineDownload> follower_of(EngineDownload& metadata) {
        std::shared_ptr<EngineDownload> follower;
        EXPECT_TRUE(wait_until([&] {
            metadata.refresh();
            if (!metadata.followed_by().empty()) follower = client().get_download(metadata.followed_by().front());
            return follower != nullptr;
        }, std::chrono::seconds(60)));
        return follower;
    }

    static std::string payload(const std::string& name) { return test::read_file(swarm_->files().payload / name); }

    static LocalEngine* engine_;
    static SeededTorrent* swarm_;
};

LocalEngine* TorrentChoice::engine_ = nullptr;
SeededTorrent* TorrentChoice::swarm_ = nullptr;

TEST_F(TorrentChoice, onlyTheChosenFileIsDownloadedUntilTheChoiceChanges) {
    TempDir dir;
    const std::string gid = client().add_torrent(
        swarm_->files().torrent.string(), Json{{"dir", dir.path().string()}, {"select-file", select_file_option({2})}});
    auto download = client().get_download(gid);
    ASSERT_TRUE(wait_until([&] { return file_complete(*download, 2); }, std::chrono::seconds(60)));
    EXPECT_EQ(test::read_file(dir / "pair/second.bin"), payload("second.bin"));
    EXPECT_FALSE(download->files()[0].selected);
    // The engine writes the piece the two files share whole: its head lands in the first
    // file, at its place, and nothing else of that file is written (the rest reads as zeros;
    // the file has its full length but holds only that piece's blocks where the filesystem
    // keeps holes).
    const fs::path first = dir / "pair/first.bin";
    EXPECT_EQ(download->files()[0].completed_length, 100000 - 98304);
    ASSERT_TRUE(fs::exists(first));
    const std::string written = test::read_file(first);
    const std::string expected = payload("first.bin");
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_EQ(written.substr(98304), expected.substr(98304));
    EXPECT_EQ(written.substr(0, 98304).find_first_not_of('\0'), std::string::npos);

    // The details dialog's change: every file.
    client().call("aria2.changeOption", Json::array({gid, Json{{"select-file", select_file_option({1, 2})}}}));
    ASSERT_TRUE(wait_until([&] { return file_complete(*download, 1) && file_complete(*download, 2); },
                           std::chrono::seconds(60)));
    EXPECT_EQ(test::read_file(first), payload("first.bin"));
    EXPECT_EQ(test::read_file(dir / "pair/second.bin"), payload("second.bin"));
    download->remove();
}

TEST_F(TorrentChoice, aMagnetsMetadataArrivesWithoutAnyFileStarted) {
    TempDir dir;
    Json options = magnet_metadata_options();
    options["dir"] = dir.path().string();
    auto metadata = client().add_uris({swarm_->magnet_link()}, options);
    ASSERT_TRUE(wait_until([&] {
        metadata->refresh();
        return metadata->is_complete() || metadata->status() == "error";
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(metadata->is_complete());
    EXPECT_TRUE(metadata->is_metadata());
    // Nothing follows by itself, and nothing but the saved torrent is in the folder.
    EXPECT_TRUE(metadata->followed_by().empty());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{swarm_->files().info_hash + ".torrent"});
    EXPECT_EQ(client().get_all_downloads().size(), 1u);

    std::string torrent;
    TorrentContents contents;
    ASSERT_TRUE(read_saved_metadata(dir.path(), swarm_->files().info_hash, torrent, contents).ok());
    ASSERT_EQ(contents.files.size(), 2u);
    EXPECT_EQ(contents.files[0].path, std::vector<std::string>{"first.bin"});
    EXPECT_EQ(contents.files[1].length, 70000);

    // The choice: the first file only.
    metadata->remove();
    Json chosen = chosen_files_options({1}, 2);
    EXPECT_EQ(chosen, (Json{{"select-file", "1"}}));
    chosen["dir"] = dir.path().string();
    const std::string gid = client().add_torrent(saved_metadata_path(dir.path(), contents.info_hash).string(), chosen);
    auto download = client().get_download(gid);
    ASSERT_TRUE(wait_until([&] { return file_complete(*download, 1); }, std::chrono::seconds(60)));
    EXPECT_EQ(test::read_file(dir / "pair/first.bin"), payload("first.bin"));
    EXPECT_FALSE(download->files()[1].selected);
    download->remove();
}

TEST_F(TorrentChoice, aNewEngineGivenTheMagnetAndTheChoiceDownloadsOnlyTheChosenFile) {
    // What a restore does: the torrent comes back as its magnet link, its choice as the option.
    TempDir dir;
    auto metadata = client().add_uris({swarm_->magnet_link()},
                                      Json{{"dir", dir.path().string()}, {"select-file", "2"}});
    std::shared_ptr<EngineDownload> download = follower_of(*metadata);
    ASSERT_TRUE(download);
    ASSERT_TRUE(wait_until([&] { return file_complete(*download, 2); }, std::chrono::seconds(60)));
    EXPECT_FALSE(download->files()[0].selected);
    EXPECT_EQ(test::read_file(dir / "pair/second.bin"), payload("second.bin"));
    download->remove();
}

TEST_F(TorrentChoice, aPausedFollowerOfTheMetadataWritesNothingUntilResumedWithTheChoice) {
    // The way for an engine on another machine, whose saved torrent file this program cannot
    // read: the engine makes the torrent download from the metadata but holds it paused.
    TempDir dir;
    Json options = held_follower_options();
    options["dir"] = dir.path().string();
    auto metadata = client().add_uris({swarm_->magnet_link()}, options);
    std::shared_ptr<EngineDownload> download = follower_of(*metadata);
    ASSERT_TRUE(download);
    EXPECT_TRUE(download->is_paused());
    ASSERT_EQ(download->files().size(), 2u);
    EXPECT_EQ(download->files()[1].length, 70000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(dir / "pair"));

    client().call("aria2.changeOption", Json::array({download->gid(), chosen_files_options({2}, 2)}));
    download->resume();
    ASSERT_TRUE(wait_until([&] { return file_complete(*download, 2); }, std::chrono::seconds(60)));
    EXPECT_FALSE(download->files()[0].selected);
    EXPECT_EQ(test::read_file(dir / "pair/second.bin"), payload("second.bin"));
    download->remove();
}

TEST(SavedMetadata, aTorrentOfAnotherHashUnderTheNameIsRefused) {
    TempDir dir;
    const test::TorrentFiles made = test::make_torrent(dir.path(), "planted.bin");
    const std::string claimed(40, 'a');
    fs::copy_file(made.torrent, saved_metadata_path(dir.path(), claimed));
    std::string torrent = "stale";
    TorrentContents contents;
    EXPECT_FALSE(read_saved_metadata(dir.path(), claimed, torrent, contents).ok());
    EXPECT_EQ(torrent, "");
    fs::copy_file(made.torrent, saved_metadata_path(dir.path(), made.info_hash));
    EXPECT_TRUE(read_saved_metadata(dir.path(), made.info_hash, torrent, contents).ok());
    EXPECT_EQ(contents.info_hash, made.info_hash);
    EXPECT_FALSE(read_saved_metadata(dir.path(), std::string(40, 'b'), torrent, contents).ok());
    EXPECT_EQ(chosen_files_options({1, 2, 2}, 2), Json::object());
    EXPECT_EQ(chosen_files_options({3, 1, 0}, 4), (Json{{"select-file", "1,3"}}));
}

}  // namespace
}  // namespace plumo
