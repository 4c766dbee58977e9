#include "socket_port.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace plumo {

// Winsock must be started once before its first call; it stays up for the process's life.
void start_sockets() {
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

namespace {

// Sockets are handles: without this a child made with inheritable handles would hold them.
void keep_from_children(SocketHandle socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

bool same_address(const sockaddr_in& first, const sockaddr_in& second) {
    return first.sin_family == second.sin_family && first.sin_port == second.sin_port &&
           first.sin_addr.s_addr == second.sin_addr.s_addr;
}

}  // namespace

SocketHandle open_socket(int family, int type, int protocol, bool nonblocking) {
    start_sockets();
    const SOCKET socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return kNoSocket;
    if (nonblocking && !set_nonblocking(socket, true)) {
        const int error = WSAGetLastError();
        closesocket(socket);
        WSASetLastError(error);
        return kNoSocket;
    }
    return socket;
}

SocketHandle accept_connection(SocketHandle listener) {
    const SOCKET peer = ::accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return kNoSocket;
    keep_from_children(peer);
    // An accepted socket takes the listener's non-blocking mode on Windows, never on Linux.
    if (!set_nonblocking(peer, false)) {
        closesocket(peer);
        return kNoSocket;
    }
    return peer;
}

void close_socket(SocketHandle socket) {
    if (socket != kNoSocket) closesocket(socket);
}

bool set_nonblocking(SocketHandle socket, bool nonblocking) {
    u_long mode = nonblocking ? 1 : 0;
    return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

void shut_down_socket(SocketHandle socket) { ::shutdown(socket, SD_BOTH); }

void end_sending(SocketHandle socket) { ::shutdown(socket, SD_SEND); }

void keep_port_alone(SocketHandle listener, bool) {
    // Without it any socket that sets SO_REUSEADDR may bind the same address and port and
    // take connections meant for this one; with it a second bind is refused outright.
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

long receive_waiting(SocketHandle socket, char* buffer, std::size_t size) {
    // Winsock has no MSG_DONTWAIT: a look without waiting says whether recv would block.
    pollfd entry{socket, POLLIN, 0};
    const int ready = WSAPoll(&entry, 1, 0);
    if (ready < 0) return -1;
    if (ready == 0) {
        WSASetLastError(WSAEWOULDBLOCK);
        return -1;
    }
    return receive_some(socket, buffer, size);
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
}

int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
    return WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
}

int socket_error() { return WSAGetLastError(); }
bool interrupted(int error) { return error == WSAEINTR; }
bool would_block(int error) { return error == WSAEWOULDBLOCK; }
bool connect_pending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool address_in_use(int error) { return error == WSAEADDRINUSE || error == WSAEACCES; }
bool connection_refused(int error) { return error == WSAECONNREFUSED; }

std::string socket_error_text(int error) {
    return system_error_text(static_cast<unsigned long>(error)) + " (" + std::to_string(error) + ")";
}

// Winsock has no eventfd and no socketpair: a pair of loopback sockets connected to each
// other does, the one written to wake the other. The pair is made through a listener of its
// own that lives only for that connection; a stranger that connects to it first is
// recognised by its address and dropped.
std::unique_ptr<SocketWaker> SocketWaker::open(std::string* error) {
    auto fail = [&](const char* what) -> std::unique_ptr<SocketWaker> {
        if (error) *error = std::string(what) + ": " + socket_error_text(socket_error());
        return nullptr;
    };
    struct Closer {
        SocketHandle socket = kNoSocket;
        ~Closer() { close_socket(socket); }
        SocketHandle release() { return std::exchange(socket, kNoSocket); }
    };
    Closer listener{open_socket(AF_INET, SOCK_STREAM)};
    if (listener.socket == kNoSocket) return fail("cannot open a socket");
    keep_port_alone(listener.socket, false);
    sockaddr_in address = loopback_address(0);
    int length = sizeof address;
    if (::bind(listener.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.socket, 4) != 0 ||
        getsockname(listener.socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail("cannot listen on 127.0.0.1");
    }
    Closer signalled{open_socket(AF_INET, SOCK_STREAM)};
    if (signalled.socket == kNoSocket) return fail("cannot open a socket");
    if (::connect(signalled.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("cannot connect to 127.0.0.1");
    }
    sockaddr_in own{};
    length = sizeof own;
    if (getsockname(signalled.socket, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        return fail("cannot read a socket's address");
    }
    for (int tries = 0; tries < 8; ++tries) {
        Closer watched{accept_connection(listener.socket)};
        if (watched.socket == kNoSocket) return fail("cannot accept a connection");
        sockaddr_in peer{};
        length = sizeof peer;
        if (getpeername(watched.socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && same_address(peer, own)) {
            // A wake that finds the buffer full has nothing left to say.
            set_nonblocking(signalled.socket, true);
            return std::unique_ptr<SocketWaker>(new SocketWaker(watched.release(), signalled.release()));
        }
    }
    if (error) *error = "cannot connect a pair of loopback sockets";
    return nullptr;
}

SocketWaker::~SocketWaker() {
    close_socket(watched_);
    close_socket(signalled_);
}

void SocketWaker::wake() {
    const char one = 1;
    ::send(signalled_, &one, 1, 0);
}

}  // namespace plumo
