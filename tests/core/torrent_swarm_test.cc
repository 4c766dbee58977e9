// The loopback swarm the torrent tests rely on: a plain aria2c fetches the seeded torrent
// through the tracker and gets the seeder's exact bytes.
#include "child_process.h"
#include "sandbox.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

TEST(TorrentSwarm, aLeecherGetsTheSeedersBytesThroughTheTracker) {
    SeededTorrent swarm("swarm-payload.bin");
    EXPECT_EQ(swarm.files().info_hash.size(), 40u);
    EXPECT_NE(swarm.magnet_link().find("&tr=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

    TempDir leech;
    std::string error;
    auto leecher = ChildProcess::start(
        {"aria2c", "--dir=" + leech.path().string(), "--seed-time=0", "--enable-dht=false",
         "--enable-dht6=false", "--bt-enable-lpd=false", "--quiet=true", "--no-conf=true",
         "--listen-port=" + std::to_string(free_local_port()), swarm.files().torrent.string()},
        {}, &error);
    ASSERT_TRUE(leecher) << error;
    ASSERT_TRUE(leecher->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(leecher->exit_status(), 0);
    EXPECT_EQ(read_file(leech / "swarm-payload.bin"), swarm.payload_content());
}

}  // namespace
}  // namespace plumo::test
