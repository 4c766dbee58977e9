// Whether a torrent's files would land in Plumo's own folder: by name, through the folder's
// path components, through links, and in every spelling a hostile torrent can write.
#include "bencode.h"
#include "sandbox.h"
#include "torrent_destination.h"
#include "torrent_files.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

BencodeValue text(const std::string& value) { return BencodeValue{value}; }

// Strings go in exactly as given, so a part may be "..", hold a slash or be empty; the hostile
// cases below depend on that.
BencodeValue components(const std::vector<std::string>& parts) {
    BencodeList list;
    for (const std::string& part : parts) list.push_back(text(part));
    return BencodeValue{list};
}

// A multi-file info dictionary: each file with its "path" list.
BencodeDict folder_info(const std::string& name, const std::vector<std::vector<std::string>>& paths) {
    BencodeList files;
    for (const auto& path : paths) {
        // Each file is one byte long: the destination check is about where files land, so the
        // sizes stay out of the way.
        files.push_back(BencodeValue{BencodeDict{{"length", BencodeValue{std::int64_t{1}}}, {"path", components(path)}}});
    }
    // "files" has to stay the first entry, because the path.utf-8 case below reaches the file list
    // through index 0. The 20 filler bytes have the length of one SHA-1 digest, which covers one
    // piece of 16384 bytes, and the one-byte files of these tests fit in that piece.
    return {{"files", BencodeValue{files}}, {"name", text(name)}, {"piece length", BencodeValue{std::int64_t{16384}}},
            {"pieces", text(std::string(20, 'x'))}};
}

// "length" beside "name", with no "files" list, is what makes this a single-file torrent: the name
// is then the file itself and not a folder around it.
BencodeDict single_info(const std::string& name) {
    return {{"length", BencodeValue{std::int64_t{1}}}, {"name", text(name)},
            {"piece length", BencodeValue{std::int64_t{16384}}}, {"pieces", text(std::string(20, 'x'))}};
}

// Wraps the info dictionary in an outer one with no tracker or other key. A BencodeDict is a
// sequence of pairs, so a test can append a second "name" before calling this.
std::string torrent_of(const BencodeDict& info) {
    return bencode_text(BencodeValue{BencodeDict{{"info", BencodeValue{info}}}});
}

// A home folder with Plumo's own folder in it, as a real start leaves it.
class TorrentDestination : public ::testing::Test {
protected:
    // Both folders exist before each test, so the links and the paths through them resolve to real
    // directories.
    void SetUp() override {
        fs::create_directories(own() / "state");
        fs::create_directories(home() / "Downloads");
    }
    fs::path home() const { return dir_.path(); }
    fs::path own() const { return dir_.path() / ".plumo"; }

    // GoogleTest builds a new fixture object for each test, so links made in one test don't show
    // up in the next. home() and own() are both derived from this folder.
    TempDir dir_;
};

struct DestinationCase {
    const char* what;
    std::string torrent;
    const char* folder;                    // below the home folder; "" is the home folder
    // Also decides whether the message is checked: a refused case must carry
    // kTorrentIntoOwnFolder.
    bool refused;
};

TEST_F(TorrentDestination, refusesEveryFileThatLandsInTheOwnFolder) {
    // Makes Downloads/linked another way into .plumo: a torrent named "linked" with state/x.plumo
    // would write .plumo/state/x.plumo, though no part of its path says ".plumo".
    fs::create_directory_symlink(own(), home() / "Downloads" / "linked");
    fs::create_directory_symlink(own(), home() / "folder-link");
    // The first name, "album", would be accepted in the home folder. Appending a second "name"
    // means a reader that looks at the first one alone would miss the dangerous one.
    BencodeDict two_names = folder_info("album", {{"state", "x.plumo"}});
    two_names.push_back({"name", text(".plumo")});
    BencodeDict utf8_name = folder_info("album", {{"state", "x.plumo"}});
    utf8_name.push_back({"name.utf-8", text(".plumo")});
    BencodeDict utf8_path = folder_info("album", {{"a"}});
    // Taken by reference, so the push_back below changes utf8_path itself; a copy would leave the
    // torrent harmless and the case would fail.
    BencodeList& files = std::get<BencodeList>(utf8_path[0].second.value);
    // The plain path stays the harmless "a". The added one gives home/album/../.plumo/plumo.conf,
    // which is home/.plumo/plumo.conf.
    std::get<BencodeDict>(files[0].value).push_back({"path.utf-8", components({"..", ".plumo", "plumo.conf"})});
    // The temporary folder's own name. A torrent with this name, saved into "..", comes back down
    // into the home folder and from there into .plumo.
    const std::string home_name = home().filename().string();

    // The refused cases reach .plumo by name, link, ".." or an additional key. The accepted ones
    // guard against refusing too much: ".plumo-extras" begins with the same text but is a
    // different path component, and a plumo.conf directly in the home folder is not the one inside
    // .plumo.
    const std::vector<DestinationCase> cases = {
        {"a folder .plumo in the home folder", torrent_of(folder_info(".plumo", {{"state", "x.plumo"}})), "", true},
        {"settings over the own ones", torrent_of(folder_info(".plumo", {{"plumo.conf"}, {"cookies.txt"}})), "", true},
        {"one harmless file and one record", torrent_of(folder_info(".plumo", {{"notes.txt"}})), "", true},
        {"a single file named .plumo", torrent_of(single_info(".plumo")), "", true},
        {"a single file named like a record", torrent_of(single_info(".plumo/state/x.plumo")), "", true},
        {"a slash inside one component", torrent_of(folder_info(".plumo", {{"state/x.plumo"}})), "", true},
        {"the folder above the home folder", torrent_of(folder_info(home_name, {{".plumo", "state", "x.plumo"}})), "..", true},
        {"a link in the download folder", torrent_of(folder_info("linked", {{"state", "x.plumo"}})), "Downloads", true},
        {"a download folder that is a link", torrent_of(folder_info("album", {{"x"}})), "folder-link", true},
        {"the download folder is the own folder", torrent_of(single_info("x.plumo")), ".plumo/state", true},
        {"dot-dot out of the folder", torrent_of(folder_info("album", {{"..", ".plumo", "state", "x.plumo"}})), "", true},
        {"a dot-dot name", torrent_of(single_info("../.plumo")), "Downloads", true},
        {"a second name key", torrent_of(two_names), "", true},
        {"a name.utf-8 key", torrent_of(utf8_name), "", true},
        {"a path.utf-8 key", torrent_of(utf8_path), "", true},
        {"an ordinary folder in the home folder", torrent_of(folder_info("album", {{"disc 1", "01.flac"}, {"cover.jpg"}})), "", false},
        {"a name that only begins like it", torrent_of(folder_info(".plumo-extras", {{"state", "x.plumo"}})), "", false},
        {"a single file in the home folder", torrent_of(single_info("plumo.conf")), "", false},
        {"an ordinary file through a link elsewhere", torrent_of(single_info("x")), "Downloads", false},
    };
    for (const DestinationCase& each : cases) {
        // An empty folder adds no component to the home path, while ".." and ".plumo/state" are
        // left in the path for the check to resolve.
        const Status checked = check_torrent_destination(each.torrent, home() / each.folder, own());
        EXPECT_EQ(!checked.ok(), each.refused) << each.what;
        // Pins the reason as well as the refusal. Without it, a case whose torrent merely failed
        // to parse would pass without testing the destination.
        if (each.refused) EXPECT_EQ(checked.message(), kTorrentIntoOwnFolder) << each.what;
    }
}

TEST_F(TorrentDestination, refusesWhatItCannotRead) {
    // In turn: no bencode at all, an "info" that is the integer 3, a dictionary without "info",
    // and a complete torrent with bytes after its end.
    for (const std::string& torrent : {std::string("<html>not a torrent</html>"), std::string("d4:infoi3ee"),
                                       std::string("de"), torrent_of(single_info("x")) + "trailing"}) {
        const Status checked = check_torrent_destination(torrent, home(), own());
        EXPECT_FALSE(checked.ok()) << torrent;
        EXPECT_EQ(checked.message(), kTorrentUnreadable) << torrent;
    }
}

TEST_F(TorrentDestination, readsRealTorrentsAsTheEngineWouldPlaceThem) {
    // The torrents are made in a second temporary folder, so making one named ".plumo" doesn't
    // touch the home folder under test.
    TempDir made_in;
    const test::TorrentFiles hostile =
        test::make_folder_torrent(made_in.path(), ".plumo", {{"state/x.plumo", 100}, {"plumo.conf", 10}});
    const test::TorrentFiles ordinary = test::make_folder_torrent(made_in.path(), "album", {{"state/x.plumo", 100}});
    EXPECT_EQ(check_torrent_destination(test::read_file(hostile.torrent), home(), own()).message(), kTorrentIntoOwnFolder);
    // The same torrent passes here because its files land in home/Downloads/.plumo. The place
    // decides, not the name ".plumo" by itself.
    EXPECT_TRUE(check_torrent_destination(test::read_file(hostile.torrent), home() / "Downloads", own()).ok());
    EXPECT_TRUE(check_torrent_destination(test::read_file(ordinary.torrent), home(), own()).ok());
}

// The file list reader keeps ".." as written (the engine refuses such a torrent itself); the
// destination check takes it at its word.
TEST_F(TorrentDestination, dotDotComponentsAreKeptAsWrittenAndCounted) {
    TorrentContents contents;
    const std::string torrent = torrent_of(folder_info("album", {{"..", ".plumo", "plumo.conf"}}));
    ASSERT_TRUE(read_torrent_contents(torrent, contents).ok());
    // Stops the test when the count is wrong, since files[0] is read next.
    ASSERT_EQ(contents.files.size(), 1u);
    EXPECT_EQ(contents.files[0].path, (std::vector<std::string>{"..", ".plumo", "plumo.conf"}));
    // The entry's path leaves out the torrent's name, so it is put in front: album, "..", .plumo,
    // plumo.conf. The ".." cancels "album", a folder that doesn't exist on disk here, and the rest
    // is home/.plumo/plumo.conf.
    std::vector<std::string> path{contents.name};
    path.insert(path.end(), contents.files[0].path.begin(), contents.files[0].path.end());
    EXPECT_TRUE(torrent_path_reaches_own_folder(home(), path, own()));
    EXPECT_FALSE(torrent_path_reaches_own_folder(home(), {"album", "plumo.conf"}, own()));
}

}  // namespace
}  // namespace plumo
