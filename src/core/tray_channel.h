// The tray channel between the main program and the tray program: TCP on 127.0.0.1, the
// main program listening, the tray program connecting once and reporting each menu choice as
// one short text ("show", "quit").
//
// Each tray program start gets a key of its own (make_tray_key), handed to the child in its
// environment and never on its command line. Before any message both sides prove that they
// hold it:
//   server -> client   server nonce
//   client -> server   client nonce, proof(client, server nonce, client nonce)
//   server -> client   proof(server, server nonce, client nonce)
// A proof is HMAC-SHA256 under the key over a label naming the side that answers and both
// nonces, so an answer can be neither replayed into another session nor reflected back to the
// side that asked. A peer whose proof is wrong is disconnected at once. After the handshake
// each message is one line of text ended by "\n".
#pragma once

#include "socket_handle.h"
#include "status.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

class SocketWaker;

constexpr int kTrayChannelPort = 6802;
// The environment entry that carries the key to the tray program; it removes it at once.
constexpr const char* kTrayKeyEnvironment = "PLUMO_TRAY_KEY";

constexpr std::size_t kTrayNonceBytes = 32;
constexpr std::size_t kTrayProofBytes = 32;
constexpr std::size_t kTrayMessageLimit = 64;
// How long either side waits for the other during the handshake. On the server each
// connection has a deadline of its own, so a peer that stays silent holds up nobody else.
constexpr std::chrono::milliseconds kTrayHandshakeLimit{5000};
// Handshakes the server runs at once. When one more connection arrives the oldest is dropped:
// the tray program answers within moments of connecting, so the oldest is the likeliest to be
// a stranger, and a newcomer is never kept waiting.
constexpr std::size_t kTrayPendingPeerLimit = 32;
// How often the tray program connects before it gives up, and the pause between two tries.
constexpr int kTrayConnectAttempts = 5;
constexpr std::chrono::milliseconds kTrayConnectPause{500};

enum class TrayChannelSide { client, server };

// A fresh key of 32 random bytes, as hex text.
std::string make_tray_key();

// The tray program's start: takes the key out of the environment. The entry is wiped in
// place (so it is gone from /proc/<pid>/environ too) and removed. Nothing when none was
// handed over.
std::optional<std::string> take_tray_key_from_environment();

// The proof that `side` holds `key` in the session of these two nonces.
std::string tray_channel_proof(std::string_view key, TrayChannelSide side,
                               std::string_view server_nonce, std::string_view client_nonce);

// The main program's end. One server serves one tray program: it links the first peer that
// proves it holds the key, and then only listens to that peer. Until then it runs the
// handshakes of every connection at once, each against its own deadline.
class TrayChannelServer {
public:
    // Listens on 127.0.0.1:port. Fails (with the reason) when the port is taken.
    static std::unique_ptr<TrayChannelServer> open(std::string key, std::string* error,
                                                   int port = kTrayChannelPort);
    ~TrayChannelServer();
    TrayChannelServer(const TrayChannelServer&) = delete;
    TrayChannelServer& operator=(const TrayChannelServer&) = delete;

    // Blocks until a peer has proved it holds the key. A peer that fails, closes, or does not
    // answer within kTrayHandshakeLimit is disconnected, and the wait goes on for the others.
    // `keep_waiting` is asked a few times a second. False when stopped or when `keep_waiting`
    // said no. Once a peer is linked the listening socket and every other connection are closed.
    bool accept_peer(const std::function<bool()>& keep_waiting = {});

    // The next message of the linked peer; nothing once the peer has closed the connection,
    // sent a line that is too long, or stop() was called.
    std::optional<std::string> receive();

    // Makes a blocked accept_peer() or receive() return at once. Safe from any thread.
    void stop();

    int port() const { return port_; }
    // Peers turned away since the server opened.
    int rejected_peers() const { return rejected_peers_; }

private:
    TrayChannelServer(std::string key, SocketHandle listen_socket, std::unique_ptr<SocketWaker> waker, int port);
    void turn_away(std::string_view reason);

    const std::string key_;
    SocketHandle listen_socket_;
    const std::unique_ptr<SocketWaker> waker_;
    const int port_;
    SocketHandle peer_socket_ = kNoSocket;
    std::string pending_;
    std::atomic<int> rejected_peers_{0};
};

// The tray program's end.
class TrayChannelClient {
public:
    // Connects to 127.0.0.1:port and runs the handshake. Fails (with the reason) when no main
    // program listens or either proof does not hold.
    static std::unique_ptr<TrayChannelClient> connect(std::string_view key, std::string* error,
                                                      int port = kTrayChannelPort);
    // connect(), tried again after `pause` when the try failed in a way that another try may
    // mend (the handshake timed out or the main program dropped the connection), at most
    // `attempts` times. A refused connection or a server that cannot prove the key is final.
    // `on_retry` hears the reason of each failed try that is tried again.
    static std::unique_ptr<TrayChannelClient> connect_with_retries(
        std::string_view key, std::string* error, int port = kTrayChannelPort,
        int attempts = kTrayConnectAttempts, std::chrono::milliseconds pause = kTrayConnectPause,
        const std::function<void(const std::string&)>& on_retry = {});
    ~TrayChannelClient();
    TrayChannelClient(const TrayChannelClient&) = delete;
    TrayChannelClient& operator=(const TrayChannelClient&) = delete;

    Status send(std::string_view message);
    // Readable when the main program has closed the connection.
    SocketHandle fd() const { return socket_; }

private:
    explicit TrayChannelClient(SocketHandle socket) : socket_(socket) {}
    // One try; `final` tells whether another try could go otherwise.
    static std::unique_ptr<TrayChannelClient> attempt(std::string_view key, int port, std::string& error,
                                                      bool& final);
    const SocketHandle socket_;
};

}  // namespace plumo
