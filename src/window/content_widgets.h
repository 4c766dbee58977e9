// The content area's widgets (window/content.h): the header with the total speed and the
// pause button, the empty list's status page, and the download list with its models.
//
// Threads: main loop only.
#pragma once

#include "gobject_ptr.h"
#include "model/download_order.h"

#include <adwaita.h>

namespace plumo {

struct ContentWidgets {
    GtkBox* content_box = nullptr;
    GtkLabel* total_download_speed_label = nullptr;
    GtkRevealer* header_show_sidebar_button_revealer = nullptr;
    AdwButtonContent* header_pause_content = nullptr;
    GtkButton* header_pause_button = nullptr;
    GtkRevealer* status_page_begin_button_revealer = nullptr;
    GObjectPtr<AdwStatusPage> status_page_widget;  // an overlay only while the list is empty
    GtkBox* download_list_box = nullptr;
    // The rows: the window's downloads newest first in `download_store`, through the filter,
    // shown by a one-column grid view, which builds rows only around what is on screen.
    GObjectPtr<GListStore> download_store;
    GObjectPtr<GtkCustomFilter> download_filter;
    GtkGridView* download_list = nullptr;
    GtkOverlay* content_root_overlay = nullptr;

    // Search, order and selection (window/list_search.h, list_order.h, list_selection.h): the
    // store goes through the order, then the filter and the search, to the selection.
    GtkSearchBar* search_bar = nullptr;
    GtkSearchEntry* search_entry = nullptr;
    GtkToggleButton* search_button = nullptr;
    GObjectPtr<GtkCustomFilter> search_filter;
    GObjectPtr<AdwStatusPage> no_match_page;      // an overlay while a search finds nothing
    GObjectPtr<GtkCustomSorter> download_sorter;
    GtkSortListModel* sorted_downloads = nullptr;  // owned by the models above it
    SortOrder list_order;
    guint live_order_timer = 0;
    GtkMultiSelection* download_selection = nullptr;
};

}  // namespace plumo
