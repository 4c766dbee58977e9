#include "window/list_search.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "model/download_search.h"
#include "stringstorage.h"
#include "window/download_item.h"
#include "window/filtered_out_page.h"
#include "window/main_window.h"

#include <adwaita.h>

namespace plumo {

using stringstorage::gettext;

namespace {

// The filter's query: the words of the entry, folded once per change rather than per row.
struct SearchQuery {
    std::string text;
    std::vector<std::string> words;
};

std::string folded(const char* text) {
    GCharPtr normal(g_utf8_normalize(text ? text : "", -1, G_NORMALIZE_ALL));
    if (!normal) return {};
    GCharPtr fold(g_utf8_casefold(normal.get(), -1));
    return fold ? std::string(fold.get()) : std::string();
}

SearchQuery* query_of(GtkCustomFilter* filter) {
    return static_cast<SearchQuery*>(g_object_get_data(G_OBJECT(filter), "plumo-search-query"));
}

gboolean item_matches(gpointer item, gpointer data) {
    const SearchQuery* query = static_cast<const SearchQuery*>(data);
    if (query->words.empty()) return TRUE;
    auto* download = PLUMO_DOWNLOAD_ITEM(item);
    const auto& state = download_item_state(download);
    if (!state) return FALSE;
    // The address as the task keeps it: never with a user name and password, so the search
    // cannot be used to guess them.
    std::string address;
    if (auto task = std::dynamic_pointer_cast<DownloadThread>(download_item_task(download))) address = task->url();
    return search_matches(query->words, folded(state->name().c_str()), folded(address.c_str()));
}

void update_no_match_page(MainWindow& win);

void set_query(MainWindow& win, const char* text) {
    GtkCustomFilter* filter = win.content().search_filter.get();
    if (!filter) return;
    SearchQuery* query = query_of(filter);
    std::string now = folded(text);
    if (now == query->text) return;
    const bool narrower = !query->text.empty() && now.find(query->text) != std::string::npos;
    const bool wider = !now.empty() && query->text.find(now) != std::string::npos;
    query->text = now;
    query->words = search_words(now);
    // A longer query only narrows what is shown: the model need not look at the rows it
    // already left out.
    gtk_filter_changed(GTK_FILTER(filter), narrower ? GTK_FILTER_CHANGE_MORE_STRICT
                                           : wider  ? GTK_FILTER_CHANGE_LESS_STRICT
                                                    : GTK_FILTER_CHANGE_DIFFERENT);
    // A query that changes while no row shows changes no rows, only the words.
    update_no_match_page(win);
}

void show_no_match_page(MainWindow& win, bool shown) {
    AdwStatusPage* page = win.content().no_match_page.get();
    GtkOverlay* overlay = win.content().content_root_overlay;
    if (!page || !overlay) return;
    const bool is_shown = gtk_widget_get_parent(GTK_WIDGET(page)) == GTK_WIDGET(overlay);
    if (shown && !is_shown) gtk_overlay_add_overlay(overlay, GTK_WIDGET(page));
    if (!shown && is_shown) gtk_overlay_remove_overlay(overlay, GTK_WIDGET(page));
}

// Shown while a query or the sidebar's filter lets none of the listed downloads through, with
// words for whichever of them it is; an empty list has its own page.
void update_no_match_page(MainWindow& win) {
    if (!win.content().search_filter || !win.content().download_list) return;
    GListModel* shown = G_LIST_MODEL(gtk_grid_view_get_model(win.content().download_list));
    const bool nothing = g_list_model_get_n_items(shown) == 0;
    const bool searching = !query_of(win.content().search_filter.get())->words.empty();
    const DownloadFilter filter = win.downloads().filter();
    const bool filtered_out = nothing && !win.downloads().empty() && (searching || filter != DownloadFilter::all);
    if (filtered_out) describe_filtered_out(win.content().no_match_page.get(), filter, searching);
    show_no_match_page(win, filtered_out);
}

}  // namespace

GtkWidget* build_list_search(MainWindow& win) {
    auto* query = new SearchQuery;
    win.content().search_filter = GObjectPtr<GtkCustomFilter>::adopt(gtk_custom_filter_new(item_matches, query, nullptr));
    g_object_set_data_full(G_OBJECT(win.content().search_filter.get()), "plumo-search-query", query,
                           [](gpointer data) { delete static_cast<SearchQuery*>(data); });

    win.content().search_entry = GTK_SEARCH_ENTRY(gtk_search_entry_new());
    gtk_search_entry_set_placeholder_text(win.content().search_entry, gettext("Search Downloads"));
    gtk_widget_set_hexpand(GTK_WIDGET(win.content().search_entry), TRUE);
    // Every keystroke filters: the filter is cheap, and a thousand rows take well under a frame.
    gtk_search_entry_set_search_delay(win.content().search_entry, 0);
    win.ref().connect(win.content().search_entry, "search-changed", [](MainWindow& win, GtkSearchEntry* entry) {
        set_query(win, gtk_editable_get_text(GTK_EDITABLE(entry)));
    });

    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 500);
    adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(win.content().search_entry));

    win.content().search_bar = GTK_SEARCH_BAR(gtk_search_bar_new());
    gtk_search_bar_set_child(win.content().search_bar, clamp);
    gtk_search_bar_connect_entry(win.content().search_bar, GTK_EDITABLE(win.content().search_entry));
    gtk_search_bar_set_show_close_button(win.content().search_bar, FALSE);
    // Closing the bar (Escape, the button) shows every row again.
    win.ref().connect(win.content().search_bar, "notify::search-mode-enabled",
                      [](MainWindow& win, GtkSearchBar* bar, GParamSpec*) {
                          if (gtk_search_bar_get_search_mode(bar)) return;
                          gtk_editable_set_text(GTK_EDITABLE(win.content().search_entry), "");
                          set_query(win, "");
                      });

    win.content().no_match_page = GObjectPtr<AdwStatusPage>::take_floating(ADW_STATUS_PAGE(adw_status_page_new()));
    adw_status_page_set_icon_name(win.content().no_match_page.get(), "edit-find-symbolic");
    adw_status_page_set_title(win.content().no_match_page.get(), gettext("No downloads match"));
    gtk_widget_set_hexpand(GTK_WIDGET(win.content().no_match_page.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(win.content().no_match_page.get()), TRUE);
    return GTK_WIDGET(win.content().search_bar);
}

GtkWidget* build_search_button(MainWindow& win) {
    GtkWidget* button = gtk_toggle_button_new();
    gtk_button_set_icon_name(GTK_BUTTON(button), "system-search-symbolic");
    gtk_widget_add_css_class(button, "flat");
    gtk_widget_set_tooltip_text(button, gettext("Search"));
    g_object_bind_property(button, "active", win.content().search_bar, "search-mode-enabled",
                           static_cast<GBindingFlags>(G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE));
    win.content().search_button = GTK_TOGGLE_BUTTON(button);
    return button;
}

void follow_list_search(MainWindow& win) {
    // Keys typed while the list (or a row in it) has the focus go to the search.
    gtk_search_bar_set_key_capture_widget(win.content().search_bar, GTK_WIDGET(win.content().download_list));
    GListModel* shown = G_LIST_MODEL(gtk_grid_view_get_model(win.content().download_list));
    win.ref().connect(shown, "items-changed",
                      [](MainWindow& win, GListModel*, guint, guint, guint) { update_no_match_page(win); });
    // A filter that changes between two that both show nothing changes no rows, only the words.
    win.downloads().watch([&win](const ListChange& change) {
        if (change.kind == ListChange::Kind::filter) update_no_match_page(win);
    });
}

void start_list_search(MainWindow& win) {
    if (!win.content().search_bar) return;
    gtk_search_bar_set_search_mode(win.content().search_bar, TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(win.content().search_entry));
}

std::string list_search_query(const MainWindow& win) {
    if (!win.content().search_filter) return {};
    return query_of(win.content().search_filter.get())->text;
}

}  // namespace plumo
