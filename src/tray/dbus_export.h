// Exports one D-Bus interface, described by its introspection text, at an object path.
#pragma once

#include <gio/gio.h>
#include <memory>
#include <string>

namespace plumo::tray {

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
// Owns one reference to a GVariant (sink floating ones first).
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// The registration id, or 0 with the reason in `error`.
guint export_interface(GDBusConnection* bus, const char* object_path, const char* introspection,
                       const GDBusInterfaceVTable& vtable, gpointer user_data, std::string* error);

}  // namespace plumo::tray
