// Plain loopback sockets for tests, on every platform: a listener, a connection and the
// reading of what comes, through the core's socket layer.
#pragma once

#include "socket_port.h"

#include <chrono>
#include <string>
#include <utility>

namespace plumo::test {

// A socket closed with the object.
class OwnedSocket {
public:
    explicit OwnedSocket(SocketHandle socket = kNoSocket) : socket_(socket) {}
    ~OwnedSocket() { close_socket(socket_); }
    OwnedSocket(OwnedSocket&& other) noexcept : socket_(std::exchange(other.socket_, kNoSocket)) {}
    OwnedSocket& operator=(OwnedSocket&& other) noexcept {
        std::swap(socket_, other.socket_);
        return *this;
    }
    SocketHandle get() const { return socket_; }
    bool valid() const { return socket_ != kNoSocket; }
    void reset() { close_socket(std::exchange(socket_, kNoSocket)); }

private:
    SocketHandle socket_;
};

// `text` (an IPv4 or IPv6 address) at `port`, for a bind; `length` gets its size.
inline sockaddr_storage address_of(const std::string& text, int port, socklen_t& length) {
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<unsigned short>(port));
        inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(static_cast<unsigned short>(port));
        inet_pton(AF_INET, text.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    return storage;
}

// An IPv6 socket that takes IPv6 only, so that it says nothing of the IPv4 address.
inline void take_ipv6_only(SocketHandle socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
}

// The port a socket is bound to, or -1.
inline int local_port_of(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

// A listener on 127.0.0.1:`port` (0: the system's choice); `reuse_address` asks for
// SO_REUSEADDR, as a program that wants to share a port would. Invalid when the bind failed.
inline OwnedSocket listen_on_loopback(int port, bool reuse_address = false) {
    OwnedSocket listener(open_socket(AF_INET, SOCK_STREAM));
    if (!listener.valid()) return listener;
    if (reuse_address) {
        const int on = 1;
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    const sockaddr_in address = loopback_address(port);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        listener.reset();
    }
    return listener;
}

inline OwnedSocket connect_to_loopback(int port) {
    OwnedSocket connection(open_socket(AF_INET, SOCK_STREAM));
    const sockaddr_in address = loopback_address(port);
    if (connection.valid() &&
        ::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connection.reset();
    }
    return connection;
}

// What comes until the other side closes, or until `limit` has passed.
inline std::string read_to_end(SocketHandle socket, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{socket, POLLIN, 0};
        if (poll_sockets(&entry, 1, 100) <= 0) continue;
        char buffer[4096];
        const long got = receive_some(socket, buffer, sizeof buffer);
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

}  // namespace plumo::test
