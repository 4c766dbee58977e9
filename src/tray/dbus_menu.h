// A fixed menu of plain entries, exported as com.canonical.dbusmenu so that a tray host can
// draw it and report the entry the user chose.
#pragma once

#include <functional>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace plumo::tray {

class DbusMenu {
public:
    struct Entry {
        std::string label;
        std::function<void()> on_clicked;
    };

    // The entries get the ids 1, 2, ... in this order under the root item 0.
    explicit DbusMenu(std::vector<Entry> entries);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Exports the menu at `object_path`; false with the reason when the bus refuses it.
    bool export_on(GDBusConnection* bus, const char* object_path, std::string* error);

private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* object_path,
                               const char* interface_name, const char* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* object_path,
                                     const char* interface_name, const char* property_name, GError** error,
                                     gpointer self);

    bool has_item(int id) const { return id >= 0 && id <= static_cast<int>(entries_.size()); }
    GVariant* properties_of(int id, const std::vector<std::string>& wanted) const;
    GVariant* layout_of(int id, int depth, const std::vector<std::string>& wanted) const;
    // Runs the entry's handler for a "clicked" event; false for an unknown id.
    bool handle_event(int id, const char* event_id);

    std::vector<Entry> entries_;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
};

}  // namespace plumo::tray
