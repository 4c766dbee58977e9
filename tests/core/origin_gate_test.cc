// The proxy that holds a download's requests to one origin: what it lets through, as what,
// and what it refuses. A raw client stands for the engine; the project's HTTP test server is
// the origin, a second one on the same host and one on 127.0.0.2 are strangers.
#include "origin_gate.h"
#include "http_test_server.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection to the gate, closed with the object.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
    // Everything until the gate closes the connection, or until `limit` runs out.
    std::string read_to_end(std::chrono::milliseconds limit = 10s) {
        std::string all;
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(got));
        }
        closed_in_time_ = false;
        return all;
    }
    // Reads until `text` has come (without waiting for the end).
    std::string read_until(const std::string& text, std::chrono::milliseconds limit = 10s) {
        std::string all;
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline && all.find(text) == std::string::npos) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            all.append(buffer, static_cast<std::size_t>(got));
        }
        return all;
    }
    bool closed_in_time() const { return closed_in_time_; }

private:
    int fd_;
    bool connected_ = false;
    bool closed_in_time_ = true;
};

UrlOrigin origin_of_server(const HttpTestServer& server, const char* scheme) {
    return UrlOrigin{scheme, server.host(), server.port()};
}

class OriginGateTest : public ::testing::Test {
protected:
    OriginGateTest() { write_file(root / "file.txt", "the origin's file\n"); }
    TempDir root;
    HttpTestServer origin{root.path()};
    HttpTestServer same_host{root.path()};
    HttpTestServer other_host{root.path(), {}, "127.0.0.2"};
};

TEST_F(OriginGateTest, passesARequestForItsOriginOnAsOneRequestOfItsOwn) {
    std::string error;
    auto gate = OriginGate::open(origin_of_server(origin, "http"), &error);
    ASSERT_NE(gate, nullptr) << error;
    EXPECT_EQ(gate->proxy_address(), "http://127.0.0.1:" + std::to_string(gate->port()));

    Client engine(gate->port());
    ASSERT_TRUE(engine.connected());
    const std::string target = origin.url("file.txt");
    // A second request on the same connection is not for the origin to see: it would be
    // checked by no one.
    engine.send("GET " + target + " HTTP/1.1\r\nHost: " + origin.authority() +
                "\r\nAuthorization: Basic YTpi\r\nProxy-Authorization: Basic cDpx\r\nProxy-Connection: Keep-Alive\r\n"
                "Connection: Keep-Alive\r\n\r\n"
                "GET " + other_host.url("file.txt") + " HTTP/1.1\r\nHost: " + other_host.authority() + "\r\n\r\n");
    const std::string answer = engine.read_to_end();
    EXPECT_TRUE(engine.closed_in_time());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("keep-alive"), std::string::npos) << answer;
    EXPECT_NE(answer.find("the origin's file\n"), std::string::npos) << answer;
    EXPECT_FALSE(gate->refused());

    const Json seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(seen[0]["path"], "/file.txt");
    EXPECT_EQ(seen[0]["headers"].value("Authorization", ""), "Basic YTpi");
    EXPECT_EQ(seen[0]["headers"].value("Connection", ""), "close");
    EXPECT_FALSE(seen[0]["headers"].contains("Proxy-Authorization"));
    EXPECT_FALSE(seen[0]["headers"].contains("Proxy-Connection"));
    EXPECT_TRUE(other_host.requests().empty());
}

TEST_F(OriginGateTest, refusesEveryRequestForAnotherOriginOrOfAnotherShape) {
    const std::string port = std::to_string(origin.port());
    const struct {
        const char* scheme;      // of the gate's origin
        std::string request;     // its first line
    } cases[] = {
        {"http", "GET " + same_host.url("file.txt") + " HTTP/1.1"},                 // another port
        {"http", "GET http://127.0.0.2:" + port + "/file.txt HTTP/1.1"},            // another host
        {"http", "GET " + other_host.url("file.txt") + " HTTP/1.1"},
        {"http", "GET http://127.0.0.1:" + port + "@127.0.0.2:" + port + "/file.txt HTTP/1.1"},
        {"http", "GET https://127.0.0.1:" + port + "/file.txt HTTP/1.1"},           // another scheme
        {"http", "CONNECT 127.0.0.1:" + port + " HTTP/1.1"},                        // a tunnel to http
        {"http", "GET /file.txt HTTP/1.1"},                                         // not a proxy request
        {"http", "POST " + origin.url("file.txt") + " HTTP/1.1"},
        {"http", "GET " + origin.url("file.txt") + " SPDY/3"},
        {"http", "nonsense"},
        {"https", "GET " + origin.url("file.txt") + " HTTP/1.1"},                   // https to http
        {"https", "CONNECT 127.0.0.1:" + std::to_string(same_host.port()) + " HTTP/1.1"},
        {"https", "CONNECT " + other_host.authority() + " HTTP/1.1"},
        {"https", "CONNECT 127.0.0.2:" + port + " HTTP/1.1"},
        {"https", "CONNECT 127.0.0.1 HTTP/1.1"},
        {"https", "CONNECT [::1]:" + port + " HTTP/1.1"},
    };
    for (const auto& [scheme, request] : cases) {
        auto gate = OriginGate::open(origin_of_server(origin, scheme));
        ASSERT_NE(gate, nullptr);
        Client engine(gate->port());
        engine.send(request + "\r\nHost: x\r\nAuthorization: Basic YTpi\r\nCookie: a=1\r\n\r\n");
        const std::string answer = engine.read_to_end();
        EXPECT_TRUE(engine.closed_in_time()) << request;
        EXPECT_EQ(answer.rfind("HTTP/1.1 403 ", 0), 0u) << request << ": " << answer;
        EXPECT_TRUE(gate->refused()) << request;
        EXPECT_FALSE(gate->refused_target().empty()) << request;
    }
    for (const HttpTestServer* server : {&origin, &same_host, &other_host}) {
        EXPECT_TRUE(server->requests().empty()) << server->authority() << ": " << server->requests().dump();
    }
}

TEST_F(OriginGateTest, tunnelsAConnectToItsHttpsOriginAsItIs) {
    // The test server speaks plain HTTP; the tunnel passes any bytes, as it does TLS.
    auto gate = OriginGate::open(origin_of_server(origin, "https"));
    ASSERT_NE(gate, nullptr);
    Client engine(gate->port());
    engine.send("CONNECT " + origin.authority() + " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n\r\n");
    EXPECT_NE(engine.read_until("\r\n\r\n").find("HTTP/1.1 200 "), std::string::npos);
    engine.send("GET /file.txt HTTP/1.1\r\nHost: " + origin.authority() + "\r\nConnection: close\r\n\r\n");
    const std::string answer = engine.read_to_end();
    EXPECT_NE(answer.find("the origin's file\n"), std::string::npos) << answer;
    EXPECT_FALSE(gate->refused());
    EXPECT_EQ(origin.requests().size(), 1u);
}

TEST_F(OriginGateTest, closingTheGateEndsItsConnectionsAtOnce) {
    auto gate = OriginGate::open(origin_of_server(origin, "https"));
    ASSERT_NE(gate, nullptr);
    const int port = gate->port();
    Client silent(port);            // sends half a request and waits
    silent.send("GET " + origin.url("file.txt"));
    Client tunnel(port);            // holds an open tunnel
    tunnel.send("CONNECT " + origin.authority() + " HTTP/1.1\r\n\r\n");
    EXPECT_NE(tunnel.read_until("\r\n\r\n").find(" 200 "), std::string::npos);

    const Clock::time_point before = Clock::now();
    gate.reset();
    EXPECT_LT(Clock::now() - before, 2s);
    silent.read_to_end(2s);
    EXPECT_TRUE(silent.closed_in_time());
    tunnel.read_to_end(2s);
    EXPECT_TRUE(tunnel.closed_in_time());
    // Its port is free again only once the gate has gone: nobody held it meanwhile.
    Client late(port);
    EXPECT_FALSE(late.connected());
}

}  // namespace
}  // namespace plumo::test
