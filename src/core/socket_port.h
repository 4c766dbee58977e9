// The few socket calls whose form differs between POSIX systems and Winsock, behind one set
// of names; everything else (bind, listen, connect, getsockname, the address structures, poll
// entries) is spelled the same on both once this header is included.
#pragma once

#include "socket_handle.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <type_traits>

namespace plumo {

#ifdef _WIN32
static_assert(std::is_same_v<SocketHandle, SOCKET>);
#endif

// Starts Winsock once for the process (nothing elsewhere); the openers below call it, a name
// lookup before any socket must call it first.
void start_sockets();

// A new socket that no child process inherits; kNoSocket with socket_error() set when none
// can be had.
SocketHandle open_socket(int family, int type, int protocol = 0, bool nonblocking = false);
// The next connection waiting on `listener`, blocking and not inherited (whatever the
// listener's own mode); kNoSocket when none is waiting or it failed.
SocketHandle accept_connection(SocketHandle listener);
void close_socket(SocketHandle socket);
bool set_nonblocking(SocketHandle socket, bool nonblocking);
// Ends both directions, which wakes a thread blocked on the socket.
void shut_down_socket(SocketHandle socket);
// Ends this side's sending only: the peer reads to the end, and may still answer.
void end_sending(SocketHandle socket);

// The listener about to be bound keeps its port to itself: no other socket may bind it while
// it lives (Winsock would otherwise let a socket with SO_REUSEADDR take it over). With
// `rebind_soon`, a new listener may take the port while an old connection of it lingers in
// TIME_WAIT where the system allows that without sharing (POSIX).
void keep_port_alone(SocketHandle listener, bool rebind_soon);

// Up to `size` bytes; 0 when the peer closed, -1 on failure (socket_error()).
long receive_some(SocketHandle socket, char* buffer, std::size_t size);
// The same without waiting: -1 with a would-block error when nothing has come.
long receive_waiting(SocketHandle socket, char* buffer, std::size_t size);
// Sends what the socket takes at once, never raising SIGPIPE.
long send_some(SocketHandle socket, const char* data, std::size_t size);
// poll() over sockets; entries are struct pollfd on both.
int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms);

// 127.0.0.1:port, for a bind or a connect.
inline sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The error of the last failed socket call of this thread (errno, WSAGetLastError()).
int socket_error();
bool interrupted(int error);
bool would_block(int error);
// A non-blocking connect() that is under way.
bool connect_pending(int error);
bool address_in_use(int error);
bool connection_refused(int error);
std::string socket_error_text(int error);

// A handle poll_sockets can wait on that becomes readable, and stays readable, once wake()
// was called from any thread: an eventfd on Linux, a connected loopback pair on Windows.
class SocketWaker {
public:
    // Null with the reason in `error` when the system gives none.
    static std::unique_ptr<SocketWaker> open(std::string* error);
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;

    SocketHandle watched() const { return watched_; }
    void wake();

private:
    SocketWaker(SocketHandle watched, SocketHandle signalled) : watched_(watched), signalled_(signalled) {}
    const SocketHandle watched_;
    const SocketHandle signalled_;  // the same as watched_ where one handle does both
};

}  // namespace plumo
