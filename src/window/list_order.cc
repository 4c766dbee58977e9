/*
 * Sorts the shown downloads with one custom sorter on a GtkSortListModel. take_sort_fields copies
 * figures from the tasks into the items, and compare_items then reads those copies and the
 * window's current list_order, so the copies must be fresh before the sorter signals a change. A
 * menu choice goes from on_order_action through set_list_order to show_order, which also writes
 * the action states back. Renames and queue moves sort again through sort_soon, moving figures
 * through a timer. build_list_order and build_sort_button must run before follow_list_order, which
 * applies the saved order and starts watching the list.
 */
#include "window/list_order.h"

#include "download/task.h"
#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/download_item.h"
#include "window/main_window.h"

#include <adwaita.h>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr const char* kOrderKey = "download_list_sort";
constexpr guint kLiveOrderSeconds = 1;

// Orders by figures that change as downloads move; they are looked at again once a second.
bool is_live(SortKey key) { return key == SortKey::size || key == SortKey::progress || key == SortKey::speed; }

// The order is read from the window at each comparison, not fixed when the sorter is made. One
// sorter can therefore serve all orders, but a new order has no effect until gtk_sorter_changed is
// called.
int compare_items(gconstpointer a, gconstpointer b, gpointer data) {
    const auto* win = static_cast<const MainWindow*>(data);
    auto* first = PLUMO_DOWNLOAD_ITEM(const_cast<gpointer>(a));
    auto* second = PLUMO_DOWNLOAD_ITEM(const_cast<gpointer>(b));
    return compare_for_order(download_item_sort_fields(first), download_item_sort_fields(second),
                             win->content().list_order);
}

// The figures of every listed download, taken once, so that the sort itself only compares
// numbers and keys.
void take_sort_fields(MainWindow& win) {
    // Walks the store and not the sorted model, because the index has to be the place in the queue
    // whatever order is on show.
    GListModel* store = G_LIST_MODEL(win.content().download_store.get());
    const guint count = g_list_model_get_n_items(store);
    for (guint i = 0; i < count; ++i) {
        // g_list_model_get_item hands over a reference, which the adopting pointer gives back at
        // the end of each round.
        GObjectPtr<PlumoDownloadItem> item =
            GObjectPtr<PlumoDownloadItem>::adopt(PLUMO_DOWNLOAD_ITEM(g_list_model_get_item(store, i)));
        // With three items, `added` becomes 3, 2 and 1 from the front of the store, so a larger
        // number means newer.
        SortFields& fields = download_item_sort_fields(item.get());
        // The store stands in the queue's order, newest first; a download moved in the queue
        // is a new item at its new place, whose number from its making says nothing of that.
        fields.added = count - i;
        const auto& state = download_item_state(item.get());
        // An item without a state still gets its new `added` number; its other fields keep what
        // they held.
        if (!state) continue;
        const DownloadView view = state->view();
        fields.progress = view.fraction;
        // Collation keys cost more than the plain figures, so they are made for the name order
        // alone. Two such keys compared byte by byte give the locale's order; a failed key becomes
        // the empty string.
        if (win.content().list_order.key == SortKey::name) {
            GCharPtr key(g_utf8_collate_key(view.name.c_str(), -1));
            fields.name_key = key ? key.get() : "";
        }
        // Without a task, speed and size stay as last taken; without an engine download, size
        // alone does.
        if (auto task = download_item_task(item.get())) {
            fields.speed = task->speed.load();
            if (auto download = task->engine_download()) fields.size = download->total_length();
        }
    }
}

void sort_again(MainWindow& win) {
    if (!win.content().download_sorter) return;
    // Must come before the change signal, since the sort that the signal sets off compares the
    // stored fields.
    take_sort_fields(win);
    gtk_sorter_changed(GTK_SORTER(win.content().download_sorter.get()), GTK_SORTER_CHANGE_DIFFERENT);
}

// Marks a sort already posted. The mark sits on the sorter itself, so it goes away with it.
constexpr const char* kSortPendingKey = "plumo-sort-pending";

// Once for all the changes at hand.
void sort_soon(MainWindow& win) {
    GObject* sorter = G_OBJECT(win.content().download_sorter.get());
    if (!sorter || g_object_get_data(sorter, kSortPendingKey)) return;
    g_object_set_data(sorter, kSortPendingKey, GINT_TO_POINTER(1));
    win.ref().post([](MainWindow& win) {
        if (!win.content().download_sorter) return;
        // Cleared before sorting, so that a change arriving after this point can post another
        // sort.
        g_object_set_data(G_OBJECT(win.content().download_sorter.get()), kSortPendingKey, nullptr);
        // The order may have gone back to the default since the post; the model then has no sorter
        // and nothing needs sorting.
        if (!(win.content().list_order == SortOrder{})) sort_again(win);
    });
}

// While a live order is shown: its figures are looked at once a second, and the timer ends
// with that order.
void keep_live_order(MainWindow& win) {
    // A nonzero live_order_timer means a timer is running. Going from speed to size keeps that
    // timer, as it reads the current key at each tick.
    if (!is_live(win.content().list_order.key) || win.content().live_order_timer) return;
    // The timer holds its own WindowRef, freed by the destroy function below, so a tick after the
    // window has gone finds null and ends.
    auto* ref = new WindowRef(win.ref());
    win.content().live_order_timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kLiveOrderSeconds,
        [](gpointer data) -> gboolean {
            MainWindow* win = static_cast<WindowRef*>(data)->get();
            if (!win) return G_SOURCE_REMOVE;
            if (!is_live(win->content().list_order.key)) {
                // Zeroed before the source is removed; a stale id would keep keep_live_order from
                // starting a timer for the next live order.
                win->content().live_order_timer = 0;
                return G_SOURCE_REMOVE;
            }
            sort_again(*win);
            return G_SOURCE_CONTINUE;
        },
        ref, [](gpointer data) { delete static_cast<WindowRef*>(data); });
}

void show_order(MainWindow& win, SortOrder order) {
    // Stored first, because compare_items and take_sort_fields both read it from the window.
    win.content().list_order = order;
    GtkSortListModel* sorted = win.content().sorted_downloads;
    if (!sorted) return;
    if (order == SortOrder{}) {
        // The store is newest first already.
        gtk_sort_list_model_set_sorter(sorted, nullptr);
    } else {
        take_sort_fields(win);
        // With the sorter already in place, the model learns of the new order from the change
        // signal; otherwise, setting the sorter does the first sort.
        if (gtk_sort_list_model_get_sorter(sorted)) {
            gtk_sorter_changed(GTK_SORTER(win.content().download_sorter.get()), GTK_SORTER_CHANGE_DIFFERENT);
        } else {
            gtk_sort_list_model_set_sorter(sorted, GTK_SORTER(win.content().download_sorter.get()));
        }
    }
    keep_live_order(win);
    // The menu's radio items follow, without running their handler again.
    if (auto* actions = G_ACTION_MAP(g_object_get_data(G_OBJECT(win.content().content_box), "plumo-order-actions"))) {
        // The name splits at its first dash: "size-ascending" gives "size" for one action and
        // "ascending" for the other.
        const std::string name = sort_order_name(order);
        const auto dash = name.find('-');
        g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(actions, "sort-key")),
                                  g_variant_new_string(name.substr(0, dash).c_str()));
        g_simple_action_set_state(G_SIMPLE_ACTION(g_action_map_lookup_action(actions, "sort-direction")),
                                  g_variant_new_string(name.substr(dash + 1).c_str()));
    }
}

// Handles "change-state" for both actions; the action's name tells which half of the order was
// chosen.
void on_order_action(GSimpleAction* action, GVariant* value, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    MainWindow* win = ref->get();
    // A GSimpleAction with a change-state handler does not take the new state by itself, so it is
    // set here.
    g_simple_action_set_state(action, value);
    if (!win) return;
    SortOrder order = list_order(*win);
    const std::string chosen = g_variant_get_string(value, nullptr);
    std::string key = sort_order_name(order);
    // The half that was not chosen is kept from the current order: with speed descending shown,
    // choosing "ascending" gives "speed-ascending".
    key = key.substr(0, key.find('-'));
    std::string direction = order.descending ? "descending" : "ascending";
    if (std::string(g_action_get_name(G_ACTION(action))) == "sort-key") {
        key = chosen;
    } else {
        direction = chosen;
    }
    // A name that does not parse, or an order already shown, changes and saves nothing.
    if (auto next = sort_order_named(key + "-" + direction); next && !(*next == order)) set_list_order(*win, *next);
}

// The caller owns the returned menu. The word after "::" is the action's target, and a radio item
// is marked when it equals the action's state, so these words must match the halves of
// sort_order_name.
GMenu* sort_menu() {
    GMenu* menu = g_menu_new();
    GObjectPtr<GMenu> keys = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(keys.get(), gettext("Date Added"), "downloads.sort-key::added");
    g_menu_append(keys.get(), gettext("Name"), "downloads.sort-key::name");
    g_menu_append(keys.get(), gettext("Size"), "downloads.sort-key::size");
    g_menu_append(keys.get(), gettext("Progress"), "downloads.sort-key::progress");
    g_menu_append(keys.get(), gettext("Speed"), "downloads.sort-key::speed");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(keys.get()));
    GObjectPtr<GMenu> directions = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(directions.get(), gettext("Ascending"), "downloads.sort-direction::ascending");
    g_menu_append(directions.get(), gettext("Descending"), "downloads.sort-direction::descending");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(directions.get()));
    return menu;
}

}  // namespace

GListModel* build_list_order(MainWindow& win, GListModel* below) {
    // The sorter gets a plain pointer to the window with no destroy function, so the window has to
    // outlive any sorting.
    win.content().download_sorter = GObjectPtr<GtkCustomSorter>::adopt(gtk_custom_sorter_new(compare_items, &win, nullptr));
    // Made without a sorter: rows pass through in the store's order until show_order sets one.
    win.content().sorted_downloads = gtk_sort_list_model_new(below, nullptr);
    return G_LIST_MODEL(win.content().sorted_downloads);
}

GtkWidget* build_sort_button(MainWindow& win) {
    GSimpleActionGroup* actions = g_simple_action_group_new();
    const struct {
        const char* name;
        const char* initial;
    } choices[] = {{"sort-key", "added"}, {"sort-direction", "descending"}};
    for (const auto& choice : choices) {
        GSimpleAction* action = g_simple_action_new_stateful(choice.name, G_VARIANT_TYPE_STRING,
                                                             g_variant_new_string(choice.initial));
        g_signal_connect_data(action, "change-state", G_CALLBACK(on_order_action), new WindowRef(win.ref()),
                              [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
                              GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
        g_object_unref(action);
    }
    gtk_widget_insert_action_group(GTK_WIDGET(win.content().content_box), "downloads", G_ACTION_GROUP(actions));
    // The widget took its own reference above; the one from creation moves into this data entry,
    // where show_order finds the group.
    g_object_set_data_full(G_OBJECT(win.content().content_box), "plumo-order-actions", actions, g_object_unref);

    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "view-sort-descending-symbolic");
    gtk_widget_set_tooltip_text(button, gettext("Sort Downloads"));
    gtk_widget_add_css_class(button, "flat");
    GObjectPtr<GMenu> menu = GObjectPtr<GMenu>::adopt(sort_menu());
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu.get()));
    return button;
}

void follow_list_order(MainWindow& win) {
    // Missing or unknown saved text falls back to the default order. show_order is called
    // directly, so loading the setting does not write it back.
    show_order(win, sort_order_named(win.appconf().text(kOrderKey)).value_or(SortOrder{}));
    win.downloads().watch([&win](const ListChange& change) {
        // A new name moves a row in the name order; the other orders look again each second.
        if (change.kind == ListChange::Kind::state && (change.changed & change::name) &&
            win.content().list_order.key == SortKey::name) {
            sort_soon(win);
        }
        // A download moved in the queue (or retried in its place) comes back as an item
        // inserted before the newest; the order by date added looks again.
        if (change.kind == ListChange::Kind::inserted && change.index + change.count < win.downloads().size() &&
            win.content().list_order.key == SortKey::added) {
            // In a list of 5, one download inserted at index 2 gives 3 < 5 and sorts again; at
            // index 4 it gives 5, is the newest, and needs no new numbers.
            sort_soon(win);
        }
    });
}

SortOrder list_order(const MainWindow& win) { return win.content().list_order; }

void set_list_order(MainWindow& win, SortOrder order) {
    show_order(win, order);
    win.appconf().set(kOrderKey, sort_order_name(order));
    win.save_appconf();
}

}  // namespace plumo
