// The engine-port holder check on Windows, read from the system's TCP table: listeners of
// this process on the loopback and wildcard addresses, IPv6-only ones and other addresses.
#include "loopback_socket.h"
#include "port_holder.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

pid_t this_process() { return static_cast<pid_t>(GetCurrentProcessId()); }

// A listener on `address` (IPv4 or IPv6 text, the IPv6 one taking IPv6 only) at `port`.
OwnedSocket listen_at(const char* address, int port) {
    socklen_t length = 0;
    const sockaddr_storage storage = address_of(address, port, length);
    OwnedSocket listener(open_socket(storage.ss_family, SOCK_STREAM));
    if (storage.ss_family == AF_INET6) take_ipv6_only(listener.get());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0 || ::listen(listener.get(), 4) != 0) {
        listener.reset();
    }
    return listener;
}

TEST(PortHolderWindows, aLoopbackListenerOfThisProcessIsItsAndNobodyElses) {
    OwnedSocket listener = listen_on_loopback(0);
    ASSERT_TRUE(listener.valid());
    const int port = local_port_of(listener.get());
    EXPECT_EQ(local_port_holder(port, this_process()), PortHolder::child);
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::someone_else);
    // The process that started this one is alive, and is not the listener's owner.
    EXPECT_EQ(local_port_holder(port, this_process() + 4), PortHolder::someone_else);
    EXPECT_EQ(local_port_holder(port + 1 == 65536 ? port - 1 : port + 1, this_process()), PortHolder::nobody);

    const auto before = listeners_held_by(port, this_process());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->size(), 1u);
    OwnedSocket connection = connect_to_loopback(port);
    ASSERT_TRUE(connection.valid());
    // A connection is no listener: the answer stays the same.
    EXPECT_EQ(listeners_held_by(port, this_process()), before);
    EXPECT_FALSE(listeners_held_by(port, 0));

    listener.reset();
    EXPECT_EQ(local_port_holder(port, this_process()), PortHolder::nobody);
    EXPECT_FALSE(listeners_held_by(port, this_process()));
}

TEST(PortHolderWindows, aWildcardListenerCountsAndAnIpv6OnlyOneAloneIsNotYetReady) {
    OwnedSocket wildcard = listen_at("0.0.0.0", 0);
    ASSERT_TRUE(wildcard.valid());
    const int port = local_port_of(wildcard.get());
    EXPECT_EQ(local_port_holder(port, this_process()), PortHolder::child);
    wildcard.reset();

    OwnedSocket ipv6_only = listen_at("::1", port);
    if (!ipv6_only.valid()) GTEST_SKIP() << "no IPv6 loopback here";
    // Clients connect to 127.0.0.1: a listener that cannot take them leaves the port unready,
    // and one of another process makes it somebody else's.
    EXPECT_EQ(local_port_holder(port, this_process()), PortHolder::nobody);
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::someone_else);
    OwnedSocket ipv4 = listen_on_loopback(port);
    ASSERT_TRUE(ipv4.valid());
    EXPECT_EQ(local_port_holder(port, this_process()), PortHolder::child);
    const auto both = listeners_held_by(port, this_process());
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->size(), 2u);
}

TEST(PortHolderWindows, aListenerOnAnotherLoopbackAddressIsNotCounted) {
    OwnedSocket elsewhere = listen_at("127.0.0.2", 0);
    if (!elsewhere.valid()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    const int port = local_port_of(elsewhere.get());
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::nobody);
}

}  // namespace
}  // namespace plumo::test
