// A socket of this process bound to a loopback or wildcard address, for tests about who
// holds a port.
#pragma once

#include "loopback_socket.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace plumo::test {

// Binds `address` (IPv4 or IPv6 text; an IPv6 socket takes IPv6 only) and `port` and listens
// there; `share_port` asks for SO_REUSEPORT. The descriptor, or -1 with errno set.
inline int listen_on(const std::string& address, int port, bool share_port = false) {
    socklen_t length = 0;
    const sockaddr_storage storage = address_of(address, port, length);
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (share_port) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    if (storage.ss_family == AF_INET6) take_ipv6_only(fd);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 || listen(fd, 4) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace plumo::test
