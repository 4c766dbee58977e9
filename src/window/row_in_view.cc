#include "window/row_in_view.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "window/actionrow.h"
#include "window/download_item.h"
#include "window/main_window.h"
#include "window/style_sheet.h"

#include <gtk/gtk.h>

#include <optional>

namespace plumo {

namespace {

constexpr const char* kMarkClass = "plumo-just-added";
constexpr unsigned kMarkMilliseconds = 1500;
// New rows reach the list at the end of the turn that added them (window/add_queue.h).
constexpr unsigned kFirstLook = 30;
constexpr int kLooks = 10;

constexpr const char* kMarkStyleSheet =
    ".card.plumo-just-added { outline: 2px solid alpha(@accent_color, 0.8); outline-offset: -2px; "
    "transition: outline-color 400ms; }\n";

void add_mark_style() {
    static GtkCssProvider* provider = nullptr;
    add_style_sheet_once(provider, kMarkStyleSheet);
}

// The task's position among the rows the list shows, if it shows it.
std::optional<guint> shown_position(MainWindow& win, const DownloadTask& task) {
    GListModel* shown = G_LIST_MODEL(gtk_grid_view_get_model(win.content().download_list));
    const guint count = g_list_model_get_n_items(shown);
    for (guint i = 0; i < count; ++i) {
        auto item = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(shown, i)));
        if (download_item_task(PLUMO_DOWNLOAD_ITEM(item.get())).get() == &task) return i;
    }
    return std::nullopt;
}

// Every card of the list that shows `task` (a row may be rebound meanwhile: the mark goes
// with the card, for a moment only).
void set_mark(MainWindow& win, const DownloadTask* task, bool on) {
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    for (GtkWidget* item = gtk_widget_get_first_child(list); item; item = gtk_widget_get_next_sibling(item)) {
        GtkWidget* card = gtk_widget_get_first_child(item);
        DownloadRow* row = card ? download_row_of(card) : nullptr;
        if (!row) continue;
        auto bound = row->download_thread.lock();
        const bool shows_task = bound && static_cast<const DownloadTask*>(bound.get()) == task;
        if (on && shows_task) {
            gtk_widget_add_css_class(card, kMarkClass);
        } else if (!on) {
            gtk_widget_remove_css_class(card, kMarkClass);
        }
    }
}

void look_for_row(MainWindow& win, std::weak_ptr<DownloadTask> weak, int looks_left) {
    auto task = weak.lock();
    if (!task || !win.content().download_list) return;
    const std::optional<guint> position = shown_position(win, *task);
    if (!position) {
        if (looks_left > 0) {
            win.ref().post_after(kFirstLook, [weak, looks_left](MainWindow& w) { look_for_row(w, weak, looks_left - 1); });
        }
        return;
    }
    gtk_grid_view_scroll_to(win.content().download_list, *position, GTK_LIST_SCROLL_NONE, nullptr);
    add_mark_style();
    // The row is bound once the list has laid out the scroll.
    win.ref().post_after(kFirstLook, [weak](MainWindow& w) {
        if (auto task = weak.lock()) set_mark(w, task.get(), true);
    });
    win.ref().post_after(kMarkMilliseconds, [](MainWindow& w) { set_mark(w, nullptr, false); });
}

}  // namespace

void bring_row_into_view(MainWindow& win, const std::shared_ptr<DownloadTask>& task) {
    if (!task || !win.window() || !win.content().download_list) return;
    // A new download passes no filter but "All" until the engine has it.
    if (win.downloads().filter() != DownloadFilter::all) win.downloads().set_filter(DownloadFilter::all);
    look_for_row(win, task, kLooks);
}

}  // namespace plumo
