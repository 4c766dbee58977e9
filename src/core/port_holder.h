// Who listens on a local TCP port, read from the system's own socket tables, which no other
// program can make say otherwise. On Linux they are in /proc: a listening socket belongs to a
// process exactly when that process holds a descriptor for its inode. On Windows the TCP
// table names each listener's owning process.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plumo {

enum class PortHolder {
    nobody,       // no listener on a loopback or wildcard address (or not yet the IPv4 one)
    child,        // every such listener is the given process's, the IPv4 one included
    someone_else  // at least one such listener is another process's
};

struct LocalListener {
    // The socket's inode on Linux; on Windows, where the table gives sockets no identity,
    // a number for its family and local address.
    unsigned long inode = 0;
    bool takes_ipv4 = false;  // it takes connections made to 127.0.0.1
    bool operator==(const LocalListener&) const = default;
};

#ifdef __linux__
// The sockets listening on `port` at an address a local client reaches it by (127.0.0.1, ::1,
// the wildcards, the IPv4-mapped forms of these), read from the text of /proc/net/tcp
// (`ipv6` false) or /proc/net/tcp6.
std::vector<LocalListener> loopback_listeners(const std::string& table, bool ipv6, int port);

// Whether the process `pid` holds a descriptor for the socket `inode`.
bool process_holds_socket(pid_t pid, unsigned long inode);
#endif

// Who listens on `port` on this machine's loopback. `process` 0 asks only whether anybody does.
// While `process` is a child of the caller that has not been reaped, its pid cannot name
// anything else.
PortHolder local_port_holder(int port, pid_t process);

// The inodes of the listeners on `port`, in the order the kernel lists them, when `process`
// holds every one and the IPv4 one is among them (local_port_holder's `child`); otherwise
// nothing. While these listeners stay open nobody else can listen on the port, and a socket's
// inode is never given to another socket while it lives: the same answer before and after a
// connection was made says that the connection reached one of them.
std::optional<std::vector<unsigned long>> listeners_held_by(int port, pid_t process);

}  // namespace plumo
