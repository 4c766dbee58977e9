/*
 * Answers a tray host's D-Bus calls for a flat menu: one root item and the entries directly below
 * it. The host reads the tree through GetLayout or the property calls, which share properties_of,
 * and reports clicks through Event or EventGroup, which end in handle_event. Item ids come from
 * positions in the entry list, which stays the same after construction, so an id keeps its meaning
 * for the object's whole life. Ids from the bus are checked with has_item before they are used as
 * an index.
 */
#include "dbus_menu.h"

#include "dbus_export.h"

#include <algorithm>

namespace plumo::tray {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
// The layout never changes, so it keeps its first revision.
constexpr guint32 kLayoutRevision = 1;

// GDBus checks the arguments of an incoming call against this description before on_method_call
// runs, so the format strings there must match these signatures. A method or property added here
// also needs a branch in on_method_call or on_get_property.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// In a dbusmenu label "_" marks the access key; a label given as plain text doubles it.
std::string menu_label(const std::string& text) {
    // For example, "my_file" becomes "my__file", which the host draws with one underscore and no
    // access key.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

// "&s" lends a pointer into the variant and emplace_back copies the text, so the result may
// outlive the list.
std::vector<std::string> string_list(GVariant* list) {
    std::vector<std::string> items;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const char* item = nullptr;
    while (g_variant_iter_next(&iter, "&s", &item)) items.emplace_back(item);
    return items;
}

std::vector<int> id_list(GVariant* list) {
    std::vector<int> ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id)) ids.push_back(id);
    return ids;
}

// The element type is given because an array without children has nothing to take it from. The
// result is floating, and the tuple it is put in takes it over.
GVariant* empty_id_list() { return g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0); }

}  // namespace

DbusMenu::DbusMenu(std::vector<Entry> entries) : entries_(std::move(entries)) {}

// Unregistering stops further calls from reaching a destroyed object through the `this` given at
// export. A menu that was never exported has id 0 and skips this.
DbusMenu::~DbusMenu() {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
}

// The connection is kept as a plain pointer, so the caller must keep it alive until the menu is
// destroyed. The object's address is registered with the bus, which is one reason it must not be
// copied. The vtable has no setter because the properties are read-only.
bool DbusMenu::export_on(GDBusConnection* bus, const char* object_path, std::string* error) {
    static const GDBusInterfaceVTable vtable = {&DbusMenu::on_method_call, &DbusMenu::on_get_property, nullptr, {}};
    bus_ = bus;
    registration_ = export_interface(bus, object_path, kIntrospection, vtable, this, error);
    return registration_ != 0;
}

// Builds the property dictionary of one item as a floating variant. An empty `wanted` list asks
// for everything, and a name the item does not have is left out. `id` must have passed has_item,
// as it is not checked again here.
GVariant* DbusMenu::properties_of(int id, const std::vector<std::string>& wanted) const {
    auto is_wanted = [&](const char* name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    // Only the root says that it has a submenu; entries carry label, enabled and visible instead.
    if (id == 0) {
        if (is_wanted("children-display")) {
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
        }
    } else {
        // Ids start at 1 because 0 is the root, so id 1 is entries_[0].
        const Entry& entry = entries_[static_cast<std::size_t>(id - 1)];
        if (is_wanted("label")) {
            g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(menu_label(entry.label).c_str()));
        }
        if (is_wanted("enabled")) g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(TRUE));
        if (is_wanted("visible")) g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&properties);
}

// Gives an item as id, properties and children. With two entries, layout_of(0, 1) yields the root
// with items 1 and 2, each built at depth 0. With depth -1 the entries are built at -2, which does
// no harm because an entry has no children to descend into.
GVariant* DbusMenu::layout_of(int id, int depth, const std::vector<std::string>& wanted) const {
    GVariantBuilder children;
    // The explicit type lets the builder end as a valid empty array when no child is added.
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // A depth of -1 asks for the whole tree, 0 for the item alone.
    if (id == 0 && depth != 0) {
        for (std::size_t index = 0; index < entries_.size(); ++index) {
            g_variant_builder_add(&children, "v", layout_of(static_cast<int>(index + 1), depth - 1, wanted));
        }
    }
    // The tuple takes over the floating dictionary and ends the children builder, so neither needs
    // freeing here.
    return g_variant_new("(i@a{sv}av)", id, properties_of(id, wanted), &children);
}

bool DbusMenu::handle_event(int id, const char* event_id) {
    if (!has_item(id)) return false;
    // Other events, and any event on the root, are accepted without effect; the true result only
    // says that the item exists.
    if (id > 0 && g_strcmp0(event_id, "clicked") == 0) {
        const auto& handler = entries_[static_cast<std::size_t>(id - 1)].on_clicked;
        if (handler) handler();
    }
    return true;
}

void DbusMenu::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method_name,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusMenu*>(data);
    const std::string method = method_name;
    // Answering with an error finishes the invocation, so callers must return straight afterwards.
    auto unknown_item = [&](int id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "There is no menu item %d", id);
    };

    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // "@as" hands over a reference, which the temporary VariantPtr releases once the strings
        // have been copied.
        const auto wanted = string_list(VariantPtr(names).get());
        if (!self->has_item(parent)) return unknown_item(parent);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, self->layout_of(parent, depth, wanted)));
    } else if (method == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        std::vector<int> asked = id_list(VariantPtr(ids).get());
        const auto wanted = string_list(VariantPtr(names).get());
        // No ids means every item.
        if (asked.empty()) {
            // The root is included: with three entries the ids are 0, 1, 2 and 3.
            for (int id = 0; id <= static_cast<int>(self->entries_.size()); ++id) asked.push_back(id);
        }
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (int id : asked) {
            // Unknown ids are left out of the answer instead of failing the call, so one stale id
            // does not cost the host the others.
            if (self->has_item(id)) g_variant_builder_add(&result, "(i@a{sv})", id, self->properties_of(id, wanted));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        if (!self->has_item(id)) return unknown_item(id);
        // The dictionary comes back floating. It is sunk first so that VariantPtr owns a real
        // reference and can release it.
        VariantPtr properties(g_variant_ref_sink(self->properties_of(id, {name})));
        VariantPtr value(g_variant_lookup_value(properties.get(), name, nullptr));
        // Covers both unknown names and names that do not fit the item, such as "children-display"
        // on an entry.
        if (!value) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "Menu item %d has no property %s", id, name);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (method == "Event") {
        gint32 id = 0;
        const char* event_id = nullptr;
        // The event's data and time stamp are not needed; null pointers skip them.
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        if (!self->has_item(id)) return unknown_item(id);
        // Copied because `event_id` points into the call's parameters, which may be freed with the
        // invocation once the answer is given.
        const std::string event = event_id;
        // The host gets its answer before the handler acts.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->handle_event(id, event.c_str());
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // Events are collected first and run after the answer, as for a single Event. The names
        // are copied for the same reason: they are borrowed from the parameters.
        std::vector<std::pair<int, std::string>> valid;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event_id = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
            if (self->has_item(id)) {
                valid.emplace_back(id, event_id);
            } else {
                // With two entries, events for ids 1 and 9 return 9 as an error while the event
                // for 1 still runs.
                g_variant_builder_add(&errors, "i", id);
            }
        }
        // The "a(isvu)" format allocates this iterator, so it has to be freed here.
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& [item, event] : valid) self->handle_event(item, event.c_str());
    } else if (method == "AboutToShow") {
        // The layout is fixed, so the host never needs to fetch it again before showing the menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", empty_id_list(), empty_id_list()));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "%s has no method %s", kInterface, method_name);
    }
}

// GDBus takes over the floating value returned here. A null result must come with `error` set,
// which the last branch does.
GVariant* DbusMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property_name, GError** error, gpointer) {
    const std::string name = property_name;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s has no property %s", kInterface, property_name);
    return nullptr;
}

}  // namespace plumo::tray
