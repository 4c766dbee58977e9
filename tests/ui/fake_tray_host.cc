/*
 * Plays the panel's side of the tray protocol on a separate bus connection. As a server it exports
 * the watcher object, whose handler stores registering items while the main context runs. As a
 * client it takes such a stored item and queries or clicks it with blocking calls, all of which go
 * through one helper that reports failures to the test. Start the watcher and let the main loop
 * run until an item has arrived before using the client methods.
 */
#include "fake_tray_host.h"

#include <gtest/gtest.h>

namespace plumo::test {

namespace {

// Serves both as the bus name and as the interface name of the emitted signal, since the protocol
// uses the same string for the two.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr int kCallTimeoutMs = 10000;

constexpr const char* kWatcherIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
};

}  // namespace

// Only connects; the watcher's name stays free until start_watcher(), so a test can begin without
// a tray. A failed connection is reported and leaves the pointer null, which start_watcher()
// checks.
FakeTrayHost::FakeTrayHost() {
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GErrorSlot error;
    // A connection of its own, so its names are not the application's.
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    EXPECT_TRUE(bus_) << error.message();
}

FakeTrayHost::~FakeTrayHost() {
    stop_watcher();
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

// Does nothing while the watcher is already exported. It can be called again after stop_watcher();
// the recorded items are kept, so an item that registers anew appears a second time.
void FakeTrayHost::start_watcher() {
    if (registration_ || !bus_) return;
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeTrayHost*>(data);
            const char* service = nullptr;
            // Both methods of the interface take exactly one string, so it can be read before the
            // method is known. It borrows from the parameters and is copied when the item is
            // stored.
            g_variant_get(parameters, "(&s)", &service);
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                self->items_.push_back({sender, service});
                // The null destination makes this a broadcast to every listener on the bus. It is
                // sent before the caller gets its reply.
                g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName,
                                              "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
            gpointer data) -> GVariant* {
            auto* self = static_cast<FakeTrayHost*>(data);
            if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
                for (const Item& item : self->items_) g_variant_builder_add(&list, "s", item.service.c_str());
                // The builder's result is a floating reference, which GDBus takes over from the
                // getter.
                return g_variant_builder_end(&list);
            }
            if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
            return g_variant_new_int32(0);
        },
        nullptr,
        {}};
    GErrorSlot error;
    std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node(g_dbus_node_info_new_for_xml(kWatcherIntrospection, error.out()));
    ASSERT_TRUE(node) << error.message();
    // Exported before the name is claimed, because an item waiting for the watcher may register
    // the moment the name appears.
    registration_ = g_dbus_connection_register_object(bus_.get(), kWatcherPath, node->interfaces[0], &vtable, this,
                                                      nullptr, error.out());
    ASSERT_NE(registration_, 0u) << error.message();
    VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                            g_variant_new("(su)", kWatcherName, 4u /* do not queue */), "(u)");
    ASSERT_TRUE(reply);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    EXPECT_EQ(result, 1u) << "the watcher's name was taken";
}

// The registration id doubles as the running flag: 0 makes this a no-op, and resetting it lets the
// watcher start again. The name goes first, so no client finds a named watcher without its object.
void FakeTrayHost::stop_watcher() {
    if (!registration_) return;
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
         g_variant_new("(s)", kWatcherName), "(u)");
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    registration_ = 0;
}

// Blocks the calling thread until the reply or the time-out, without running its main loop, so an
// item served by that same loop could not answer. The floating parameters are consumed. A null
// reply type accepts any reply; otherwise a reply of another type counts as a failure. Failures
// are recorded without ending the test and give null, which callers have to check.
VariantPtr FakeTrayHost::call(const std::string& destination, const char* path, const char* interface,
                              const char* method, GVariant* parameters, const char* reply_type) {
    GErrorSlot error;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), destination.c_str(), path, interface, method, parameters,
                                                 reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    EXPECT_TRUE(reply) << interface << "." << method << ": " << error.message();
    return reply;
}

VariantPtr FakeTrayHost::item_property(const Item& item, const char* name) {
    VariantPtr reply = call(item.service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", kItemInterface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Unpacks the variant box and yields a reference of its own, so the value outlives the reply.
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
}

std::string FakeTrayHost::menu_path(const Item& item) {
    VariantPtr value = item_property(item, "Menu");
    // The fallback is a valid object path, which an empty string is not, so a following call fails
    // with an ordinary bus error.
    return value ? g_variant_get_string(value.get(), nullptr) : "/";
}

// The entries under the menu's root, each as (id, properties, children).
std::vector<VariantPtr> FakeTrayHost::menu_entries(const Item& item) {
    std::vector<VariantPtr> entries;
    // Asks for the root (id 0), all levels below it (-1) and, through the empty name list, all
    // properties. The reply holds a revision number and then the root node, whose third field is
    // the list of children.
    VariantPtr reply = call(item.service, menu_path(item).c_str(), kMenuInterface, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return entries;
    VariantPtr layout(g_variant_get_child_value(reply.get(), 1));
    VariantPtr children(g_variant_get_child_value(layout.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
        // Each child comes boxed in a variant; the unwrapped entry holds its own reference and
        // stays valid after the reply is freed.
        VariantPtr boxed(g_variant_get_child_value(children.get(), i));
        entries.emplace_back(g_variant_get_variant(boxed.get()));
    }
    return entries;
}

std::vector<std::string> FakeTrayHost::menu_labels(const Item& item) {
    std::vector<std::string> labels;
    for (const VariantPtr& entry : menu_entries(item)) {
        VariantPtr properties(g_variant_get_child_value(entry.get(), 1));
        const char* label = nullptr;
        // An entry without a label, such as a separator, still takes a place, so positions in this
        // list match the index that click() expects.
        labels.emplace_back(g_variant_lookup(properties.get(), "label", "&s", &label) ? label : "(no label)");
    }
    return labels;
}

// Fetches the menu again and turns the position into the entry's own id, since the protocol
// addresses entries by id and the two may differ.
void FakeTrayHost::click(const Item& item, int index) {
    std::vector<VariantPtr> entries = menu_entries(item);
    // The cast turns a negative index into a huge number, so this one check rejects -1 as well as
    // an index past the end.
    ASSERT_LT(static_cast<std::size_t>(index), entries.size());
    gint32 id = 0;
    g_variant_get_child(entries[static_cast<std::size_t>(index)].get(), 0, "i", &id);
    // The event carries the id, its type, a data value in a variant and a timestamp; the last two
    // are filled with zeros.
    call(item.service, menu_path(item).c_str(), kMenuInterface, "Event",
         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
}

void FakeTrayHost::activate(const Item& item) {
    call(item.service, kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0), nullptr);
}

bool FakeTrayHost::name_has_owner(const std::string& name) {
    VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            g_variant_new("(s)", name.c_str()), "(b)");
    // Has to be a gboolean, which is as wide as an int: unpacking writes that many bytes, more
    // than a bool usually holds. A failed call leaves it FALSE, so the result then reads as no
    // owner.
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

}  // namespace plumo::test
