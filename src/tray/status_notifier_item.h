// The tray icon as an org.kde.StatusNotifierItem on the session bus. It registers with the
// org.kde.StatusNotifierWatcher (the tray host's registry) as soon as one is there, and again
// whenever a new one appears: many desktops start their tray host late, or have none.
#pragma once

#include "dbus_export.h"
#include "gobject_ptr.h"
#include "tray_icon_image.h"

#include <functional>
#include <memory>
#include <gio/gio.h>
#include <string>
#include <vector>

namespace plumo::tray {

class StatusNotifierItem {
public:
    struct Appearance {
        std::string id;
        std::string title;  // also the tooltip
        std::vector<IconPixmap> icon;
        std::string menu_path;  // the com.canonical.dbusmenu object of the icon's menu
    };

    // `on_activate` runs when the icon itself is clicked; it may be empty.
    StatusNotifierItem(Appearance appearance, std::function<void()> on_activate);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Exports the item, takes its bus name and starts watching for the watcher. False with
    // the reason when the bus refuses the object.
    bool publish(GDBusConnection* bus, std::string* error);

    const std::string& bus_name() const { return bus_name_; }

private:
    static void on_method_call(GDBusConnection*, const char* sender, const char* object_path,
                               const char* interface_name, const char* method_name, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* object_path,
                                     const char* interface_name, const char* property_name, GError** error,
                                     gpointer self);
    void register_with_watcher();

    Appearance appearance_;
    std::function<void()> on_activate_;
    VariantPtr icon_pixmap_;  // built once, handed out by reference
    GDBusConnection* bus_ = nullptr;                          // outlives this item
    GObjectPtr<GCancellable> cancellable_;
    std::string bus_name_;
    guint registration_ = 0;
    guint name_owner_ = 0;
    guint watcher_watch_ = 0;
};

}  // namespace plumo::tray
