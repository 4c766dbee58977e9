/*
 * Parses an introspection text and registers its first interface on a bus connection, reporting a
 * failure of either step through the same error slot.
 */
#include "dbus_export.h"

#include "gobject_ptr.h"

#include <memory>

namespace plumo::tray {

namespace {

struct NodeInfoDeleter {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
};

}  // namespace

// The text must describe at least one interface, and `user_data` must stay valid until the caller
// unregisters the returned id, since no destroy callback is given. `error` may be null and is left
// untouched on success.
guint export_interface(GDBusConnection* bus, const char* object_path, const char* introspection,
                       const GDBusInterfaceVTable& vtable, gpointer user_data, std::string* error) {
    GErrorSlot failure;
    std::unique_ptr<GDBusNodeInfo, NodeInfoDeleter> node(g_dbus_node_info_new_for_xml(introspection, failure.out()));
    guint registration = 0;
    // Registration is tried only after a good parse, so the slot holds at most one failure.
    if (node) {
        // The connection keeps its own reference to the interface description.
        registration = g_dbus_connection_register_object(bus, object_path, node->interfaces[0], &vtable,
                                                         user_data, nullptr, failure.out());
    }
    if (!registration && error) *error = failure.message();
    return registration;
}

}  // namespace plumo::tray
