// A tray host on the test's private session bus: it owns org.kde.StatusNotifierWatcher,
// records the items that register, and reads and clicks their menus as a panel would.
#pragma once

#include "gobject_ptr.h"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

class FakeTrayHost {
public:
    struct Item {
        std::string sender;   // the item's unique bus name
        std::string service;  // what it registered (its well-known name)
    };

    FakeTrayHost();
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    // Takes and gives up the watcher's name, as a panel starting and ending would.
    void start_watcher();
    void stop_watcher();

    // Registrations in the order they came; they arrive while the main loop runs.
    const std::vector<Item>& items() const { return items_; }

    // The labels of the item's menu, top to bottom, as com.canonical.dbusmenu's GetLayout
    // reports them.
    std::vector<std::string> menu_labels(const Item& item);
    // Chooses the menu entry at `index` (0 = first) the way a panel reports a click.
    void click(const Item& item, int index);
    // Clicks the icon itself.
    void activate(const Item& item);
    // A property of the org.kde.StatusNotifierItem.
    VariantPtr item_property(const Item& item, const char* name);
    // Whether `name` has an owner on the bus.
    bool name_has_owner(const std::string& name);

private:
    VariantPtr call(const std::string& destination, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type);
    std::vector<VariantPtr> menu_entries(const Item& item);
    std::string menu_path(const Item& item);

    GObjectPtr<GDBusConnection> bus_;
    guint registration_ = 0;
    std::vector<Item> items_;
};

}  // namespace plumo::test
