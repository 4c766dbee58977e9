/*
 * Wraps the Linux socket calls, mostly one system call per function with its result passed back
 * unchanged. The reason for a failure stays in errno, so socket_error() has to be asked before
 * another call overwrites it. Interrupted calls are left to the caller, except in
 * accept_connection, which repeats them itself. SocketWaker rests on an eventfd that nothing here
 * reads back, so a wake that comes before the wait begins still ends that wait.
 */
#include "socket_port.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plumo {

void start_sockets() {}

SocketHandle open_socket(int family, int type, int protocol, bool nonblocking) {
    return ::socket(family, type | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), protocol);
}

// On Linux accept4 does not pass the listener's O_NONBLOCK on, and SOCK_NONBLOCK is not asked for,
// so the new socket blocks.
SocketHandle accept_connection(SocketHandle listener) {
    while (true) {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0 && errno == EINTR) continue;
        return peer;
    }
}

void close_socket(SocketHandle socket) {
    // kNoSocket is -1 here, so closing a socket that was never opened does nothing.
    if (socket >= 0) ::close(socket);
}

bool set_nonblocking(SocketHandle socket, bool nonblocking) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and
    // written back.
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(socket, F_SETFL, nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

void shut_down_socket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void end_sending(SocketHandle socket) { ::shutdown(socket, SHUT_WR); }

void keep_port_alone(SocketHandle listener, bool rebind_soon) {
    // Linux never lets two sockets listen on one port unless both ask for SO_REUSEPORT;
    // SO_REUSEADDR only lets a new listener in beside connections in TIME_WAIT.
    if (!rebind_soon) return;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) { return ::recv(socket, buffer, size, 0); }

long receive_waiting(SocketHandle socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, size, MSG_DONTWAIT);
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}

int socket_error() { return errno; }
bool interrupted(int error) { return error == EINTR; }
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool connect_pending(int error) { return error == EINPROGRESS; }
bool address_in_use(int error) { return error == EADDRINUSE; }
bool connection_refused(int error) { return error == ECONNREFUSED; }
std::string socket_error_text(int error) { return std::strerror(error); }

std::unique_ptr<SocketWaker> SocketWaker::open(std::string* error) {
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) {
        if (error) *error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        return nullptr;
    }
    // One descriptor plays both parts, which is why the destructor closes watched_ alone; closing
    // signalled_ as well would close the same number twice.
    return std::unique_ptr<SocketWaker>(new SocketWaker(event, event));
}

SocketWaker::~SocketWaker() { ::close(watched_); }

void SocketWaker::wake() {
    // An eventfd takes a write of eight bytes and adds the value to its counter.
    const std::uint64_t one = 1;
    (void)!::write(signalled_, &one, sizeof one);
}

}  // namespace plumo
