// The torrent metadata kept beside a record: its info hash, and what the reader refuses.
#include "sandbox.h"
#include "torrent_fixture.h"
#include "torrent_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(TorrentInfoHash, IsTheOneTheEngineReportsForARealTorrent) {
    TempDir dir;
    const test::TorrentFiles files = test::make_torrent(dir.path(), "hashed.bin");
    const std::optional<std::string> hash = torrent_info_hash(test::read_file(files.torrent));
    // An empty optional must end the test here, before it is dereferenced.
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, files.info_hash);
}

TEST(TorrentInfoHash, HashesTheInfoDictionaryAsItStands) {
    // SHA-1 of "d4:name1:ae".
    EXPECT_EQ(torrent_info_hash("d8:announce3:url4:infod4:name1:aee"),
              std::optional<std::string>("9e3f71178c577dcb032d2d7dfbb436d21769d456"));
}

TEST(TorrentInfoHash, RefusesWhatIsNoTorrent) {
    // Nested deeply under a key other than "info", because the reader has to get past such values
    // too.
    const std::string deep = std::string(5000, 'l') + std::string(5000, 'e');
    // Among these are a missing closing "e", bytes after the end, strings whose stated length runs
    // past the text, a list in place of the dictionary, and an integer without digits.
    for (const std::string text : {std::string(""), std::string("this is an error page"), std::string("de"),
                                   std::string("d4:infoi3ee"), std::string("d4:infod4:name1:ae"),
                                   std::string("d4:infod4:name1:aeexx"), std::string("d4:infod4:name9:aee"),
                                   std::string("d4:infod4:name99999999999:aee"), std::string("d3:key") + deep + "e",
                                   std::string("l4:infoe"), std::string("d4:infod4:namei-ee")}) {
        EXPECT_FALSE(torrent_info_hash(text)) << text.substr(0, 40);
    }
}

TEST(MagnetInfoHash, TakesTheHexadecimalTopicOnly) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    // An empty expected text means refused. Upper-case digits come back in lower case, 39 digits
    // or the 32-letter form are not taken, and "xt" has to begin a parameter: in "dn=axt=" it is
    // part of another value.
    const struct {
        std::string link;
        std::string expected;
    } cases[] = {
        {"magnet:?xt=urn:btih:" + hash, hash},
        {"magnet:?dn=x&xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&tr=http%3A%2F%2Fh", hash},
        {"magnet:?xt=urn:btih:" + hash.substr(1), ""},
        {"magnet:?xt=urn:btih:CIRCLEBASE32CIRCLEBASE32CIRCLEBA", ""},
        {"magnet:?dn=axt=urn:btih:" + hash, ""},
        {"http://example.com/?xt=urn:btih:" + hash, ""},
    };
    for (const auto& [link, expected] : cases) EXPECT_EQ(magnet_info_hash(link), expected) << link;
}

class KeptMetadata : public ::testing::Test {
protected:
    // The order of these members matters: they are initialised from top to bottom, the torrent is
    // made inside dir, and content is read from the torrent.
    TempDir dir;
    test::TorrentFiles files = test::make_torrent(dir.path(), "kept.bin");
    std::string content = test::read_file(files.torrent);
};

TEST_F(KeptMetadata, IsReadWhenItBelongsToTheRecordsTorrent) {
    // The metadata sits beside the record under the same stem, with .torrent in place of .plumo.
    const fs::path kept = torrent_metadata_path(dir / "0123456789abcdef.plumo");
    EXPECT_EQ(kept, dir / "0123456789abcdef.torrent");
    write_file(kept, content);
    std::string read;
    ASSERT_TRUE(read_torrent_metadata(kept, files.info_hash, read).ok());
    EXPECT_EQ(read, content);
}

TEST(KeptMetadataName, IsTheGidsOnlyWhenItIsOneOfTheEngine) {
    EXPECT_EQ(torrent_metadata_path("/r", "2089b05ecca3d829"), fs::path("/r/2089b05ecca3d829.torrent"));
    // Anything that is not accepted as a gid gives an empty path, so text with slashes or ".."
    // cannot lead out of the record folder.
    for (const char* gid : {"", "../../.config/autostart/x", "a/b", "abc.plumo", "zz"}) {
        EXPECT_TRUE(torrent_metadata_path("/r", gid).empty()) << gid;
    }
}

TEST_F(KeptMetadata, RefusesAnotherTorrentsALinkAnOversizedFileAndAMissingOne) {
    // An intact torrent, refused because its info hash differs from the one asked for.
    const test::TorrentFiles other = test::make_torrent(dir / "other", "other.bin");
    write_file(dir / "other.torrent", test::read_file(other.torrent));
    // The link leads to the right torrent, whose hash would match, so being a link is the reason
    // it is refused.
    fs::create_symlink(files.torrent, dir / "link.torrent");
    // One byte above the limit.
    write_file(dir / "huge.torrent", std::string(kLargestTorrentMetadata + 1, 'd'));
    write_file(dir / "garbage.torrent", "<html>not found</html>");
    for (const char* name : {"other.torrent", "link.torrent", "huge.torrent", "garbage.torrent", "missing.torrent"}) {
        std::string read = "untouched";
        EXPECT_FALSE(read_torrent_metadata(dir / name, files.info_hash, read).ok()) << name;
        // A refusal leaves the caller's string as it was, so a failed read doesn't hand over
        // partial or foreign content.
        EXPECT_EQ(read, "untouched") << name;
    }
}

}  // namespace
}  // namespace plumo
