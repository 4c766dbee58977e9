// The origin gate over the core's own sockets with an origin of the test's own, as on every
// platform: a request for the origin goes through, another is refused, a tunnel carries both
// ways, and closing the gate ends a connection that waits on a silent origin at once.
#include "loopback_socket.h"
#include "origin_gate.h"
#include "socket_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An origin on 127.0.0.1 that serves one connection at a time: it reads a request's head and
// answers with `answer`, or, when `silent`, holds the connection without a word.
class LoopbackOrigin {
public:
    explicit LoopbackOrigin(std::string answer, bool silent = false)
        : answer_(std::move(answer)), silent_(silent), listener_(listen_on_loopback(0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackOrigin() {
        done_ = true;
        thread_.join();
    }
    int port() const { return local_port_of(listener_.get()); }
    UrlOrigin origin() const { return UrlOrigin{"http", "127.0.0.1", port()}; }
    int requests() const { return requests_; }
    std::string last_head() {
        std::lock_guard lock(mutex_);
        return last_head_;
    }

private:
    void serve() {
        while (!done_) {
            pollfd entry{listener_.get(), POLLIN, 0};
            if (poll_sockets(&entry, 1, 50) <= 0) continue;
            OwnedSocket peer(accept_connection(listener_.get()));
            if (!peer.valid()) continue;
            std::string head;
            while (!done_ && head.find("\r\n\r\n") == std::string::npos) {
                pollfd reading{peer.get(), POLLIN, 0};
                if (poll_sockets(&reading, 1, 50) <= 0) continue;
                char buffer[4096];
                const long got = receive_some(peer.get(), buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            ++requests_;
            {
                std::lock_guard lock(mutex_);
                last_head_ = head;
            }
            if (silent_) {
                while (!done_) std::this_thread::sleep_for(20ms);
                return;
            }
            send_all(peer.get(), answer_);
        }
    }

    const std::string answer_;
    const bool silent_;
    OwnedSocket listener_;
    std::atomic<bool> done_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string last_head_;
    std::thread thread_;
};

// First in this file, so that no socket of the process came before: on Windows the gate's
// name lookup is the process's first Winsock call.
TEST(OriginGateLoopback, opensForAHostNameBeforeAnyOtherSocketOfTheProcess) {
    std::string error;
    auto gate = OriginGate::open(UrlOrigin{"http", "localhost", 8080}, &error);
    ASSERT_NE(gate, nullptr) << error;
    EXPECT_GT(gate->port(), 0);
}

constexpr const char* kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nKeep-Alive: timeout=5\r\n\r\nthe content";

TEST(OriginGateLoopback, aRequestForTheOriginGoesOnAndItsAnswerComesBackClosing) {
    LoopbackOrigin origin(kAnswer);
    std::string error;
    auto gate = OriginGate::open(origin.origin(), &error);
    ASSERT_NE(gate, nullptr) << error;
    OwnedSocket engine = connect_to_loopback(gate->port());
    ASSERT_TRUE(engine.valid());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(send_all(engine.get(), "GET http://" + authority + "/file?x=1 HTTP/1.1\r\nHost: " + authority +
                                           "\r\nCookie: a=b\r\nProxy-Connection: keep-alive\r\n\r\n"));
    const std::string answer = read_to_end(engine.get());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos) << answer;
    EXPECT_NE(answer.find("the content"), std::string::npos) << answer;
    const std::string head = origin.last_head();
    EXPECT_EQ(head.rfind("GET /file?x=1 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nCookie: a=b\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Proxy-Connection"), std::string::npos) << head;
    EXPECT_FALSE(gate->refused());
}

TEST(OriginGateLoopback, aRequestForAnotherOriginIsRefusedAndNeverReachesIt) {
    LoopbackOrigin origin(kAnswer);
    LoopbackOrigin stranger(kAnswer);
    std::string error;
    auto gate = OriginGate::open(origin.origin(), &error);
    ASSERT_NE(gate, nullptr) << error;
    const std::string elsewhere = "127.0.0.1:" + std::to_string(stranger.port());
    for (const std::string& request :
         {"GET http://" + elsewhere + "/ HTTP/1.1\r\nHost: " + elsewhere + "\r\n\r\n",
          "CONNECT " + elsewhere + " HTTP/1.1\r\n\r\n", std::string("\x16\x03\x01 not a request\r\n\r\n")}) {
        OwnedSocket engine = connect_to_loopback(gate->port());
        ASSERT_TRUE(send_all(engine.get(), request));
        const std::string answer = read_to_end(engine.get());
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << answer;
    }
    EXPECT_TRUE(gate->refused());
    EXPECT_EQ(stranger.requests(), 0);
}

TEST(OriginGateLoopback, closingTheGateEndsAConnectionWaitingOnASilentOriginAtOnce) {
    LoopbackOrigin origin("", true);
    std::string error;
    auto gate = OriginGate::open(origin.origin(), &error);
    ASSERT_NE(gate, nullptr) << error;
    OwnedSocket engine = connect_to_loopback(gate->port());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    ASSERT_TRUE(send_all(engine.get(), "GET http://" + authority + "/ HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    const auto reached = Clock::now() + 10s;
    while (origin.requests() == 0 && Clock::now() < reached) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(origin.requests(), 1);

    const auto start = Clock::now();
    gate.reset();
    // Far below the two minutes the gate waits for an answer.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(read_to_end(engine.get(), 5s), "");
}

}  // namespace
}  // namespace plumo::test
