/*
 * Finds out whether a process listens on a local TCP port by reading Linux's /proc. The socket
 * tables give the inode of each listener a local client can reach, and the links in the process's
 * fd folder show whether it has that inode open. The two public functions at the end join both
 * halves and leave the verdict to holder_of and identities_held_by. Nothing is kept between calls,
 * so each answer comes from tables read anew.
 */
#include "port_holder.h"

#include "port_holder_rule.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <unistd.h>

namespace plumo {

namespace {

// Compared as text, in the two hex digits the table prints.
constexpr const char* kListenState = "0A";

// A table that cannot be opened, such as tcp6 without IPv6, gives an empty text and so no
// listeners.
std::string read_table(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel prints each 32-bit word of the address as it lies in memory.
bool parse_words(const std::string& hex, std::uint32_t* words, std::size_t count) {
    if (hex.size() != count * 8) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string word = hex.substr(i * 8, 8);
        char* end = nullptr;
        unsigned long value = std::strtoul(word.c_str(), &end, 16);
        if (!end || *end != '\0') return false;
        words[i] = static_cast<std::uint32_t>(value);
    }
    return true;
}

// 127.0.0.1 or 0.0.0.0: what a client connecting to 127.0.0.1 may reach.
bool reaches_ipv4_loopback(in_addr_t address) {
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

// Whether a listener at this address takes local connections, and whether it takes those made
// to 127.0.0.1 (a dual-stack wildcard or a mapped address does).
bool local_address(const std::string& hex, bool ipv6, bool* takes_ipv4) {
    if (!ipv6) {
        std::uint32_t word = 0;
        if (!parse_words(hex, &word, 1)) return false;
        *takes_ipv4 = reaches_ipv4_loopback(word);
        return *takes_ipv4;
    }
    in6_addr address{};
    std::uint32_t words[4];
    if (!parse_words(hex, words, 4)) return false;
    std::memcpy(&address, words, sizeof address);
    if (IN6_IS_ADDR_LOOPBACK(&address)) {
        *takes_ipv4 = false;
        return true;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) {
        *takes_ipv4 = true;  // unless IPV6_V6ONLY, which the table does not show
        return true;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr_t mapped;
        // The last four of the sixteen bytes hold the IPv4 address, as in ::ffff:127.0.0.1.
        std::memcpy(&mapped, address.s6_addr + 12, sizeof mapped);
        *takes_ipv4 = reaches_ipv4_loopback(mapped);
        return *takes_ipv4;
    }
    // An address of one network interface, for example, is not reached through loopback and is
    // left out.
    return false;
}

}  // namespace

std::vector<LocalListener> loopback_listeners(const std::string& table, bool ipv6, int port) {
    std::vector<LocalListener> listeners;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The paired columns hold a colon and no space, so each reads as one word and the inode is
        // the tenth. A shorter line is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        if (state != kListenState) continue;
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        // The port is in hex: "0100007F:1F90" stands for 8080.
        const unsigned long local_port = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (!end || *end != '\0' || local_port != static_cast<unsigned long>(port)) continue;
        bool takes_ipv4 = false;
        if (!local_address(local.substr(0, colon), ipv6, &takes_ipv4)) continue;
        const unsigned long number = std::strtoul(inode.c_str(), &end, 10);
        if (!end || *end != '\0') continue;
        listeners.push_back({number, takes_ipv4});
    }
    return listeners;
}

// False also when the folder cannot be opened, because the process is gone or belongs to another
// user; a caller cannot tell this from a socket that is not held.
bool process_holds_socket(pid_t pid, unsigned long inode) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) return false;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool found = false;
    while (dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const std::string link = folder + "/" + entry->d_name;
        // readlink writes no closing NUL, so one byte is left free for it. A longer target is cut
        // off, which does no harm: the wanted text has at most 29 characters with a 20-digit
        // inode.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (wanted == target) {
            found = true;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

namespace {

std::vector<LocalListener> listeners_on(int port) {
    std::vector<LocalListener> listeners;
    // Both tables are needed: a dual-stack listener that takes IPv4 connections appears in tcp6
    // alone.
    for (const auto& [path, ipv6] : {std::pair{"/proc/net/tcp", false}, {"/proc/net/tcp6", true}}) {
        std::vector<LocalListener> found = loopback_listeners(read_table(path), ipv6, port);
        listeners.insert(listeners.end(), found.begin(), found.end());
    }
    return listeners;
}

bool held_by(const LocalListener& listener, pid_t process) { return process_holds_socket(process, listener.inode); }

}  // namespace

// held_by is passed along as the test, so the rule itself needs no access to /proc.
PortHolder local_port_holder(int port, pid_t process) { return holder_of(listeners_on(port), process, held_by); }

std::optional<std::vector<unsigned long>> listeners_held_by(int port, pid_t process) {
    return identities_held_by(listeners_on(port), process, held_by);
}

}  // namespace plumo
