#include "window/content.h"

#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/download_item.h"
#include "window/list_order.h"
#include "window/list_search.h"
#include "window/list_selection.h"
#include "window/row_drag.h"
#include "window/main_window.h"
#include "window/style_sheet.h"
#include "window/window_operations.h"

#include "build-config.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr int kNarrowWindowWidth = 600;

struct StrvDeleter {
    void operator()(char** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<char*, StrvDeleter>;

// The pane's widgets live as long as the window; once it is destroyed they are gone too.
bool content_built(const MainWindow& win) { return win.window() && win.content().content_root_overlay; }

// Adds `folder` to the icon theme's search path once, so several windows in one process
// do not grow it.
void add_icon_search_path(GtkIconTheme* theme, const std::string& folder) {
    GStrvPtr paths(gtk_icon_theme_get_search_path(theme));
    for (char** path = paths.get(); path && *path; ++path) {
        if (folder == *path) return;
    }
    gtk_icon_theme_add_search_path(theme, folder.c_str());
}

// The application's icons come from the install's data folder, and from the source tree
// when the program runs from its build folder.
void add_application_icon_paths() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    add_icon_search_path(theme, PLUMO_DATADIR "/icons");
    std::error_code error;
    if (std::filesystem::is_directory(PLUMO_SOURCE_ICONS_DIR, error)) {
        add_icon_search_path(theme, PLUMO_SOURCE_ICONS_DIR);
    }
}

// The width notifications run the rule at once and 50 ms later; a window manager (or a
// loaded machine) can lay the new width out later than that, and the rule would then judge
// the old width for good. An empty drawing area over the whole window reports the width the
// layout really gives, and the rule runs again whenever that crosses the threshold.
void watch_layout_width(MainWindow& win) {
    GtkWidget* watcher = gtk_drawing_area_new();
    gtk_widget_set_can_target(watcher, FALSE);
    gtk_widget_set_can_focus(watcher, FALSE);
    gtk_overlay_add_overlay(win.root_window_overlay(), watcher);
    // The side of the threshold the last layout was on; unknown until the first.
    win.ref().connect(watcher, "resize",
                      [narrow = -1](MainWindow& win, GtkDrawingArea*, int width, int) mutable {
                          const int now_narrow = width < kNarrowWindowWidth ? 1 : 0;
                          if (now_narrow == narrow) return;
                          narrow = now_narrow;
                          apply_window_resize(win);
                      });
}

void connect_to_window(GtkWidget* widget, const char* signal, void (*run)(MainWindow&),
                       MainWindow& win) {
    win.ref().connect(widget, signal, [run](MainWindow& win) { run(win); });
}

GtkWidget* expanding_space() {
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    return space;
}

GtkWidget* build_header_box(MainWindow& win) {
    GtkWidget* header_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(header_box), expanding_space());

    win.content().total_download_speed_label = GTK_LABEL(gtk_label_new(win.total_download_speed().c_str()));
    gtk_widget_add_css_class(GTK_WIDGET(win.content().total_download_speed_label), "heading");
    // On a narrow window, and with the sort and search buttons beside it, the header's texts
    // give way rather than push the window wider.
    gtk_label_set_ellipsize(win.content().total_download_speed_label, PANGO_ELLIPSIZE_END);
    gtk_widget_set_tooltip_text(GTK_WIDGET(win.content().total_download_speed_label),
                                gettext("The speed of all downloads, and how many of them are complete"));
    gtk_box_append(GTK_BOX(header_box), GTK_WIDGET(win.content().total_download_speed_label));

    gtk_box_append(GTK_BOX(header_box), expanding_space());

    win.content().header_pause_content = ADW_BUTTON_CONTENT(adw_button_content_new());
    adw_button_content_set_can_shrink(win.content().header_pause_content, TRUE);
    win.content().header_pause_button = GTK_BUTTON(gtk_button_new());
    gtk_widget_add_css_class(GTK_WIDGET(win.content().header_pause_button), "flat");
    gtk_button_set_child(win.content().header_pause_button, GTK_WIDGET(win.content().header_pause_content));
    set_header_pause_state(win, HeaderPauseState::no_downloads);
    connect_to_window(GTK_WIDGET(win.content().header_pause_button), "clicked", pause_all, win);
    gtk_box_append(GTK_BOX(header_box), GTK_WIDGET(win.content().header_pause_button));
    // The sort and search buttons ask for no width of their own: a window whose sidebar is
    // still docked while it narrows can then shrink to the width that hides the sidebar (they
    // are clipped for that moment, and have room again once it has gone).
    GtkWidget* list_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_append(GTK_BOX(list_buttons), build_sort_button(win));
    gtk_box_append(GTK_BOX(list_buttons), build_search_button(win));
    GtkWidget* yielding = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(yielding), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(yielding), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(yielding), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(yielding), list_buttons);
    gtk_box_append(GTK_BOX(header_box), yielding);
    return header_box;
}

GtkRevealer* build_show_sidebar_revealer(MainWindow& win) {
    GtkWidget* button = gtk_button_new_from_icon_name("sidebar-show-symbolic");
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_tooltip_text(button, gettext("Show Sidebar"));
    connect_to_window(button, "clicked", toggle_sidebar_overlay, win);

    GtkRevealer* revealer = GTK_REVEALER(gtk_revealer_new());
    gtk_revealer_set_transition_type(revealer, GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_child(revealer, button);
    return revealer;
}

GtkRevealer* build_show_menu_revealer(MainWindow& win) {
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_append(GTK_BOX(content), gtk_image_new_from_icon_name("sidebar-show-symbolic"));
    gtk_box_append(GTK_BOX(content), gtk_label_new(gettext("Show Menu")));

    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), content);
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, "pill");
    gtk_widget_add_css_class(button, "suggested-action");
    connect_to_window(button, "clicked", toggle_sidebar_overlay, win);

    GtkRevealer* revealer = GTK_REVEALER(gtk_revealer_new());
    gtk_revealer_set_transition_type(revealer, GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_child(revealer, button);
    return revealer;
}

// The cards on the grid view's items as they stood in a box: no row background, highlight or
// padding of the list's own, 6 pixels at the sides and 1 above the first.
constexpr const char* kListStyleSheet =
    "gridview.download-list { background: none; padding: 1px 0 0 0; }\n"
    "gridview.download-list > child { background: none; padding: 0 6px; margin: 0; outline: none; "
    "box-shadow: none; border: none; }\n"
    // A selected row, and the one with the keyboard focus, show as such.
    "gridview.download-list > child:selected > .card { background-color: alpha(@accent_bg_color, 0.18); }\n"
    "gridview.download-list > child:focus-visible > .card { outline: 2px solid alpha(@accent_color, 0.6); "
    "outline-offset: -2px; }\n";

gboolean item_passes(gpointer item, gpointer data) {
    const auto& state = download_item_state(PLUMO_DOWNLOAD_ITEM(item));
    return state && static_cast<MainWindow*>(data)->downloads().shows(*state);
}

void add_list_style() {
    static GtkCssProvider* provider = nullptr;
    add_style_sheet_once(provider, kListStyleSheet);
}

// The store holds `downloads` newest first: entry i of n stands at n - 1 - i.
void insert_items(MainWindow& win, std::size_t index, std::size_t count) {
    GListStore* store = win.content().download_store.get();
    const auto stored = static_cast<std::size_t>(g_list_model_get_n_items(G_LIST_MODEL(store)));
    std::vector<GObjectPtr<PlumoDownloadItem>> items;
    std::vector<gpointer> newest_first;
    const auto listed = win.downloads().slice(index, count);
    // Made oldest first: an item's number is its place in the order of adding.
    for (const auto& entry : listed) {
        items.push_back(GObjectPtr<PlumoDownloadItem>::adopt(download_item_new(entry.first, entry.second)));
    }
    for (auto item = items.rbegin(); item != items.rend(); ++item) newest_first.push_back(item->get());
    // One splice, so the filter and the view take the whole batch in one change.
    g_list_store_splice(store, static_cast<guint>(stored - std::min(index, stored)), 0, newest_first.data(),
                        static_cast<guint>(newest_first.size()));
}

void remove_item(MainWindow& win, std::size_t index) {
    GListStore* store = win.content().download_store.get();
    const auto stored = static_cast<std::size_t>(g_list_model_get_n_items(G_LIST_MODEL(store)));
    if (index < stored) g_list_store_remove(store, static_cast<guint>(stored - 1 - index));
}

// A download passing other filters than before: the list is filtered again once, after the
// changes at hand, however many downloads moved.
constexpr const char* kRefilterPendingKey = "plumo-refilter-pending";

void refilter_soon(MainWindow& win) {
    GObject* filter = G_OBJECT(win.content().download_filter.get());
    if (g_object_get_data(filter, kRefilterPendingKey)) return;
    g_object_set_data(filter, kRefilterPendingKey, GINT_TO_POINTER(1));
    win.ref().post([](MainWindow& win) {
        if (!win.content().download_filter) return;
        g_object_set_data(G_OBJECT(win.content().download_filter.get()), kRefilterPendingKey, nullptr);
        apply_download_filter(win);
    });
}

void follow_downloads(MainWindow& win) {
    win.downloads().watch([&win](const ListChange& change) {
        switch (change.kind) {
            case ListChange::Kind::inserted:
                insert_items(win, change.index, change.count);
                hide_status_page(win);
                check_all_status(win);
                show_total_download_speed(win);
                break;
            case ListChange::Kind::removed:
                remove_item(win, change.index);
                check_all_status(win);
                show_total_download_speed(win);
                break;
            case ListChange::Kind::filter:
                apply_download_filter(win);
                break;
            case ListChange::Kind::state:
                if ((change.changed & change::filters) && win.downloads().filter() != DownloadFilter::all) {
                    refilter_soon(win);
                }
                // A face or look that changed may be the last download pausing or
                // finishing (or the first going on again). Once for all the changes at hand:
                // a tick may finish a thousand downloads.
                if (change.changed & (change::pause_face | change::look | change::settled)) {
                    check_all_status_soon(win);
                }
                if (change.changed & change::look) show_total_download_speed(win);
                break;
        }
    });
}

void build_list(MainWindow& win) {
    add_list_style();
    win.content().download_store = GObjectPtr<GListStore>::adopt(g_list_store_new(PLUMO_TYPE_DOWNLOAD_ITEM));
    win.content().download_filter = GObjectPtr<GtkCustomFilter>::adopt(gtk_custom_filter_new(item_passes, &win, nullptr));
    // Each constructor takes over the reference it is given. The order sorts the whole
    // store (only when it changes), so a keystroke of the search only filters.
    GListModel* sorted = build_list_order(win, G_LIST_MODEL(g_object_ref(win.content().download_store.get())));
    GtkEveryFilter* filters = gtk_every_filter_new();
    gtk_multi_filter_append(GTK_MULTI_FILTER(filters), GTK_FILTER(g_object_ref(win.content().download_filter.get())));
    gtk_multi_filter_append(GTK_MULTI_FILTER(filters), GTK_FILTER(g_object_ref(win.content().search_filter.get())));
    GtkFilterListModel* filtered = gtk_filter_list_model_new(sorted, GTK_FILTER(filters));
    GtkMultiSelection* selection = gtk_multi_selection_new(G_LIST_MODEL(filtered));
    win.content().download_selection = selection;
    // A grid of one column: a list view keeps some two hundred rows built whatever it shows,
    // a grid view only about thirty rows' worth around what is on screen.
    win.content().download_list = GTK_GRID_VIEW(gtk_grid_view_new(GTK_SELECTION_MODEL(selection), download_row_factory(win)));
    gtk_grid_view_set_max_columns(win.content().download_list, 1);
    gtk_grid_view_set_min_columns(win.content().download_list, 1);
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    gtk_widget_add_css_class(list, "download-list");
    follow_downloads(win);
    follow_list_search(win);
    follow_list_order(win);
    follow_list_selection(win);
    follow_row_drags(win);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_hexpand(scrolled, TRUE);
    gtk_widget_set_vexpand(scrolled, TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), list);

    win.content().download_list_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_widget_set_hexpand(GTK_WIDGET(win.content().download_list_box), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(win.content().download_list_box), TRUE);
    gtk_box_append(win.content().download_list_box, scrolled);

    win.content().status_page_begin_button_revealer = build_show_menu_revealer(win);
    win.content().status_page_widget =
        GObjectPtr<AdwStatusPage>::take_floating(ADW_STATUS_PAGE(adw_status_page_new()));
    AdwStatusPage* page = win.content().status_page_widget.get();
    adw_status_page_set_icon_name(page, PLUMO_APP_ID "-symbolic");
    adw_status_page_set_title(page, gettext("No Downloads"));
    adw_status_page_set_description(page, gettext("Paste an address or a magnet link, or drop a torrent file"));
    gtk_widget_set_hexpand(GTK_WIDGET(page), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(page), TRUE);
    adw_status_page_set_child(page, GTK_WIDGET(win.content().status_page_begin_button_revealer));

    win.content().content_root_overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_overlay_set_child(win.content().content_root_overlay, GTK_WIDGET(win.content().download_list_box));
    show_status_page(win);
}

}  // namespace

void window_create_content(MainWindow& win) {
    add_application_icon_paths();

    win.content().content_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* search_bar = build_list_search(win);
    GtkWidget* header_box = build_header_box(win);
    win.content().header_show_sidebar_button_revealer = build_show_sidebar_revealer(win);
#ifdef G_OS_WIN32
    // Without a header bar of its own the header row is a plain box, the show-sidebar
    // button first.
    gtk_box_prepend(GTK_BOX(header_box), GTK_WIDGET(win.content().header_show_sidebar_button_revealer));
    gtk_box_append(win.content().content_box, header_box);
#else
    GtkWidget* header_bar = adw_header_bar_new();
    gtk_widget_add_css_class(header_bar, "flat");
    adw_header_bar_pack_start(ADW_HEADER_BAR(header_bar),
                              GTK_WIDGET(win.content().header_show_sidebar_button_revealer));
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header_bar), header_box);
    gtk_box_append(win.content().content_box, header_bar);
#endif

    gtk_box_append(win.content().content_box, search_bar);
    build_list(win);
    gtk_box_append(win.content().content_box, GTK_WIDGET(win.content().content_root_overlay));

    adw_overlay_split_view_set_content(win.overlay_split_view(), GTK_WIDGET(win.content().content_box));

    // A window that is mapped (first shown, or back from background mode) gets the rule
    // for the width it then has.
    connect_to_window(GTK_WIDGET(win.root_window_overlay()), "map",
                      [](MainWindow& w) { w.on_window_resize(); }, win);
    watch_layout_width(win);

    win.total_download_speed_calculator_thread() =
        std::jthread([&win](std::stop_token stop) { total_download_speed_get(win, stop); });
}

void apply_window_resize(MainWindow& win) {
    if (!content_built(win) || !win.root_window_overlay()) return;
    int width = gtk_widget_get_width(GTK_WIDGET(win.root_window_overlay()));
    // Nothing is laid out yet; the rule runs again when the window is mapped.
    if (width <= 0) return;
    bool narrow = width < kNarrowWindowWidth;
    gtk_revealer_set_reveal_child(win.content().header_show_sidebar_button_revealer, narrow);
    gtk_revealer_set_reveal_child(win.content().status_page_begin_button_revealer, narrow);
    if (narrow) {
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), FALSE);
    } else {
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), TRUE);
        adw_overlay_split_view_set_collapsed(win.overlay_split_view(), FALSE);
    }
}

void toggle_sidebar_overlay(MainWindow& win) {
    if (!content_built(win)) return;
    if (!adw_overlay_split_view_get_show_sidebar(win.overlay_split_view())) {
        adw_overlay_split_view_set_collapsed(win.overlay_split_view(), TRUE);
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), TRUE);
    } else {
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), FALSE);
    }
}

void hide_overlaid_sidebar(MainWindow& win) {
    if (!win.window() || !win.overlay_split_view()) return;
    if (adw_overlay_split_view_get_collapsed(win.overlay_split_view()) &&
        adw_overlay_split_view_get_show_sidebar(win.overlay_split_view())) {
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), FALSE);
    }
}

void show_status_page(MainWindow& win) {
    if (!content_built(win) || !win.content().status_page_widget) return;
    GtkWidget* page = GTK_WIDGET(win.content().status_page_widget.get());
    if (gtk_widget_get_parent(page) == GTK_WIDGET(win.content().content_root_overlay)) return;
    gtk_overlay_add_overlay(win.content().content_root_overlay, page);
}

void hide_status_page(MainWindow& win) {
    if (!content_built(win) || !win.content().status_page_widget) return;
    GtkWidget* page = GTK_WIDGET(win.content().status_page_widget.get());
    if (gtk_widget_get_parent(page) != GTK_WIDGET(win.content().content_root_overlay)) return;
    gtk_overlay_remove_overlay(win.content().content_root_overlay, page);
}

void set_header_pause_state(MainWindow& win, HeaderPauseState state) {
    if (!win.window() || !win.content().header_pause_button) return;
    bool resume = state == HeaderPauseState::resume_all;
    adw_button_content_set_icon_name(win.content().header_pause_content, resume
                                                                   ? "media-playback-start-symbolic"
                                                                   : "media-playback-pause-symbolic");
    adw_button_content_set_label(win.content().header_pause_content,
                                 resume ? gettext("Resume All") : gettext("Pause All"));
    gtk_widget_set_sensitive(GTK_WIDGET(win.content().header_pause_button),
                             state != HeaderPauseState::no_downloads);
}

}  // namespace plumo
