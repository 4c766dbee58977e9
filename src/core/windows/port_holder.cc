#include "port_holder.h"
#include "port_holder_rule.h"
#include "socket_port.h"

#include <windows.h>
#include <iphlpapi.h>

#include <cstring>

namespace plumo {

namespace {

// Identities of the listeners: a number for each family and local address. Two sockets may
// share one (Winsock lets a socket with SO_REUSEADDR bind beside another), so the owner is
// kept for each entry of the table, never looked up by identity.
constexpr unsigned long kIpv6Identity = 0x80000000ul;

struct Listeners {
    std::vector<LocalListener> found;
    std::vector<DWORD> owners;  // of found[i]
};

// The table of listening sockets of one family, owner included; empty when it cannot be read.
std::vector<char> listener_table(ULONG family) {
    std::vector<char> table;
    DWORD size = 0;
    // The table may grow between asking its size and reading it: ask again then.
    for (int tries = 0; tries < 8; ++tries) {
        const DWORD result =
            GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER) break;
        table.assign(size, 0);
    }
    return {};
}

bool reaches_ipv4_loopback(DWORD address) {
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

void add(Listeners& listeners, unsigned long identity, bool takes_ipv4, DWORD owner) {
    listeners.found.push_back({identity, takes_ipv4});
    listeners.owners.push_back(owner);
}

Listeners listeners_on(int port) {
    Listeners listeners;
    const u_short wanted = htons(static_cast<u_short>(port));
    if (std::vector<char> raw = listener_table(AF_INET); !raw.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(raw.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            // The port is in network order in the low 16 bits.
            if (static_cast<u_short>(row.dwLocalPort) != wanted || !reaches_ipv4_loopback(row.dwLocalAddr)) continue;
            add(listeners, row.dwLocalAddr, true, row.dwOwningPid);
        }
    }
    if (std::vector<char> raw = listener_table(AF_INET6); !raw.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(raw.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            if (static_cast<u_short>(row.dwLocalPort) != wanted) continue;
            in6_addr address{};
            std::memcpy(&address, row.ucLocalAddr, sizeof address);
            if (IN6_IS_ADDR_LOOPBACK(&address)) {
                add(listeners, kIpv6Identity | 1, false, row.dwOwningPid);
            } else if (IN6_IS_ADDR_UNSPECIFIED(&address)) {
                // Windows makes IPv6 sockets IPv6-only unless they ask otherwise, and the
                // table does not say which: such a listener is not counted on for 127.0.0.1.
                add(listeners, kIpv6Identity, false, row.dwOwningPid);
            } else if (IN6_IS_ADDR_V4MAPPED(&address)) {
                DWORD mapped;
                std::memcpy(&mapped, address.s6_addr + 12, sizeof mapped);
                if (reaches_ipv4_loopback(mapped)) add(listeners, kIpv6Identity | 2 | (mapped ? 4 : 0), true, row.dwOwningPid);
            }
        }
    }
    return listeners;
}

HeldBy held_by(const Listeners& listeners) {
    // holder_of asks about the entries of `found` themselves.
    return [&listeners](const LocalListener& listener, pid_t process) {
        const std::size_t index = static_cast<std::size_t>(&listener - listeners.found.data());
        return index < listeners.owners.size() && static_cast<pid_t>(listeners.owners[index]) == process;
    };
}

}  // namespace

PortHolder local_port_holder(int port, pid_t process) {
    const Listeners listeners = listeners_on(port);
    return holder_of(listeners.found, process, held_by(listeners));
}

std::optional<std::vector<unsigned long>> listeners_held_by(int port, pid_t process) {
    const Listeners listeners = listeners_on(port);
    return identities_held_by(listeners.found, process, held_by(listeners));
}

}  // namespace plumo
