// The magnet link a torrent is handed back to a new engine under: its info hash, name and
// trackers, each escaped so that a stranger's torrent cannot add parts of its own, and
// nothing for what is no torrent.
#include "magnet_link.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

Json torrent_status(Json bittorrent, Json hash = kHash) {
    return Json{{"gid", "g1"}, {"infoHash", std::move(hash)}, {"bittorrent", std::move(bittorrent)}};
}

TEST(MagnetLink, CarriesTheNameAndEveryTrackerOnceEscaped) {
    const Json status = torrent_status(Json{
        {"info", {{"name", "Big Buck & Bunny ü.iso"}}},
        {"announceList", Json::array({Json::array({"http://tracker.example/announce?key=a&b=c",
                                                   "udp://tracker.example:6969"}),
                                      Json::array({"http://tracker.example/announce?key=a&b=c",
                                                   "https://other.example/a#frag"})})}});
    EXPECT_EQ(magnet_link_of(status),
              std::string("magnet:?xt=urn:btih:") + kHash +
                  "&dn=Big%20Buck%20%26%20Bunny%20%C3%BC.iso"
                  "&tr=http%3A%2F%2Ftracker.example%2Fannounce%3Fkey%3Da%26b%3Dc"
                  "&tr=udp%3A%2F%2Ftracker.example%3A6969"
                  "&tr=https%3A%2F%2Fother.example%2Fa%23frag");
}

TEST(MagnetLink, LeavesOutWhatIsNoTrackerAndWhatIsNoTorrent) {
    const Json odd_trackers = torrent_status(Json{
        {"announceList", Json::array({Json::array({"file:///etc/passwd", 7, "", "http://", "HTTP://Up.example/a"}),
                                      "http://not-in-a-tier.example", Json::array({Json::object()})})}});
    EXPECT_EQ(magnet_link_of(odd_trackers), std::string("magnet:?xt=urn:btih:") + kHash + "&tr=HTTP%3A%2F%2FUp.example%2Fa");

    const struct {
        const char* what;
        Json status;
    } not_links[] = {
        {"a regular download", Json{{"gid", "g1"}, {"files", Json::array()}}},
        {"a torrent without its info hash", Json{{"gid", "g1"}, {"bittorrent", Json::object()}}},
        {"an info hash with more in it", torrent_status(Json::object(), std::string(kHash) + "&tr=http://evil")},
        {"an info hash that is short", torrent_status(Json::object(), "0123")},
        {"an info hash that is not hexadecimal", torrent_status(Json::object(), "z123456789abcdef0123456789abcdef01234567")},
        {"an info hash that is a number", torrent_status(Json::object(), 12)},
        {"torrent fields that are no object", torrent_status(Json::array())},
        {"no status at all", Json()},
    };
    for (const auto& [what, status] : not_links) {
        SCOPED_TRACE(what);
        EXPECT_EQ(magnet_link_of(status), "");
    }
    // Without a name or trackers, the info hash alone.
    EXPECT_EQ(magnet_link_of(torrent_status(Json{{"info", {{"name", 5}}}, {"announceList", "x"}})),
              std::string("magnet:?xt=urn:btih:") + kHash);
}

}  // namespace
}  // namespace plumo
