// The single-instance channel over real loopback sockets: a later launch's list arrives
// whole; whatever else a connection brings is dropped and the server goes on.
#include "json_text.h"
#include "loopback_socket.h"
#include "running_instance.h"
#include "single_instance_channel.h"
#include "socket_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plumo {
namespace {

using test::connect_to_loopback;
using test::OwnedSocket;
using test::RunningInstance;

using namespace std::chrono_literals;


// A peer that sends raw bytes and may keep its connection open.
class RawPeer {
public:
    explicit RawPeer(int port) : socket_(connect_to_loopback(port)) {}
    bool connected() const { return socket_.valid(); }
    // The server may drop the connection half-way: what is left is not sent then.
    void send(const std::string& data) { send_all(socket_.get(), data); }

private:
    OwnedSocket socket_;
};

void send_raw(int port, const std::string& bytes) {
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    peer.send(bytes);
}

const std::vector<std::string> kLaunch = {"C:\\Program Files\\Plumo\\plumomain.exe",
                                          "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Grüße"};

TEST(SingleInstanceChannel, ALaterLaunchHandsItsWholeListToTheRunningInstance) {
    RunningInstance server(kSingleInstancePort);
    std::string error;
    ASSERT_TRUE(send_to_running_instance(to_json_text(Json(kLaunch)), &error)) << error;
    EXPECT_EQ(server.next_list(), kLaunch);
    EXPECT_EQ(items_after_program_path(kLaunch), std::vector<std::string>{kLaunch[1]});
    EXPECT_EQ(items_after_program_path({}), std::vector<std::string>{});

    // A magnet link with many trackers is longer than a packet, and still one list.
    std::string magnet = kLaunch[1];
    for (int i = 0; i < 400; ++i) magnet += "&tr=udp%3A%2F%2Ftracker" + std::to_string(i) + ".example%3A1337";
    const std::vector<std::string> long_launch = {kLaunch[0], magnet};
    ASSERT_TRUE(send_to_running_instance(to_json_text(Json(long_launch)), &error)) << error;
    EXPECT_EQ(server.next_list(), long_launch);
    EXPECT_EQ(server.dropped(), 0);
}

TEST(SingleInstanceChannel, TheAddressIsHeldByOneInstanceOnly) {
    std::string error;
    auto first = SingleInstanceServer::open(&error, 0);
    ASSERT_TRUE(first) << error;
    bool taken = false;
    EXPECT_FALSE(SingleInstanceServer::open(&error, first->port(), &taken));
    EXPECT_TRUE(taken);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Once the first instance has gone the address is free again, at once.
    const int port = first->port();
    first.reset();
    auto next = SingleInstanceServer::open(&error, port, &taken);
    EXPECT_TRUE(next) << error;
    EXPECT_FALSE(taken);
}

TEST(SingleInstanceChannel, BadDataIsDroppedAndTheServerGoesOn) {
    RunningInstance server;
    const std::pair<const char*, std::string> cases[] = {
        {"no JSON", "magnet:?xt=urn:btih:1"},
        {"not UTF-8", "[\"\xff\xfe\"]"},
        {"an object", "{\"items\": [\"magnet:?xt=1\"]}"},
        {"a text", "\"magnet:?xt=1\""},
        {"an item that is no text", "[\"plumomain.exe\", 7]"},
        {"a nested list", "[\"plumomain.exe\", [\"magnet:?xt=1\"]]"},
        {"a cut list", "[\"plumomain.exe\", \"magnet:?xt"},
        {"two lists", "[\"a\"][\"b\"]"},
        {"NUL bytes", std::string("[\"a\"]\0\0", 7)},
    };
    int expected_drops = 0;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        send_raw(server.port(), bytes);
        ++expected_drops;
        // The next launch is heard all the same.
        std::string error;
        ASSERT_TRUE(send_to_running_instance(to_json_text(Json(kLaunch)), &error, server.port())) << error;
        EXPECT_EQ(server.next_list(), kLaunch);
        EXPECT_EQ(server.dropped(), expected_drops);
    }
    // A peer that connects and leaves without a word is no failure, and hands over nothing.
    send_raw(server.port(), "");
    std::string error;
    ASSERT_TRUE(send_to_running_instance("[]", &error, server.port())) << error;
    EXPECT_EQ(server.next_list(), std::vector<std::string>{});
    EXPECT_EQ(server.dropped(), expected_drops);
}

TEST(SingleInstanceChannel, AnOversizeListIsDroppedWholeNotCut) {
    RunningInstance server;
    // Well-formed, but more than any command line holds: nothing of it is taken.
    const std::vector<std::string> huge = {"plumomain.exe", "magnet:?xt=" + std::string(kSingleInstanceListLimit, 'a')};
    send_raw(server.port(), to_json_text(Json(huge)));
    std::string error;
    ASSERT_TRUE(send_to_running_instance(to_json_text(Json(kLaunch)), &error, server.port())) << error;
    EXPECT_EQ(server.next_list(), kLaunch);
    EXPECT_EQ(server.dropped(), 1);
}

TEST(SingleInstanceChannel, APeerThatSendsNothingHoldsUpTheNextLaunchOnlyBriefly) {
    RunningInstance server;
    RawPeer silent(server.port());
    ASSERT_TRUE(silent.connected());
    silent.send("[\"plumomain.exe\", ");  // and then nothing, connection open
    // The later launch's connection waits in the backlog until the silent one is dropped.
    const auto started = std::chrono::steady_clock::now();
    std::thread launch([&] {
        std::string error;
        EXPECT_TRUE(send_to_running_instance(to_json_text(Json(kLaunch)), &error, server.port())) << error;
    });
    EXPECT_EQ(server.next_list(10s), kLaunch);
    launch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSingleInstanceReadLimit + kSingleInstancePause + 3s);
    EXPECT_EQ(server.dropped(), 1);
}

TEST(SingleInstanceChannel, StopEndsTheServerAtOnceAlsoWhileAPeerHoldsItsConnection) {
    std::string error;
    auto server = SingleInstanceServer::open(&error, 0);
    ASSERT_TRUE(server) << error;
    std::atomic<bool> served{false};
    std::thread serving([&] {
        server->handle_connection([](std::vector<std::string>) {});
        served = true;
    });
    RawPeer silent(server->port());
    ASSERT_TRUE(silent.connected());
    silent.send("[\"plumomain.exe\", ");  // and then nothing, connection open
    std::this_thread::sleep_for(200ms);
    const auto stopped = std::chrono::steady_clock::now();
    server->stop();
    serving.join();
    EXPECT_TRUE(served);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 200ms);
    // A connection cut short by the stop is no dropped one.
    EXPECT_EQ(server->dropped_connections(), 0);
}

TEST(SingleInstanceChannel, NoRunningInstanceIsToldAtOnce) {
    // A port nobody listens on: the connection is refused.
    std::string error;
    auto server = SingleInstanceServer::open(&error, 0);
    ASSERT_TRUE(server);
    const int port = server->port();
    server.reset();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_to_running_instance(to_json_text(Json(kLaunch)), &error, port));
    EXPECT_FALSE(error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, kSingleInstanceConnectLimit + 1s);
}

}  // namespace
}  // namespace plumo
