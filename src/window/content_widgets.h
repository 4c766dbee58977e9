// The content area's widgets (window/content.h): the header with the total speed and the
// pause button, the empty list's status page, and the download list with its models.
//
// Threads: main loop only.
#pragma once

#include "gobject_ptr.h"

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
};

}  // namespace plumo
