// The main program's end of the tray channel played by hand: each connection in turn gets
// the act at its place in the script (the last act repeats), so a test can drop a tray
// program's first tries and serve the next one, or answer with a proof no Plumo would send.
#pragma once

#include "random_secret.h"
#include "tray_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace plumo::test {

// Exactly `count` bytes from `fd`, or what came before the other side closed or 10 s passed.
inline std::string read_bytes(int fd, std::size_t count) {
    std::string data;
    while (data.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) break;
        char buffer[128];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - data.size()), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

class ScriptedTrayServer {
public:
    enum class Act {
        drop,                    // closes the connection at once
        serve,                   // the real handshake; the connection then stays open
        serve_with_wrong_proof,  // the handshake with a server proof under no key
    };

    // Listens on 127.0.0.1:port (0: a free port).
    ScriptedTrayServer(std::string key, std::vector<Act> script, int port = 0)
        : key_(std::move(key)), script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 4);
        socklen_t length = sizeof address;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { run(); });
    }
    ~ScriptedTrayServer() {
        done_ = true;
        worker_.join();
        for (int fd : served_) ::close(fd);
        ::close(listen_fd_);
    }
    ScriptedTrayServer(const ScriptedTrayServer&) = delete;
    ScriptedTrayServer& operator=(const ScriptedTrayServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run() {
        while (!done_) {
            pollfd entry{listen_fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const int peer = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            const Act act = script_[std::min<std::size_t>(connections_, script_.size() - 1)];
            ++connections_;
            if (act == Act::drop) {
                ::close(peer);
                continue;
            }
            const std::string server_nonce = make_random_bytes(kTrayNonceBytes);
            (void)!::send(peer, server_nonce.data(), server_nonce.size(), MSG_NOSIGNAL);
            const std::string answer = read_bytes(peer, kTrayNonceBytes + kTrayProofBytes);
            const std::string client_nonce = answer.substr(0, kTrayNonceBytes);
            const std::string proof = act == Act::serve
                                          ? tray_channel_proof(key_, TrayChannelSide::server, server_nonce, client_nonce)
                                          : make_random_bytes(kTrayProofBytes);
            (void)!::send(peer, proof.data(), proof.size(), MSG_NOSIGNAL);
            if (act == Act::serve) {
                served_.push_back(peer);
            } else {
                ::close(peer);
            }
        }
    }

    const std::string key_;
    const std::vector<Act> script_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> served_;  // the worker's until it has ended
    std::atomic<int> connections_{0};
    std::atomic<bool> done_{false};
    std::thread worker_;
};

}  // namespace plumo::test
