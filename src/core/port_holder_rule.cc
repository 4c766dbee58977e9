/*
 * Judges a port's listeners by asking the caller's predicate about them one at a time, and hands
 * out their inodes only when that verdict is child.
 */
#include "port_holder_rule.h"

namespace plumo {

PortHolder holder_of(const std::vector<LocalListener>& listeners, pid_t process, const HeldBy& held_by) {
    if (listeners.empty()) return PortHolder::nobody;
    // Without a process to compare with, any listener counts as foreign and held_by is not called.
    if (process <= 0) return PortHolder::someone_else;
    bool holds_ipv4 = false;
    for (const LocalListener& listener : listeners) {
        // One foreign listener outweighs those the process does hold.
        if (!held_by(listener, process)) return PortHolder::someone_else;
        holds_ipv4 = holds_ipv4 || listener.takes_ipv4;
    }
    // Clients connect to 127.0.0.1: until that listener is up the port is only half ready.
    return holds_ipv4 ? PortHolder::child : PortHolder::nobody;
}

std::optional<std::vector<unsigned long>> identities_held_by(const std::vector<LocalListener>& listeners,
                                                             pid_t process, const HeldBy& held_by) {
    if (process <= 0 || holder_of(listeners, process, held_by) != PortHolder::child) return std::nullopt;
    std::vector<unsigned long> identities;
    for (const LocalListener& listener : listeners) identities.push_back(listener.inode);
    return identities;
}

}  // namespace plumo
