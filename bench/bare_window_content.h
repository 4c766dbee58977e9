// The window the start-up benchmarks hold Plumo against: a libadwaita application window of
// Plumo's default size with a header bar over a status page, and nothing behind it. The Linux
// reference (bare_adw_window.cc) and the Windows one (windows/bare_window.cc) show the same.
#pragma once

#include <adwaita.h>

namespace plumo::bench {

inline void present_bare_window(GtkApplication* application) {
    GtkWidget* window = adw_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 630);
    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(page), "Nothing here");
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), page);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), toolbar);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace plumo::bench
