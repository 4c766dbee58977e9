/*
 * Lets the user carry a download's card within the list and turns the place of the drop into a
 * move in the queue. One drag source and one drop target sit on the list itself, so the handlers
 * work out from the pointer's position which row is meant. on_prepare decides whether a drag may
 * start and hands over the row's item, on_motion draws the line, and on_drop passes both downloads
 * to move_in_queue_beside. They share one RowDrag record kept on the list, which follow_row_drags
 * creates before it connects them.
 */
#include "window/row_drag.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/download_item.h"
#include "window/list_order.h"
#include "window/main_window.h"
#include "window/queue_order.h"
#include "window/style_sheet.h"
#include "window/toasts.h"

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr const char* kDragKey = "plumo-row-drag";
constexpr const char* kSourceKey = "plumo-row-drag-source";
constexpr const char* kTargetKey = "plumo-row-drop-target";
// These class names are spelled out again in kDragStyleSheet, so change both together. They go on
// the list item, the grid's direct child, and not on the card inside it.
constexpr const char* kAboveClass = "drop-above";
constexpr const char* kBelowClass = "drop-below";
constexpr const char* kDraggedClass = "dragged";

// The line that shows where a dropped row lands goes along the card's edge, in the gap the
// list leaves between cards; the dragged card fades while it is carried.
constexpr const char* kDragStyleSheet =
    "gridview.download-list > child.drop-above > .card { box-shadow: 0 -4px 0 0 @accent_bg_color; }\n"
    "gridview.download-list > child.drop-below > .card { box-shadow: 0 4px 0 0 @accent_bg_color; }\n"
    "gridview.download-list > child.dragged > .card { opacity: 0.5; }\n";

void add_drag_style() {
    // One step above the application priority, so these rules win over style sheets added at that
    // priority.
    static GtkCssProvider* provider = nullptr;
    add_style_sheet_once(provider, kDragStyleSheet, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

// What one drag has marked: the list item the line stands at and the one carried.
struct RowDrag {
    // Both hold a reference, so the classes can still be taken off after the list has let go of
    // the widget.
    GObjectPtr<GtkWidget> marked;
    GObjectPtr<GtkWidget> dragged;
};

// Needs the record that follow_row_drags puts on the list; the pointer is not checked.
RowDrag& drag_of(MainWindow& win) {
    return *static_cast<RowDrag*>(g_object_get_data(G_OBJECT(win.content().download_list), kDragKey));
}

// The list item (the card's parent) under the point (x, y) of the list, or null.
GtkWidget* item_at(MainWindow& win, double x, double y) {
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    // The pick gives the deepest widget, such as a label in the card, so the loop climbs until the
    // parent is the list. The list's own empty space gives null, and so does a child whose first
    // child is no download card.
    for (GtkWidget* widget = gtk_widget_pick(list, x, y, GTK_PICK_DEFAULT); widget && widget != list;
         widget = gtk_widget_get_parent(widget)) {
        if (gtk_widget_get_parent(widget) == list) {
            GtkWidget* card = gtk_widget_get_first_child(widget);
            return card && download_row_of(card) ? widget : nullptr;
        }
    }
    return nullptr;
}

DownloadRow* row_of_item(GtkWidget* item) {
    GtkWidget* card = item ? gtk_widget_get_first_child(item) : nullptr;
    return card ? download_row_of(card) : nullptr;
}

// The item the list shows for `row`, with its task; null when it shows none.
GObjectPtr<PlumoDownloadItem> shown_item_of(MainWindow& win, const DownloadRow& row) {
    GListModel* model = G_LIST_MODEL(win.content().download_selection);
    const guint count = g_list_model_get_n_items(model);
    for (guint i = 0; row.state && i < count; ++i) {
        // The model hands out a new reference with each item, so it is adopted rather than
        // retained. A row without a state skips the loop and finds nothing.
        GObjectPtr<PlumoDownloadItem> item =
            GObjectPtr<PlumoDownloadItem>::adopt(PLUMO_DOWNLOAD_ITEM(g_list_model_get_item(model, i)));
        if (item && download_item_state(item.get()) == row.state) return item;
    }
    return {};
}

std::shared_ptr<DownloadThread> task_of(PlumoDownloadItem* item) {
    return item ? std::dynamic_pointer_cast<DownloadThread>(download_item_task(item)) : nullptr;
}

bool in_queue(const DownloadThread& task) { return !task.is_complete.load() && !task.cancelled.load(); }

// The rows stand in the queue's order (read from its end).
bool in_queue_order(const MainWindow& win) { return list_order(win) == SortOrder{}; }

// Whether the point (x, y) of the list is in the upper half of `item`.
bool upper_half(MainWindow& win, GtkWidget* item, double x, double y) {
    graphene_point_t inside;
    const graphene_point_t at = {static_cast<float>(x), static_cast<float>(y)};
    // When the point cannot be translated, the upper half is assumed. Otherwise the exact middle
    // counts as lower: in an item 80 high, y = 39 is upper and y = 40 is lower.
    if (!gtk_widget_compute_point(GTK_WIDGET(win.content().download_list), item, &at, &inside)) return true;
    return inside.y < gtk_widget_get_height(item) / 2.0f;
}

void clear_mark(RowDrag& drag) {
    // Which of the two classes was set is not recorded, so both are removed; taking off an absent
    // class does nothing.
    if (drag.marked) {
        gtk_widget_remove_css_class(drag.marked.get(), kAboveClass);
        gtk_widget_remove_css_class(drag.marked.get(), kBelowClass);
    }
    drag.marked.reset();
}

GdkContentProvider* on_prepare(MainWindow& win, GtkDragSource* source, double x, double y) {
    GtkWidget* item = item_at(win, x, y);
    DownloadRow* row = row_of_item(item);
    if (!row) return nullptr;
    GObjectPtr<PlumoDownloadItem> shown = shown_item_of(win, *row);
    auto task = task_of(shown.get());
    // Checked before the order, so a finished or cancelled row refuses the drag without showing
    // the toast. Returning null is what keeps the drag from starting.
    if (!task || !in_queue(*task)) return nullptr;
    if (!in_queue_order(win)) {
        show_toast(win, gettext("To move downloads by dragging, sort them by Date Added, Descending"));
        return nullptr;
    }
    RowDrag& drag = drag_of(win);
    // Kept for drag-begin, which fades this item, and for on_motion, which offers no landing place
    // on it.
    drag.dragged = GObjectPtr<GtkWidget>::retain(item);
    // The card itself goes with the pointer, held where it was taken.
    GObjectPtr<GdkPaintable> picture = GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(row->card));
    graphene_point_t held = {0, 0};
    const graphene_point_t at = {static_cast<float>(x), static_cast<float>(y)};
    gtk_widget_compute_point(GTK_WIDGET(win.content().download_list), row->card, &at, &held);
    gtk_drag_source_set_icon(source, picture.get(), static_cast<int>(held.x), static_cast<int>(held.y));
    return gdk_content_provider_new_typed(PLUMO_TYPE_DOWNLOAD_ITEM, shown.get());
}

GdkDragAction on_motion(MainWindow& win, double x, double y) {
    RowDrag& drag = drag_of(win);
    GtkWidget* item = in_queue_order(win) ? item_at(win, x, y) : nullptr;
    // No action means that a drop is refused here: between cards, on the carried row itself, or
    // once the list is sorted otherwise.
    if (!item || item == drag.dragged.get()) {
        clear_mark(drag);
        return GdkDragAction(0);
    }
    const char* mark = upper_half(win, item, x, y) ? kAboveClass : kBelowClass;
    // Motion arrives for each small step of the pointer; the classes change only when the row or
    // the half of it does.
    if (drag.marked.get() != item || !gtk_widget_has_css_class(item, mark)) {
        clear_mark(drag);
        drag.marked = GObjectPtr<GtkWidget>::retain(item);
        gtk_widget_add_css_class(item, mark);
    }
    return GDK_ACTION_MOVE;
}

// Worked example: the queue A, B, C is shown as C, B, A. Dropping A on the upper half of C passes
// after = true, so the queue becomes B, C, A and the list shows A, C, B.
gboolean on_drop(MainWindow& win, const GValue* value, double x, double y) {
    RowDrag& drag = drag_of(win);
    clear_mark(drag);
    if (!value || !G_VALUE_HOLDS(value, PLUMO_TYPE_DOWNLOAD_ITEM) || !in_queue_order(win)) return FALSE;
    auto dragged = task_of(PLUMO_DOWNLOAD_ITEM(g_value_get_object(value)));
    GtkWidget* item = item_at(win, x, y);
    DownloadRow* row = row_of_item(item);
    // Asked again although on_prepare did: the download may have finished or been cancelled while
    // it was carried.
    if (!dragged || !row || !in_queue(*dragged)) return FALSE;
    GObjectPtr<PlumoDownloadItem> shown = shown_item_of(win, *row);
    auto target = task_of(shown.get());
    if (!target || target == dragged) return FALSE;
    // Newest first: what stands above a row comes after it in the queue.
    move_in_queue_beside(win, dragged, *target, upper_half(win, item, x, y));
    return TRUE;
}

void on_drag_end(MainWindow& win) {
    RowDrag& drag = drag_of(win);
    clear_mark(drag);
    if (drag.dragged) gtk_widget_remove_css_class(drag.dragged.get(), kDraggedClass);
    drag.dragged.reset();
}

}  // namespace

void follow_row_drags(MainWindow& win) {
    add_drag_style();
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    // The list owns the record and deletes it through this callback. It is set before the handlers
    // are connected, as they read it through drag_of.
    g_object_set_data_full(G_OBJECT(list), kDragKey, new RowDrag, [](gpointer data) { delete static_cast<RowDrag*>(data); });

    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
    win.ref().connect(source, "prepare", [](MainWindow& win, GtkDragSource* source, double x, double y) {
        return on_prepare(win, source, x, y);
    });
    win.ref().connect(source, "drag-begin", [](MainWindow& win, GtkDragSource*, GdkDrag*) {
        if (RowDrag& drag = drag_of(win); drag.dragged) gtk_widget_add_css_class(drag.dragged.get(), kDraggedClass);
    });
    win.ref().connect(source, "drag-end", [](MainWindow& win, GtkDragSource*, GdkDrag*, gboolean) { on_drag_end(win); });
    gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(source));
    // The list took ownership of the controller in the call above, so this is a plain pointer
    // without a destroy callback.
    g_object_set_data(G_OBJECT(list), kSourceKey, source);

    GtkDropTarget* target = gtk_drop_target_new(PLUMO_TYPE_DOWNLOAD_ITEM, GDK_ACTION_MOVE);
    win.ref().connect(target, "motion", [](MainWindow& win, GtkDropTarget*, double x, double y) {
        return on_motion(win, x, y);
    });
    win.ref().connect(target, "leave", [](MainWindow& win, GtkDropTarget*) { clear_mark(drag_of(win)); });
    win.ref().connect(target, "drop", [](MainWindow& win, GtkDropTarget*, const GValue* value, double x, double y) {
        return on_drop(win, value, x, y);
    });
    gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(target));
    g_object_set_data(G_OBJECT(list), kTargetKey, target);
}

}  // namespace plumo
