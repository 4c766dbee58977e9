/*
 * Checks which process counts as the holder of a local port, first on hand-written socket tables
 * and then on real sockets. The table tests feed loopback_listeners rows in the layout of Linux's
 * /proc/net/tcp and /proc/net/tcp6. The others open listeners on a free port, start a sleeping
 * child process where a second owner is needed, and ask local_port_holder and listeners_held_by
 * about this process, the child or process id 0. Each answer depends on the sockets open at that
 * moment, so the order of opening, closing and reaping matters.
 */
#include "child_process.h"
#include "listening_socket.h"
#include "port_holder.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace plumo {
namespace {

using test::free_local_port;
using test::listen_on;

constexpr const char* kIpv4Heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kIpv6Heading =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string ipv4_line(const char* local, const char* remote, const char* state, int inode) {
    return std::string("   0: ") + local + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(LoopbackListeners, takesListenersOnLoopbackAndWildcardAddressesOfThePortOnly) {
    std::string table = kIpv4Heading;
    table += ipv4_line("0100007F:1A91", "00000000:0000", "0A", 11);  // 127.0.0.1:6801
    table += ipv4_line("00000000:1A91", "00000000:0000", "0A", 12);  // 0.0.0.0:6801
    table += ipv4_line("0200007F:1A91", "00000000:0000", "0A", 13);  // 127.0.0.2: not reached
    table += ipv4_line("0100007F:1A92", "00000000:0000", "0A", 14);  // another port
    table += ipv4_line("0100007F:1A91", "0100007F:D431", "01", 15);  // a connection, not a listener
    table += "garbage line\n";
    EXPECT_EQ(loopback_listeners(table, false, 6801),
              (std::vector<LocalListener>{{11, true}, {12, true}}));
}

TEST(LoopbackListeners, readsIpv6LoopbackWildcardAndMappedAddresses) {
    struct Case {
        const char* address;
        bool local;
        bool takes_ipv4;
    };
    // An IPv6 address is four such words, each reversed on its own, which is why ::1 ends in
    // 01000000 and not in 00000001.
    const Case cases[] = {
        {"00000000000000000000000001000000", true, false},  // ::1
        {"00000000000000000000000000000000", true, true},   // ::, dual stack
        {"0000000000000000FFFF00000100007F", true, true},   // ::ffff:127.0.0.1
        {"0000000000000000FFFF00000200007F", false, false}, // ::ffff:127.0.0.2
        {"000080FE00000000FF005002010000FE", false, false}, // fe80::...
    };
    for (const auto& [address, local, takes_ipv4] : cases) {
        SCOPED_TRACE(address);
        std::string table = kIpv6Heading;
        table += std::string("   0: ") + address + ":1A91 00000000000000000000000000000000:0000 0A "
                 "00000000:00000000 00:00000000 00000000  1000        0 77 1 0000000000000000 100 0 0 10 0\n";
        const auto listeners = loopback_listeners(table, true, 6801);
        if (!local) {
            EXPECT_TRUE(listeners.empty());
            continue;
        }
        // This has to be the fatal form, because the next lines index the first element.
        ASSERT_EQ(listeners.size(), 1u);
        EXPECT_EQ(listeners[0].inode, 77u);
        EXPECT_EQ(listeners[0].takes_ipv4, takes_ipv4);
    }
}

TEST(LocalPortHolder, tellsTheProcessThatHoldsTheListenerFromAnyOther) {
    const int port = free_local_port();
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::nobody);

    const int ipv6 = listen_on("::1", port);
    ASSERT_GE(ipv6, 0);
    // Clients connect to 127.0.0.1: the IPv6 listener alone is not enough.
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::nobody);
    const int ipv4 = listen_on("127.0.0.1", port);
    ASSERT_GE(ipv4, 0);
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::child);
    // The same listener seen from process id 0, which does not own it, so the answer turns from
    // child to someone_else.
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::someone_else);

    // Any other process, here a child that holds no socket, does not hold it.
    std::string error;
    auto other = ChildProcess::start({"sleep", "30"}, {}, &error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(local_port_holder(port, other->pid()), PortHolder::someone_else);

    close(ipv4);
    close(ipv6);
    // The sleeping child is still there, so this also requires that it inherited neither socket: a
    // copy in the child would keep the port listening.
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::nobody);
}

TEST(LocalPortHolder, oneForeignListenerBesideTheProcesssOwnMakesItSomeoneElses) {
    const int port = free_local_port();
    const int own = listen_on("127.0.0.1", port);
    ASSERT_GE(own, 0);
    // The foreign listener: a child's copy of a socket, on the other loopback address.
    const int foreign = listen_on("::1", port);
    ASSERT_GE(foreign, 0);
    ChildOptions options;
    options.stdin_fd = foreign;
    std::string error;
    auto holder = ChildProcess::start({"sleep", "30"}, options, &error);
    ASSERT_TRUE(holder) << error;
    // From here the child's copy alone keeps the ::1 listener open, so each process holds exactly
    // one of the port's two listeners and neither may claim the port.
    close(foreign);
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::someone_else);
    EXPECT_EQ(local_port_holder(port, holder->pid()), PortHolder::someone_else);
    // Waiting after the kill makes sure the child is gone and its descriptor closed before the
    // port is checked again.
    holder->kill();
    holder->wait();
    EXPECT_EQ(local_port_holder(port, getpid()), PortHolder::child);
    close(own);
}

// What a connection's proof rests on: the same listeners give the same answer, and a port let
// go and taken again, even by the same process, gives another.
TEST(ListenersHeldBy, namesTheSameListenersUntilThePortIsTakenAgain) {
    const int port = free_local_port();
    EXPECT_FALSE(listeners_held_by(port, getpid()));
    int ipv4 = listen_on("127.0.0.1", port);
    ASSERT_GE(ipv4, 0);
    const auto first = listeners_held_by(port, getpid());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);
    EXPECT_EQ(listeners_held_by(port, getpid()), first);
    EXPECT_FALSE(listeners_held_by(port, 0));

    close(ipv4);
    EXPECT_FALSE(listeners_held_by(port, getpid()));
    ipv4 = listen_on("127.0.0.1", port);
    ASSERT_GE(ipv4, 0);
    const auto second = listeners_held_by(port, getpid());
    ASSERT_TRUE(second);
    // Port, address and process are all the same as before, so only the identity of the new socket
    // can make the two answers differ.
    EXPECT_NE(second, first);
    close(ipv4);
}

}  // namespace
}  // namespace plumo
