#include "tray_channel.h"

#include "log.h"
#include "random_secret.h"
#include "socket_port.h"
#include "socket_send.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plumo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kClientLabel = "plumo tray channel, client proof";
constexpr std::string_view kServerLabel = "plumo tray channel, server proof";
// How often a waiting accept asks whether to go on.
constexpr int kAcceptCheckMs = 250;
constexpr int kListenBacklog = 16;

// Waits for `socket` to become readable; false when the deadline passed first or `wake`
// (when given) became readable.
bool wait_readable(SocketHandle socket, SocketHandle wake, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entries[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = poll_sockets(entries, wake != kNoSocket ? 2 : 1, static_cast<int>(left.count()) + 1);
        if (ready < 0) {
            if (interrupted(socket_error())) continue;
            return false;
        }
        if (wake != kNoSocket && entries[1].revents) return false;
        if (entries[0].revents) return true;
    }
}

// Exactly `count` bytes before the deadline, or nothing.
std::optional<std::string> read_exact(SocketHandle socket, std::size_t count, SocketHandle wake,
                                      Clock::time_point deadline) {
    std::string data;
    while (data.size() < count) {
        if (!wait_readable(socket, wake, deadline)) return std::nullopt;
        char buffer[128];
        const long got = receive_some(socket, buffer, std::min(sizeof buffer, count - data.size()));
        if (got < 0 && interrupted(socket_error())) continue;
        if (got <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

bool same_bytes(std::string_view first, std::string_view second) {
    return first.size() == second.size() && CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0;
}

// One connection whose handshake is under way. It owns its socket until the peer is linked.
class Handshake {
public:
    enum class Progress { waiting, proved, failed };

    Handshake(SocketHandle socket, std::string server_nonce)
        : socket_(socket), server_nonce_(std::move(server_nonce)), deadline_(Clock::now() + kTrayHandshakeLimit) {}
    ~Handshake() { close_socket(socket_); }
    Handshake(const Handshake&) = delete;
    Handshake& operator=(const Handshake&) = delete;

    SocketHandle socket() const { return socket_; }
    Clock::time_point deadline() const { return deadline_; }
    SocketHandle release() { return std::exchange(socket_, kNoSocket); }

    // Takes what the peer has sent so far, without waiting. Once its nonce and proof are
    // complete and the proof holds, the peer gets the server's proof.
    Progress read_answer(std::string_view key, std::string& reason) {
        constexpr std::size_t kAnswerBytes = kTrayNonceBytes + kTrayProofBytes;
        char buffer[kAnswerBytes];
        // Never more than the answer: what follows it is the linked peer's first message.
        const long got = receive_waiting(socket_, buffer, kAnswerBytes - answer_.size());
        if (got < 0) {
            const int error = socket_error();
            if (would_block(error) || interrupted(error)) return Progress::waiting;
            reason = "whose connection broke during the handshake";
            return Progress::failed;
        }
        if (got == 0) {
            reason = "that closed during the handshake";
            return Progress::failed;
        }
        answer_.append(buffer, static_cast<std::size_t>(got));
        if (answer_.size() < kAnswerBytes) return Progress::waiting;
        const std::string client_nonce = answer_.substr(0, kTrayNonceBytes);
        const std::string_view proof = std::string_view(answer_).substr(kTrayNonceBytes);
        if (!same_bytes(proof, tray_channel_proof(key, TrayChannelSide::client, server_nonce_, client_nonce))) {
            reason = "that did not prove it holds the key";
            return Progress::failed;
        }
        if (!send_all(socket_, tray_channel_proof(key, TrayChannelSide::server, server_nonce_, client_nonce))) {
            reason = "whose connection broke during the handshake";
            return Progress::failed;
        }
        return Progress::proved;
    }

private:
    SocketHandle socket_;
    const std::string server_nonce_;
    std::string answer_;  // the peer's nonce and proof, as far as they came
    const Clock::time_point deadline_;
};

// Takes the connections waiting on the (non-blocking) listening socket and opens each one's
// handshake with a fresh nonce. When too many are under way the oldest makes room. At most
// one crowd per round, so that answers already there are read before more come in.
void take_new_connections(SocketHandle listener, std::list<Handshake>& handshakes,
                          const std::function<void(std::string_view)>& turn_away) {
    for (std::size_t taken = 0; taken < kTrayPendingPeerLimit; ++taken) {
        const SocketHandle peer = accept_connection(listener);
        // None left (or none to be had now; the next round tries again).
        if (peer == kNoSocket) return;
        std::string server_nonce;
        try {
            server_nonce = make_random_bytes(kTrayNonceBytes);
        } catch (const std::exception&) {
            close_socket(peer);
            continue;
        }
        // 32 bytes on a new connection: the send buffer always takes them at once.
        // Each peer is counted before it is closed, so a peer that sees its end sees the count.
        if (!send_all(peer, server_nonce)) {
            turn_away("whose connection broke during the handshake");
            close_socket(peer);
            continue;
        }
        if (handshakes.size() >= kTrayPendingPeerLimit) {
            turn_away("that had not answered when newer ones came");
            handshakes.pop_front();
        }
        handshakes.emplace_back(peer, std::move(server_nonce));
    }
}

}  // namespace

std::string make_tray_key() { return make_random_secret(32); }

std::optional<std::string> take_tray_key_from_environment() {
    char* value = std::getenv(kTrayKeyEnvironment);
    if (!value) return std::nullopt;
    std::string key(value);
    // getenv hands out the environment's own storage: clearing it there also clears the
    // copy the kernel shows in /proc.
    OPENSSL_cleanse(value, std::strlen(value));
#ifdef _WIN32
    // The C runtime keeps a copy of its own beside the process's environment block.
    _putenv_s(kTrayKeyEnvironment, "");
    SetEnvironmentVariableA(kTrayKeyEnvironment, nullptr);
#else
    ::unsetenv(kTrayKeyEnvironment);
#endif
    if (key.empty()) return std::nullopt;
    return key;
}

std::string tray_channel_proof(std::string_view key, TrayChannelSide side,
                               std::string_view server_nonce, std::string_view client_nonce) {
    std::string data(side == TrayChannelSide::client ? kClientLabel : kServerLabel);
    data.append(server_nonce);
    data.append(client_nonce);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// --- server ---

std::unique_ptr<TrayChannelServer> TrayChannelServer::open(std::string key, std::string* error, int port) {
    auto fail = [&](const std::string& message) -> std::unique_ptr<TrayChannelServer> {
        if (error) *error = message;
        return nullptr;
    };
    const std::string where = "127.0.0.1:" + std::to_string(port);
    struct Listener {
        SocketHandle socket;
        ~Listener() { close_socket(socket); }
    } listener{open_socket(AF_INET, SOCK_STREAM)};
    if (listener.socket == kNoSocket) {
        return fail(std::string("cannot open a socket: ") + socket_error_text(socket_error()));
    }
    // Lets a new tray link listen again while the last one's connection is in TIME_WAIT, and
    // never lets a second socket listen on the port.
    keep_port_alone(listener.socket, true);
    sockaddr_in address = loopback_address(port);
    if (::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int bind_error = socket_error();
        if (address_in_use(bind_error)) {
            return fail(where + " is already in use by another program (another Plumo?)");
        }
        return fail("cannot listen on " + where + ": " + socket_error_text(bind_error));
    }
    // Accepting never blocks: the accept loop serves many handshakes at once.
    if (::listen(listener.socket, kListenBacklog) != 0 || !set_nonblocking(listener.socket, true)) {
        return fail("cannot listen on " + where + ": " + socket_error_text(socket_error()));
    }
    socklen_t length = sizeof address;
    getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length);
    std::string wake_error;
    std::unique_ptr<SocketWaker> waker = SocketWaker::open(&wake_error);
    if (!waker) return fail(wake_error);
    return std::unique_ptr<TrayChannelServer>(new TrayChannelServer(
        std::move(key), std::exchange(listener.socket, kNoSocket), std::move(waker), ntohs(address.sin_port)));
}

TrayChannelServer::TrayChannelServer(std::string key, SocketHandle listen_socket, std::unique_ptr<SocketWaker> waker,
                                     int port)
    : key_(std::move(key)), listen_socket_(listen_socket), waker_(std::move(waker)), port_(port) {}

TrayChannelServer::~TrayChannelServer() {
    close_socket(peer_socket_);
    close_socket(listen_socket_);
}

void TrayChannelServer::stop() { waker_->wake(); }

void TrayChannelServer::turn_away(std::string_view reason) {
    ++rejected_peers_;
    log_line("The tray channel turned away a connection " + std::string(reason) + ".");
}

bool TrayChannelServer::accept_peer(const std::function<bool()>& keep_waiting) {
    if (peer_socket_ != kNoSocket) return true;
    if (listen_socket_ == kNoSocket) return false;
    // Every connection runs its handshake beside the others; the list closes what is left.
    std::list<Handshake> handshakes;
    std::vector<pollfd> entries;
    while (true) {
        const auto now = Clock::now();
        int wait_ms = kAcceptCheckMs;
        for (auto handshake = handshakes.begin(); handshake != handshakes.end();) {
            if (handshake->deadline() <= now) {
                turn_away("that did not answer in time");
                handshake = handshakes.erase(handshake);
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(handshake->deadline() - now);
            wait_ms = std::min(wait_ms, static_cast<int>(left.count()));
            ++handshake;
        }
        entries.assign({{listen_socket_, POLLIN, 0}, {waker_->watched(), POLLIN, 0}});
        for (const Handshake& handshake : handshakes) entries.push_back({handshake.socket(), POLLIN, 0});
        const int ready = poll_sockets(entries.data(), entries.size(), wait_ms);
        if (ready < 0) {
            if (interrupted(socket_error())) continue;
            return false;
        }
        if (entries[1].revents) return false;
        if (keep_waiting && !keep_waiting()) return false;
        if (ready == 0) continue;

        std::size_t index = 2;
        for (auto handshake = handshakes.begin(); handshake != handshakes.end(); ++index) {
            if (!entries[index].revents) {
                ++handshake;
                continue;
            }
            std::string reason;
            switch (handshake->read_answer(key_, reason)) {
            case Handshake::Progress::waiting:
                ++handshake;
                break;
            case Handshake::Progress::failed:
                turn_away(reason);
                handshake = handshakes.erase(handshake);
                break;
            case Handshake::Progress::proved:
                peer_socket_ = handshake->release();
                // Nobody else is served: the port is free again for the next tray program.
                close_socket(listen_socket_);
                listen_socket_ = kNoSocket;
                return true;
            }
        }
        if (entries[0].revents) {
            take_new_connections(listen_socket_, handshakes, [this](std::string_view why) { turn_away(why); });
        }
    }
}

std::optional<std::string> TrayChannelServer::receive() {
    while (peer_socket_ != kNoSocket) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            if (end <= kTrayMessageLimit) {
                std::string message = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return message;
            }
            break;
        }
        if (pending_.size() > kTrayMessageLimit) break;
        pollfd entries[2] = {{peer_socket_, POLLIN, 0}, {waker_->watched(), POLLIN, 0}};
        const int ready = poll_sockets(entries, 2, -1);
        if (ready < 0) {
            if (interrupted(socket_error())) continue;
            break;
        }
        if (entries[1].revents) return std::nullopt;
        char buffer[128];
        const long got = receive_some(peer_socket_, buffer, sizeof buffer);
        if (got < 0 && interrupted(socket_error())) continue;
        if (got <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
    // Closed, broken or misframed: the link is over.
    close_socket(peer_socket_);
    peer_socket_ = kNoSocket;
    pending_.clear();
    return std::nullopt;
}

// --- client ---

std::unique_ptr<TrayChannelClient> TrayChannelClient::connect(std::string_view key, std::string* error,
                                                              int port) {
    std::string reason;
    bool final = false;
    auto client = attempt(key, port, reason, final);
    if (!client && error) *error = reason;
    return client;
}

std::unique_ptr<TrayChannelClient> TrayChannelClient::connect_with_retries(
    std::string_view key, std::string* error, int port, int attempts, std::chrono::milliseconds pause,
    const std::function<void(const std::string&)>& on_retry) {
    std::string reason;
    for (int tried = 1;; ++tried) {
        bool final = false;
        if (auto client = attempt(key, port, reason, final)) return client;
        if (final || tried >= attempts) break;
        if (on_retry) on_retry(reason);
        std::this_thread::sleep_for(pause);
    }
    if (error) *error = reason;
    return nullptr;
}

std::unique_ptr<TrayChannelClient> TrayChannelClient::attempt(std::string_view key, int port, std::string& error,
                                                              bool& final) {
    auto fail = [&](const std::string& message, bool for_good = false) -> std::unique_ptr<TrayChannelClient> {
        error = message;
        final = for_good;
        return nullptr;
    };
    const std::string where = "127.0.0.1:" + std::to_string(port);
    const SocketHandle socket = open_socket(AF_INET, SOCK_STREAM);
    if (socket == kNoSocket) return fail(std::string("cannot open a socket: ") + socket_error_text(socket_error()));
    std::unique_ptr<TrayChannelClient> client(new TrayChannelClient(socket));
    sockaddr_in address = loopback_address(port);
    int connected;
    do {
        connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (connected != 0 && interrupted(socket_error()));
    if (connected != 0) {
        const int connect_error = socket_error();
        // The main program listens before it starts the tray program: nobody there means no Plumo.
        if (connection_refused(connect_error)) return fail("no Plumo listens on " + where, true);
        return fail("cannot connect to " + where + ": " + socket_error_text(connect_error));
    }

    // A main program busy or crowded may drop the connection or miss the deadline: those
    // are worth another try. A server that answers with a wrong proof is not Plumo.
    const auto deadline = Clock::now() + kTrayHandshakeLimit;
    auto server_nonce = read_exact(socket, kTrayNonceBytes, kNoSocket, deadline);
    if (!server_nonce) return fail("the program on " + where + " did not start the handshake");
    std::string client_nonce;
    try {
        client_nonce = make_random_bytes(kTrayNonceBytes);
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    std::string answer = client_nonce;
    answer += tray_channel_proof(key, TrayChannelSide::client, *server_nonce, client_nonce);
    if (!send_all(socket, answer)) return fail("the connection to " + where + " broke");
    auto server_proof = read_exact(socket, kTrayProofBytes, kNoSocket, deadline);
    if (!server_proof) return fail("the program on " + where + " turned the key down");
    if (!same_bytes(*server_proof,
                    tray_channel_proof(key, TrayChannelSide::server, *server_nonce, client_nonce))) {
        return fail("the program on " + where + " does not hold the key", true);
    }
    return client;
}

TrayChannelClient::~TrayChannelClient() { close_socket(socket_); }

Status TrayChannelClient::send(std::string_view message) {
    if (message.empty() || message.size() > kTrayMessageLimit || message.find('\n') != std::string_view::npos) {
        return Status::failure("not a tray channel message");
    }
    std::string line(message);
    line += '\n';
    if (!send_all(socket_, line)) {
        return Status::failure(std::string("the tray channel broke: ") + socket_error_text(socket_error()));
    }
    return Status::success();
}

}  // namespace plumo
