/*
 * Plays the desktop's notification service on the session bus. Constructing it opens a separate
 * bus connection, exports one object and then claims the well-known name, so a program under test
 * finds it like the real service. GDBus hands incoming calls to the handler through the main
 * context in which the object was registered, so that context has to be iterated before anything
 * is recorded. Each Notify appends to one list, which the query methods read; nothing removes
 * entries from it.
 */
#include "fake_notification_server.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace plumo::test {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this description and refuses unknown methods or wrong
// argument types before the handler runs. That is why the handler can read arguments by fixed
// position without checking them.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

}  // namespace

FakeNotificationServer::FakeNotificationServer() { start(); }

// Kept apart from the constructor because the ASSERT macros return from the enclosing function,
// which a constructor does not allow. A failed step leaves the later members at their initial
// values, which the destructor copes with.
void FakeNotificationServer::start() {
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GErrorSlot error;
    // The message-bus flag makes GDBus register with the bus daemon and get a unique name; without
    // it the later calls would be refused.
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(bus_) << error.message();

    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeNotificationServer*>(data);
            const std::string name = method;
            if (name == "Notify") {
                const char* summary = nullptr;
                const char* body = nullptr;
                // Arguments 0 to 2 are the application name, the id to replace and the icon, so
                // the summary is 3 and the body 4. Both pointers borrow from the parameters and
                // are copied into strings by the push.
                g_variant_get_child(parameters, 3, "&s", &summary);
                g_variant_get_child(parameters, 4, "&s", &body);
                self->received_.push_back({summary, body});
                // The id is the list's size after the push: 1 for the first notification, 2 for
                // the second. It is thus not 0, which the protocol does not allow as an id.
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(u)", static_cast<guint32>(self->received_.size())));
            } else if (name == "GetCapabilities") {
                const char* capabilities[] = {"body", "actions", nullptr};
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            } else if (name == "GetServerInformation") {
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(ssss)", "fake", "plumo-tests", "1", "1.2"));
            } else {
                // CloseNotification ends up here. It has no result, but its caller still waits for
                // a reply, so an empty one is sent.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            }
        },
        nullptr,
        nullptr,
        {}};
    std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
    ASSERT_TRUE(node) << error.message();
    // Exported before the name is requested, so a client that sees the name appear can call the
    // object at once. The handler gets this object's address as its data.
    registration_ = g_dbus_connection_register_object(bus_.get(), kPath, node->interfaces[0], &vtable, this, nullptr,
                                                      error.out());
    ASSERT_NE(registration_, 0u) << error.message();
    std::unique_ptr<GVariant, VariantDeleter> reply(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, error.out()));
    ASSERT_TRUE(reply) << error.message();
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    // 1 means this connection now owns the name. Since it refuses to queue, a name held by another
    // gives 3 instead.
    EXPECT_EQ(result, 1u) << "the notification server's name was taken";
}

// Unregisters first, as the handler's data points to this object. Closing the connection makes the
// bus drop the name, so it needs no release of its own.
FakeNotificationServer::~FakeNotificationServer() {
    if (!bus_) return;
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

int FakeNotificationServer::count(const std::string& summary) const {
    return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                          [&](const Notification& n) { return n.summary == summary; }));
}

}  // namespace plumo::test
