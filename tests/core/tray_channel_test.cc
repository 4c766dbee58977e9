// The tray channel over real loopback sockets: who gets linked, who is turned away, and what
// arrives.
#include "random_secret.h"
#include "scripted_tray_server.h"
#include "tray_channel.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plumo::test {
namespace {

// A hand-driven peer that speaks the handshake byte by byte, right or wrong.
class RawPeer {
public:
    // The outcome is stored and not asserted, because a refused connection is what the loopback
    // test expects of one of its peers.
    explicit RawPeer(int port, const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &target.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~RawPeer() { ::close(fd_); }
    bool connected() const { return connected_; }

    // MSG_NOSIGNAL matters because the server may already have hung up; without it the write could
    // raise SIGPIPE and end the whole test program. The result is ignored for the same reason.
    void send(const std::string& data) { (void)!::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
    // Exactly `count` bytes, or what came before the other side closed.
    std::string read(std::size_t count) { return read_bytes(fd_, count); }
    // True once the other side has closed the connection (within 10 s); what it sent before
    // is passed over.
    bool closed_by_other_side() {
        // Fixed once before the loop, so a server that keeps sending cannot stretch the wait
        // beyond 10 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            // The remaining time is tested first because poll takes a negative timeout as waiting
            // without end. A timeout or a poll error counts as not closed.
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[128];
            // Zero is an orderly close and -1 covers a reset; both mean that the other side is
            // gone. A positive result is leftover data, and the loop goes on.
            if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// A listener that plays the main program's part without the key.
class RawServer {
public:
    // The port in the zeroed address stays 0, so the system picks a free one and getsockname reads
    // it back. Tests can then run side by side without agreeing on a number.
    RawServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RawServer() { ::close(fd_); }
    int port() const { return port_; }
    // Blocks until someone connects. The caller owns the returned descriptor and has to close it.
    int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Loops because TCP may deliver a message in pieces. Each recv asks for no more than is still
// wanted, so bytes after `count` stay in the socket: for 200 bytes the first call takes at most
// 128 and, if it got them all, the next at most 72. A shorter result means that the connection
// ended or failed.
std::string read_from(int fd, std::size_t count) {
    std::string data;
    while (data.size() < count) {
        char buffer[128];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

// Port 0 asks for any free port, which tests then read from port(). EXPECT is used because gtest's
// ASSERT macros cannot return from a function that has a result.
std::unique_ptr<TrayChannelServer> open_server(const std::string& key) {
    std::string error;
    auto server = TrayChannelServer::open(key, &error, 0);
    EXPECT_TRUE(server) << error;
    return server;
}

TEST(TrayChannel, linksThePeerWithTheKeyAndDeliversItsMessagesInOrder) {
    const std::string key = make_tray_key();
    auto server = open_server(key);
    // accept_peer blocks until a peer is linked, so it runs on its own thread while this one plays
    // the client.
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });

    std::string error;
    auto client = TrayChannelClient::connect(key, &error, server->port());
    ASSERT_TRUE(client) << error;
    // Waiting here ensures that accept_peer has returned before this thread calls receive on the
    // same server.
    ASSERT_TRUE(linked.get());
    // All four are sent before the first is read, with repeats among them, so queued messages must
    // be neither merged nor reordered.
    for (const char* message : {"show", "show", "quit", "show"}) ASSERT_TRUE(client->send(message).ok());
    for (const char* message : {"show", "show", "quit", "show"}) EXPECT_EQ(server->receive(), message);

    // The tray program going away ends the link.
    client.reset();
    // Asked twice below: the end of the link is a lasting state, and a later call must return at
    // once and not wait.
    EXPECT_EQ(server->receive(), std::nullopt);
    EXPECT_EQ(server->receive(), std::nullopt);
    EXPECT_EQ(server->rejected_peers(), 0);
}

TEST(TrayChannel, eachKeyIsFresh) {
    const std::string first = make_tray_key();
    // Pins the length of the key's text, while the next line shows that two calls do not give the
    // same key.
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, make_tray_key());
}

TEST(TrayChannel, peersWithoutTheKeyAreTurnedAwayAndTheRightOneIsStillLinked) {
    const std::string key = make_tray_key();
    auto server = open_server(key);
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });

    // A session of the real client, seen from outside, for the replay below.
    std::string recorded_answer;
    {
        RawPeer eavesdropped(server->port());
        const std::string server_nonce = eavesdropped.read(kTrayNonceBytes);
        const std::string client_nonce = make_random_bytes(kTrayNonceBytes);
        // The proof covers both nonces. This answer is thus right for the session it was computed
        // in and wrong for any session with another server nonce.
        recorded_answer = client_nonce +
                          tray_channel_proof(key, TrayChannelSide::client, server_nonce, client_nonce);
        // This one is never sent: the server would link it. The sessions below reuse it.
    }
    // The abandoned session above counts as a peer that never answered.
    struct Case {
        const char* name;
        // Takes the server's nonce because most of the answers have to be computed for the session
        // at hand.
        std::function<std::string(const std::string& server_nonce)> answer;
    };
    const Case cases[] = {
        {"a proof under another key",
         [&](const std::string& server_nonce) {
             // Well formed and for the right session; the key is the one thing wrong.
             const std::string nonce = make_random_bytes(kTrayNonceBytes);
             return nonce + tray_channel_proof(make_tray_key(), TrayChannelSide::client, server_nonce, nonce);
         }},
        {"random bytes", [](const std::string&) { return make_random_bytes(kTrayNonceBytes + kTrayProofBytes); }},
        {"messages instead of the handshake",
         [](const std::string&) {
             // Grows past the length of a full answer, so the server has enough bytes to judge and
             // does not sit waiting for more.
             std::string lines;
             while (lines.size() <= kTrayNonceBytes + kTrayProofBytes) lines += "show\n";
             return lines;
         }},
        {"the server's own answer reflected back",
         [&](const std::string& server_nonce) {
             // Key and nonces are right, but the proof is made for the server's side. It must
             // fail, or a peer could pass by handing the server its own kind of proof.
             const std::string nonce = make_random_bytes(kTrayNonceBytes);
             return nonce + tray_channel_proof(key, TrayChannelSide::server, server_nonce, nonce);
         }},
        {"an answer recorded in another session", [&](const std::string&) { return recorded_answer; }},
        {"the server's nonce echoed as the client's",
         [&](const std::string& server_nonce) {
             // Uses one nonce for both sides, so the side named in the proof is all that separates
             // it from a proper client's answer.
             return server_nonce + tray_channel_proof(key, TrayChannelSide::server, server_nonce, server_nonce);
         }},
    };
    for (const auto& [name, answer] : cases) {
        RawPeer intruder(server->port());
        ASSERT_TRUE(intruder.connected()) << name;
        // Getting a full nonce shows that the server is still serving newcomers after the
        // intruders before this one.
        const std::string server_nonce = intruder.read(kTrayNonceBytes);
        ASSERT_EQ(server_nonce.size(), kTrayNonceBytes) << name;
        // It tries to slip a message in right behind its answer.
        intruder.send(answer(server_nonce) + "quit\n");
        EXPECT_TRUE(intruder.closed_by_other_side()) << name << " was not disconnected";
    }

    std::string error;
    // Served by the same accept_peer call that was started before the intruders came: a refusal
    // does not end the wait.
    auto client = TrayChannelClient::connect(key, &error, server->port());
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(linked.get());
    // Six intruders and the abandoned session make 7.
    EXPECT_EQ(server->rejected_peers(), static_cast<int>(std::size(cases)) + 1);
    ASSERT_TRUE(client->send("show").ok());
    // No intruder's "quit" got through: the first message is the real client's.
    EXPECT_EQ(server->receive(), "show");
}

// Silent connections made while the port opens, as a stranger on the machine could: the tray
// program's handshake runs beside theirs and does not wait for their deadlines.
TEST(TrayChannel, silentConnectionsHoldUpNobodyAndTheRightPeerLinksBesideThem) {
    for (const int strangers : {1, 8}) {
        SCOPED_TRACE(std::to_string(strangers) + " silent connections");
        const std::string key = make_tray_key();
        auto server = open_server(key);
        // Held through pointers because a RawPeer closes its descriptor when destroyed; copies
        // made while the vector grows would close connections still in use.
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < strangers; ++i) {
            // Connected before accept_peer starts, so these wait in the listening socket's queue
            // ahead of the real client.
            silent.push_back(std::make_unique<RawPeer>(server->port()));
            ASSERT_TRUE(silent.back()->connected());
        }
        auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });

        std::string error;
        auto client = TrayChannelClient::connect(key, &error, server->port());
        ASSERT_TRUE(client) << error;
        ASSERT_TRUE(linked.get());
        // Linked before any stranger's handshake ran out: none has been turned away yet.
        EXPECT_EQ(server->rejected_peers(), 0);
        // Once linked, nobody else is served.
        for (auto& peer : silent) EXPECT_TRUE(peer->closed_by_other_side());
        // Sent after the strangers were cut off, to show that closing them left the link itself
        // intact.
        ASSERT_TRUE(client->send("show").ok());
        EXPECT_EQ(server->receive(), "show");
    }
}

// Covers the two ways to stall: saying nothing at all, and sending the first part of the answer
// without the rest.
TEST(TrayChannel, aPeerThatStallsInTheHandshakeIsDroppedAtItsOwnDeadline) {
    const std::string key = make_tray_key();
    auto server = open_server(key);
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    RawPeer silent(server->port());
    RawPeer halfway(server->port());
    ASSERT_EQ(halfway.read(kTrayNonceBytes).size(), kTrayNonceBytes);
    // Just the nonce, with no proof behind it. Partial progress must not spare the peer its
    // deadline.
    halfway.send(make_random_bytes(kTrayNonceBytes));
    // Both are closed once their time is up (the wait here is longer than theirs).
    EXPECT_TRUE(silent.closed_by_other_side());
    EXPECT_TRUE(halfway.closed_by_other_side());
    EXPECT_EQ(server->rejected_peers(), 2);

    std::string error;
    // Connects after both refusals, so the one accept_peer call has to outlast them.
    auto client = TrayChannelClient::connect(key, &error, server->port());
    ASSERT_TRUE(client) << error;
    EXPECT_TRUE(linked.get());
}

TEST(TrayChannel, whenTooManyHandshakesAreUnderWayTheOldestMakesRoom) {
    const std::string key = make_tray_key();
    auto server = open_server(key);
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    std::vector<std::unique_ptr<RawPeer>> silent;
    // One more than the limit, so the last connection pushes out exactly one.
    for (std::size_t i = 0; i < kTrayPendingPeerLimit + 1; ++i) {
        silent.push_back(std::make_unique<RawPeer>(server->port()));
        // Each in turn, so the first is the oldest.
        ASSERT_EQ(silent.back()->read(kTrayNonceBytes).size(), kTrayNonceBytes) << i;
    }
    EXPECT_TRUE(silent.front()->closed_by_other_side());
    EXPECT_EQ(server->rejected_peers(), 1);

    // The newcomer is served at once, crowd or not.
    std::string error;
    // The places are full again, so the client's own arrival costs the next oldest its place. That
    // is the second rejection counted below.
    auto client = TrayChannelClient::connect(key, &error, server->port());
    ASSERT_TRUE(client) << error;
    EXPECT_TRUE(linked.get());
    EXPECT_EQ(server->rejected_peers(), 2);
}

TEST(TrayChannel, theClientTriesAgainAfterADroppedConnectionButNotAfterAFinalAnswer) {
    using Act = ScriptedTrayServer::Act;
    const std::string key = make_tray_key();
    struct Case {
        const char* name;
        // What the server does with successive connections. In the "dropped every time" case a
        // single entry has to cover all attempts.
        std::vector<Act> script;
        bool links;
        int connections;
    };
    // In the last case the second entry would link the client if it came back. One connection and
    // no link therefore prove that a failed proof is not retried.
    const Case cases[] = {
        {"dropped twice, then served", {Act::drop, Act::drop, Act::serve}, true, 3},
        {"dropped every time", {Act::drop}, false, kTrayConnectAttempts},
        {"a server that cannot prove the key", {Act::serve_with_wrong_proof, Act::serve}, false, 1},
    };
    for (const auto& [name, script, links, connections] : cases) {
        SCOPED_TRACE(name);
        ScriptedTrayServer server(key, script);
        std::vector<std::string> retried;
        std::string error;
        // The 10 ms pause keeps the test short. The callback gets the reason before each new
        // attempt, not after the last failure.
        auto client = TrayChannelClient::connect_with_retries(
            key, &error, server.port(), kTrayConnectAttempts, std::chrono::milliseconds(10),
            [&](const std::string& reason) { retried.push_back(reason); });
        EXPECT_EQ(static_cast<bool>(client), links) << error;
        EXPECT_EQ(server.connections(), connections);
        // Retries are one fewer than connections: three connections give two reasons, and a final
        // first answer gives none.
        EXPECT_EQ(retried.size(), static_cast<std::size_t>(connections - 1));
    }

    // Nobody listening is final too.
    int port = 0;
    {
        // Opened just to obtain a port number, then closed at the end of the block, so nobody is
        // listening there when the client tries.
        RawServer closed_again;
        port = closed_again.port();
    }
    int tries = 0;
    std::string error;
    EXPECT_FALSE(TrayChannelClient::connect_with_retries(key, &error, port, kTrayConnectAttempts,
                                                         std::chrono::milliseconds(10),
                                                         [&](const std::string&) { ++tries; }));
    // The callback was not called once, so the refused connection ended the attempts straight
    // away.
    EXPECT_EQ(tries, 0);
    EXPECT_EQ(error, "no Plumo listens on 127.0.0.1:" + std::to_string(port));
}

TEST(TrayChannel, aClientWithAnotherKeyIsRefused) {
    auto server = open_server(make_tray_key());
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    std::string error;
    EXPECT_FALSE(TrayChannelClient::connect(make_tray_key(), &error, server->port()));
    // The text has to tell this apart from the case in which nobody listens and the one in which
    // the server cannot prove the key.
    EXPECT_EQ(error, "the program on 127.0.0.1:" + std::to_string(server->port()) + " turned the key down");
    // A refused peer leaves accept_peer waiting for the next one, so without this stop
    // linked.get() would never return.
    server->stop();
    EXPECT_FALSE(linked.get());
    EXPECT_EQ(server->rejected_peers(), 1);
}

TEST(TrayChannel, theClientRefusesAServerThatCannotProveTheKey) {
    const std::string key = make_tray_key();
    struct Case {
        const char* name;
        // Receives the client's whole answer, the nonce followed by the proof, so a case can build
        // its reply from what the client sent.
        std::function<std::string(const std::string& server_nonce, const std::string& client_answer)> proof;
    };
    const Case cases[] = {
        {"a random proof", [](const std::string&, const std::string&) { return make_random_bytes(kTrayProofBytes); }},
        // Without the key a fake server can only hand the client's own proof back.
        {"the client's proof reflected",
         [](const std::string&, const std::string& answer) { return answer.substr(kTrayNonceBytes); }},
    };
    for (const auto& [name, proof] : cases) {
        RawServer fake;
        // Plays the server's steps in order on another thread, because connect blocks until the
        // handshake is decided: send a nonce, read the answer, send a proof.
        auto fake_side = std::async(std::launch::async, [&] {
            const int peer = fake.accept();
            const std::string server_nonce = make_random_bytes(kTrayNonceBytes);
            (void)!::send(peer, server_nonce.data(), server_nonce.size(), MSG_NOSIGNAL);
            // Reads the complete answer before replying, since the second case needs the proof at
            // its end.
            const std::string answer = read_from(peer, kTrayNonceBytes + kTrayProofBytes);
            const std::string reply = proof(server_nonce, answer);
            (void)!::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(peer);
        });
        std::string error;
        EXPECT_FALSE(TrayChannelClient::connect(key, &error, fake.port())) << name;
        EXPECT_EQ(error, "the program on 127.0.0.1:" + std::to_string(fake.port()) + " does not hold the key")
            << name;
        // Waits until the fake server's thread is done before the next case begins, and passes on
        // any exception it threw.
        fake_side.get();
    }
}

TEST(TrayChannel, aClientWithNoMainProgramListeningEndsAtOnce) {
    int port = 0;
    {
        RawServer closed_again;
        // The number outlives the listener, which closes at the end of this block and leaves the
        // port without anyone on it.
        port = closed_again.port();
    }
    std::string error;
    EXPECT_FALSE(TrayChannelClient::connect(make_tray_key(), &error, port));
    EXPECT_EQ(error, "no Plumo listens on 127.0.0.1:" + std::to_string(port));
}

TEST(TrayChannel, aTakenPortIsReportedAndFreedWhenThePeerIsLinked) {
    const std::string key = make_tray_key();
    std::string error;
    // Leaves out the port, so the fixed default is used; a taken port can be tested only with a
    // number both servers share. The test needs that port to be free on the machine.
    auto first = TrayChannelServer::open(key, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->port(), kTrayChannelPort);
    EXPECT_FALSE(TrayChannelServer::open(make_tray_key(), &error));
    // The number is written out here, so a change of kTrayChannelPort has to be made in this text
    // too.
    EXPECT_EQ(error, "127.0.0.1:6802 is already in use by another program (another Plumo?)");

    auto linked = std::async(std::launch::async, [&] { return first->accept_peer(); });
    // Also without a port, so client and server have to agree on the default.
    auto client = TrayChannelClient::connect(key, &error);
    ASSERT_TRUE(client) << error;
    ASSERT_TRUE(linked.get());
    // The linked server no longer listens, so the next tray program's link can.
    EXPECT_TRUE(TrayChannelServer::open(make_tray_key(), &error)) << error;
}

TEST(TrayChannel, listensOnTheLoopbackAddressOnly) {
    auto server = open_server(make_tray_key());
    // Comes first to show that the server can be reached at all; otherwise the refusal below would
    // prove nothing. No accept_peer is needed, as the system completes connections to a listening
    // socket by itself.
    EXPECT_TRUE(RawPeer(server->port(), "127.0.0.1").connected());
    // Another loopback address reaches every socket bound to all addresses, but not this one.
    EXPECT_FALSE(RawPeer(server->port(), "127.0.0.2").connected());
}

TEST(TrayChannel, stopEndsAWaitingAcceptOrReceive) {
    const std::string key = make_tray_key();
    {
        auto server = open_server(key);
        auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
        // May run before or after the other thread has begun to wait. Either way accept_peer has
        // to return false, so a stop that comes early must not be forgotten.
        server->stop();
        EXPECT_FALSE(linked.get());
    }
    {
        auto server = open_server(key);
        bool asked = false;
        // The callback returns true on its first call, which asks accept_peer to give up, and
        // false on later ones. A server that ignored the first answer would go on waiting.
        EXPECT_FALSE(server->accept_peer([&] { return std::exchange(asked, true) == false; }));
        EXPECT_TRUE(asked);
    }
    auto server = open_server(key);
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    std::string error;
    auto client = TrayChannelClient::connect(key, &error, server->port());
    // The && keeps linked.get() from being called here when the client failed to connect.
    ASSERT_TRUE(client && linked.get()) << error;
    auto received = std::async(std::launch::async, [&] { return server->receive(); });
    // Like the stop above, this must end receive whether or not it is already waiting.
    server->stop();
    EXPECT_EQ(received.get(), std::nullopt);
}

TEST(TrayChannel, aLineLongerThanAnyMessageEndsTheLink) {
    const std::string key = make_tray_key();
    auto server = open_server(key);
    auto linked = std::async(std::launch::async, [&] { return server->accept_peer(); });
    RawPeer peer(server->port());
    const std::string server_nonce = peer.read(kTrayNonceBytes);
    const std::string client_nonce = make_random_bytes(kTrayNonceBytes);
    // Carries out a correct handshake by hand, because the overlong line below has to be written
    // to the socket directly and not through the client's send.
    peer.send(client_nonce + tray_channel_proof(key, TrayChannelSide::client, server_nonce, client_nonce));
    // The server answers with a proof over the same two nonces but for its own side, so the client
    // learns that the server holds the key too.
    EXPECT_EQ(peer.read(kTrayProofBytes),
              tray_channel_proof(key, TrayChannelSide::server, server_nonce, client_nonce));
    ASSERT_TRUE(linked.get());
    // One character over the limit, between two valid messages and in a single write. The first
    // still arrives; the last must not, even though it may already have been received.
    peer.send("show\n" + std::string(kTrayMessageLimit + 1, 's') + "\nshow\n");
    EXPECT_EQ(server->receive(), "show");
    EXPECT_EQ(server->receive(), std::nullopt);
    EXPECT_TRUE(peer.closed_by_other_side());
}

TEST(TrayChannel, theKeyLeavesTheEnvironmentWhenTaken) {
    // Requires that the variable is not set when the test program starts.
    EXPECT_EQ(take_tray_key_from_environment(), std::nullopt);
    const std::string key = make_tray_key();
    ASSERT_EQ(setenv(kTrayKeyEnvironment, key.c_str(), 1), 0);
    // Taking the key returns it unchanged and removes it in the same step.
    EXPECT_EQ(take_tray_key_from_environment(), key);
    // Once it is gone from the environment, programs started later do not inherit the key.
    EXPECT_EQ(std::getenv(kTrayKeyEnvironment), nullptr);
    EXPECT_EQ(take_tray_key_from_environment(), std::nullopt);
}

}  // namespace
}  // namespace plumo::test
