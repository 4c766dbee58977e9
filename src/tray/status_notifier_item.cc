/*
 * Shows a tray icon by exporting an item object on the bus and announcing it to the tray's watcher
 * service. The steps form a chain: publish exports the object and asks for a bus name, owning that
 * name starts a watch on the watcher, and each appearance of the watcher leads to
 * register_with_watcher. A tray host that starts late or restarts therefore gets the icon without
 * another publish. Afterwards the host reads the icon and texts as properties and sends clicks as
 * method calls. The callbacks get a plain pointer to the object, so the destructor has to undo
 * each step.
 */
#include "status_notifier_item.h"

#include "dbus_export.h"
#include "gobject_ptr.h"
#include "log.h"

#include <unistd.h>

namespace plumo::tray {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The interface as hosts see it. Its properties are answered in on_get_property and its methods in
// on_method_call, so an addition here needs a matching branch there, with a value of the type
// declared here.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Packs each size as width, height and raw bytes. The 1 is the element size, so argb.size() counts
// bytes, and GLib copies them into the variant. With no sizes the result is a valid empty list,
// because the builder is given its type up front.
GVariant* pixmap_list(const std::vector<IconPixmap>& sizes) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const IconPixmap& pixmap : sizes) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", pixmap.width, pixmap.height, bytes);
    }
    return g_variant_builder_end(&list);
}

// The element type has to be named, since an empty array has no child to take it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The pixmap variant is built once and kept, so that property reads need not copy the icon again.
// It is made from the member because the parameter has been moved from by then; appearance_ must
// therefore be declared before icon_pixmap_, as members are initialised in declaration order.
StatusNotifierItem::StatusNotifierItem(Appearance appearance, std::function<void()> on_activate)
    : appearance_(std::move(appearance)),
      on_activate_(std::move(on_activate)),
      icon_pixmap_(g_variant_ref_sink(pixmap_list(appearance_.icon))),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

StatusNotifierItem::~StatusNotifierItem() {
    // Ends a registration call still under way. Its callback does not use this object, so it may
    // run after the destruction.
    g_cancellable_cancel(cancellable_.get());
    // An id of 0 means that the step was never reached, so an item whose publish failed or was
    // never called is destroyed correctly too.
    if (watcher_watch_) g_bus_unwatch_name(watcher_watch_);
    if (name_owner_) g_bus_unown_name(name_owner_);
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
}

// A true result means only that the object is exported. The name and the registration follow later
// from the main loop, and their failures go to the log. The connection is kept as a plain pointer
// and must outlive the item.
bool StatusNotifierItem::publish(GDBusConnection* bus, std::string* error) {
    static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::on_method_call,
                                                &StatusNotifierItem::on_get_property, nullptr, {}};
    bus_ = bus;
    // The object is exported before the name is requested, so that a host which learns the name
    // finds the object already there.
    registration_ = export_interface(bus, kItemPath, kIntrospection, vtable, this, error);
    if (!registration_) return false;

    // The name hosts expect of an item: one per process and item.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    // For process 4242 the name ends in "-4242-1". DO_NOT_QUEUE makes a name that is already taken
    // fail at once, through the last callback, instead of waiting for its owner to leave. The
    // unary plus turns each lambda into the plain function pointer GLib expects, so they capture
    // nothing and get the item as data.
    name_owner_ = g_bus_own_name_on_connection(
        bus, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        +[](GDBusConnection*, const char*, gpointer data) {
            auto* self = static_cast<StatusNotifierItem*>(data);
            // Keeps a single watch if the name is acquired more than once; a second one would
            // overwrite the id and could no longer be removed.
            if (self->watcher_watch_) return;
            self->watcher_watch_ = g_bus_watch_name_on_connection(
                self->bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                +[](GDBusConnection*, const char*, const char*, gpointer item) {
                    static_cast<StatusNotifierItem*>(item)->register_with_watcher();
                },
                +[](GDBusConnection*, const char*, gpointer) {
                    log_line("No tray host is running; the tray icon shows once one starts.");
                },
                self, nullptr);
        },
        +[](GDBusConnection*, const char* name, gpointer) {
            log_line(std::string("The tray icon could not keep its bus name ") + name + ".");
        },
        this, nullptr);
    return true;
}

// Sends the bus name to the watcher without waiting for the answer. It can run several times in
// the item's life, once for each appearance of the watcher, and needs bus_name_ to be set, which
// publish does before any watch exists.
void StatusNotifierItem::register_with_watcher() {
    g_dbus_connection_call(
        bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer) {
            // The outcome is only logged. A cancelled call is passed over in silence, since that
            // is the destructor's doing and not a refusal by the host.
            GErrorSlot failure;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, failure.out());
            if (reply) {
                g_variant_unref(reply);
                log_line("The tray icon is registered with the tray host.");
            } else if (!g_error_matches(*failure.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                log_line(std::string("The tray host did not take the tray icon: ") + failure.message());
            }
        },
        nullptr);
}

void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method_name, GVariant*, GDBusMethodInvocation* invocation,
                                        gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string method = method_name;
    if (method == "Activate" || method == "ContextMenu" || method == "SecondaryActivate" || method == "Scroll") {
        // The host is answered before the handler runs, so a slow handler does not keep it
        // waiting. ContextMenu, SecondaryActivate and Scroll are accepted but do nothing more.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The host draws the menu itself; a click on the icon runs `on_activate` when given.
        if (method == "Activate" && self->on_activate_) self->on_activate_();
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "%s has no method %s", kItemInterface, method_name);
}

GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                              const char* property_name, GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const std::string name = property_name;
    const Appearance& look = self->appearance_;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(look.id.c_str());
    if (name == "Title") return g_variant_new_string(look.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // Points the host to the object path where the menu is exported; the menu itself is not part
    // of this object.
    if (name == "Menu") return g_variant_new_object_path(look.menu_path.c_str());
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // GDBus drops one reference of the value it is given, so an extra one is taken here to keep
    // the cached icon alive for the next read.
    if (name == "IconPixmap") return g_variant_ref(self->icon_pixmap_.get());
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    // IconName is left empty, so the picture comes from IconPixmap alone.
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
        name == "AttentionIconName" || name == "AttentionMovieName") {
        return g_variant_new_string("");
    }
    if (name == "ToolTip") {
        // The tooltip has no icon name and no pixmaps, just the title as its heading and an empty
        // body.
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look.title.c_str(), "");
    }
    // A null result has to come with `error` set, so that GDBus can pass the failure on to the
    // caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s has no property %s", kItemInterface,
                property_name);
    return nullptr;
}

}  // namespace plumo::tray
