// The tray channel's two ends linked over loopback by the core's own sockets, as on every
// platform: the port held alone, the handshake, the messages, a wrong key and a stop.
#include "loopback_socket.h"
#include "tray_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// A server and a tray client linked through the handshake, or nulls.
struct LinkedChannel {
    std::unique_ptr<TrayChannelServer> server;
    std::unique_ptr<TrayChannelClient> client;
};

LinkedChannel linked_channel() {
    const std::string key = make_tray_key();
    LinkedChannel linked;
    std::string error;
    linked.server = TrayChannelServer::open(key, &error, 0);
    if (!linked.server) return {};
    auto connecting = std::async(std::launch::async, [&] {
        std::string reason;
        linked.client = TrayChannelClient::connect(key, &reason, linked.server->port());
    });
    const bool accepted = linked.server->accept_peer();
    connecting.get();
    if (!accepted || !linked.client) return {};
    return linked;
}

TEST(TrayChannelLoopback, aSecondServerIsRefusedThePortUntilTheFirstHasClosed) {
    std::string error;
    auto first = TrayChannelServer::open(make_tray_key(), &error, 0);
    ASSERT_NE(first, nullptr) << error;
    const int port = first->port();
    ASSERT_GT(port, 0);

    EXPECT_EQ(TrayChannelServer::open(make_tray_key(), &error, port), nullptr);
    EXPECT_EQ(error, "127.0.0.1:" + std::to_string(port) + " is already in use by another program (another Plumo?)");
    // Nor can another program share the port by asking for it.
    EXPECT_FALSE(listen_on_loopback(port, true).valid());

    first.reset();
    auto next = TrayChannelServer::open(make_tray_key(), &error, port);
    EXPECT_NE(next, nullptr) << error;
}

TEST(TrayChannelLoopback, aClientWithTheKeyIsLinkedAndItsMessagesArriveInOrder) {
    const std::string key = make_tray_key();
    std::string error;
    auto server = TrayChannelServer::open(key, &error, 0);
    ASSERT_NE(server, nullptr) << error;
    const int port = server->port();

    auto tray = std::async(std::launch::async, [&] {
        std::string reason;
        auto client = TrayChannelClient::connect(key, &reason, port);
        if (!client) return reason;
        if (!client->send("show").ok() || !client->send("quit").ok()) return std::string("send failed");
        // The link ends when the tray program does.
        return std::string();
    });
    ASSERT_TRUE(server->accept_peer());
    EXPECT_EQ(tray.get(), "");
    EXPECT_EQ(server->receive(), "show");
    EXPECT_EQ(server->receive(), "quit");
    EXPECT_EQ(server->receive(), std::nullopt);
    EXPECT_EQ(server->rejected_peers(), 0);
    // Once linked, the port is free for the next tray program.
    EXPECT_TRUE(listen_on_loopback(port).valid());
}

TEST(TrayChannelLoopback, aClientWithAnotherKeyIsTurnedAwayAndTheRightOneStillGetsIn) {
    const std::string key = make_tray_key();
    std::string error;
    auto server = TrayChannelServer::open(key, &error, 0);
    ASSERT_NE(server, nullptr) << error;
    const int port = server->port();
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });

    std::string reason;
    EXPECT_EQ(TrayChannelClient::connect(make_tray_key(), &reason, port), nullptr);
    EXPECT_FALSE(reason.empty());
    // A stranger that sends bytes that are no answer at all.
    {
        OwnedSocket stranger = connect_to_loopback(port);
        ASSERT_TRUE(stranger.valid());
        EXPECT_EQ(read_to_end(stranger.get(), 200ms).size(), kTrayNonceBytes);
        const std::string junk(kTrayNonceBytes + kTrayProofBytes, '\xff');
        ASSERT_EQ(send_some(stranger.get(), junk.data(), junk.size()), static_cast<long>(junk.size()));
        // The server drops it: the reading ends well before the handshake's limit.
        read_to_end(stranger.get(), 4s);
    }
    auto client = TrayChannelClient::connect(key, &reason, port);
    ASSERT_NE(client, nullptr) << reason;
    ASSERT_EQ(linked.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(linked.get());
    EXPECT_EQ(server->rejected_peers(), 2);
    ASSERT_TRUE(client->send("show").ok());
    EXPECT_EQ(server->receive(), "show");
}

TEST(TrayChannelLoopback, stopEndsAWaitingAcceptAndAWaitingReceive) {
    const std::string key = make_tray_key();
    std::string error;
    auto server = TrayChannelServer::open(key, &error, 0);
    ASSERT_NE(server, nullptr) << error;
    auto waiting = std::async(std::launch::async, [&] { return server->accept_peer(); });
    std::this_thread::sleep_for(100ms);
    server->stop();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());

    const LinkedChannel linked = linked_channel();
    ASSERT_NE(linked.client, nullptr);
    auto received = std::async(std::launch::async, [&] { return linked.server->receive(); });
    std::this_thread::sleep_for(100ms);
    linked.server->stop();
    ASSERT_EQ(received.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(received.get(), std::nullopt);
}

TEST(TrayChannelLoopback, aLineLongerThanAMessageEndsTheLink) {
    const LinkedChannel linked = linked_channel();
    ASSERT_NE(linked.client, nullptr);
    // Written past send()'s own check, as a stranger holding the key could.
    const std::string line(kTrayMessageLimit + 10, 'a');
    ASSERT_EQ(send_some(linked.client->fd(), line.data(), line.size()), static_cast<long>(line.size()));
    EXPECT_EQ(linked.server->receive(), std::nullopt);
}

}  // namespace
}  // namespace plumo::test
