// The socket layer over real loopback sockets, the same on Linux and under Windows: a
// listener keeps its port to itself, the waker wakes, a look without waiting does not wait,
// accepted sockets block, and a large send arrives whole.
#include "loopback_socket.h"
#include "socket_port.h"
#include "socket_send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// A listener as the program's own listeners are made: kept alone, on 127.0.0.1, at a port
// the system picks.
OwnedSocket sole_listener(bool rebind_soon) {
    OwnedSocket listener(open_socket(AF_INET, SOCK_STREAM));
    if (!listener.valid()) return listener;
    keep_port_alone(listener.get(), rebind_soon);
    const sockaddr_in address = loopback_address(0);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        listener.reset();
    }
    return listener;
}

// The error of binding another socket to 127.0.0.1:`port`, 0 when the bind succeeded.
int second_bind_error(int port, bool ask_to_share) {
    OwnedSocket other(open_socket(AF_INET, SOCK_STREAM));
    if (ask_to_share) {
        const int on = 1;
        setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    const sockaddr_in address = loopback_address(port);
    if (::bind(other.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    return socket_error();
}

TEST(SocketPort, aListenerKeptAloneRefusesASecondBindEvenOneThatAsksToShareThePort) {
    for (const bool rebind_soon : {false, true}) {
        const OwnedSocket listener = sole_listener(rebind_soon);
        ASSERT_TRUE(listener.valid()) << socket_error_text(socket_error());
        const int port = local_port_of(listener.get());
        ASSERT_GT(port, 0);
        for (const bool ask_to_share : {false, true}) {
            const int error = second_bind_error(port, ask_to_share);
            EXPECT_NE(error, 0) << "rebind_soon " << rebind_soon << ", ask_to_share " << ask_to_share;
            EXPECT_TRUE(address_in_use(error)) << socket_error_text(error);
        }
#ifdef _WIN32
        // Wine refuses the shared bind whatever the listener asked for; Windows lets a socket
        // with SO_REUSEADDR in unless the listener holds the port exclusively.
        BOOL exclusive = FALSE;
        int length = sizeof exclusive;
        ASSERT_EQ(getsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
                             &length),
                  0);
        EXPECT_TRUE(exclusive);
#endif
    }
}

TEST(SocketPort, theWakerWakesAWaitFromAnotherThreadAndStaysReadable) {
    std::string error;
    const auto waker = SocketWaker::open(&error);
    ASSERT_NE(waker, nullptr) << error;
    pollfd entry{waker->watched(), POLLIN, 0};
    EXPECT_EQ(poll_sockets(&entry, 1, 0), 0);

    auto waited = std::async(std::launch::async, [&] {
        pollfd waiting{waker->watched(), POLLIN, 0};
        const auto start = std::chrono::steady_clock::now();
        const int ready = poll_sockets(&waiting, 1, 20000);
        return std::pair{ready, std::chrono::steady_clock::now() - start};
    });
    std::this_thread::sleep_for(100ms);
    waker->wake();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    const auto [ready, took] = waited.get();
    EXPECT_EQ(ready, 1);
    EXPECT_LT(took, 10s);
    // Every waiter after the wake sees it too.
    entry.revents = 0;
    EXPECT_EQ(poll_sockets(&entry, 1, 0), 1);
    waker->wake();
    EXPECT_EQ(poll_sockets(&entry, 1, 0), 1);
}

class ConnectedPair : public ::testing::Test {
protected:
    void SetUp() override {
        listener = sole_listener(false);
        ASSERT_TRUE(listener.valid());
        // The listener does not block, as the tray channel's does; what it accepts must.
        ASSERT_TRUE(set_nonblocking(listener.get(), true));
        client = connect_to_loopback(local_port_of(listener.get()));
        ASSERT_TRUE(client.valid()) << socket_error_text(socket_error());
        pollfd entry{listener.get(), POLLIN, 0};
        ASSERT_EQ(poll_sockets(&entry, 1, 5000), 1);
        server = OwnedSocket(accept_connection(listener.get()));
        ASSERT_TRUE(server.valid()) << socket_error_text(socket_error());
    }
    OwnedSocket listener;
    OwnedSocket client;
    OwnedSocket server;
};

TEST_F(ConnectedPair, aLookWithoutWaitingSaysWouldBlockUntilSomethingCame) {
    char buffer[16];
    EXPECT_EQ(receive_waiting(server.get(), buffer, sizeof buffer), -1);
    EXPECT_TRUE(would_block(socket_error()));
    ASSERT_TRUE(send_all(client.get(), "hello"));
    pollfd entry{server.get(), POLLIN, 0};
    ASSERT_EQ(poll_sockets(&entry, 1, 5000), 1);
    EXPECT_EQ(receive_waiting(server.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST_F(ConnectedPair, anAcceptedSocketBlocksUntilItsDataComesWhateverTheListenersMode) {
    auto late = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        return send_all(client.get(), "late");
    });
    char buffer[16];
    const long got = receive_some(server.get(), buffer, sizeof buffer);
    ASSERT_EQ(got, 4) << socket_error_text(socket_error());
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_TRUE(late.get());
}

TEST_F(ConnectedPair, aLargeSendArrivesWholeAndAClosedPeerEndsTheReading) {
    std::string large(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4099);
    auto sent = std::async(std::launch::async, [&] {
        const bool whole = send_all(client.get(), large);
        client.reset();
        return whole;
    });
    const std::string received = read_to_end(server.get(), 30s);
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(received.size(), large.size());
    EXPECT_TRUE(received == large);
}

TEST_F(ConnectedPair, sendingToAPeerThatIsGoneFailsWithoutEndingTheProgram) {
    server.reset();
    std::this_thread::sleep_for(100ms);
    // The first send may still be taken; the ones after the peer's reset are not. On POSIX
    // systems a signal would end the program here if the send raised SIGPIPE.
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !send_all(client.get(), std::string(64 * 1024, 'x'));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(failed);
}

TEST(SocketPort, connectingWhereNobodyListensIsRefused) {
    OwnedSocket listener = sole_listener(false);
    const int port = local_port_of(listener.get());
    listener.reset();
    OwnedSocket connection(open_socket(AF_INET, SOCK_STREAM));
    const sockaddr_in address = loopback_address(port);
    ASSERT_NE(::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(connection_refused(socket_error()));
}

}  // namespace
}  // namespace plumo::test
