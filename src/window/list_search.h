// The download list's search: a search bar under the content header whose entry narrows the
// rows to those whose name or address holds every typed word, on top of the sidebar's
// filter. Ctrl+F or the header's search button opens it, typing in the list starts it, and
// Escape closes it and shows every row again. Main loop only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace plumo {

class MainWindow;

// The search bar (to stand under the header) and its filter in the content's widgets.
GtkWidget* build_list_search(MainWindow& win);
// The header's toggle for the search bar.
GtkWidget* build_search_button(MainWindow& win);
// After the list's models exist: typing into the list starts a search, and a search that
// lets nothing through shows "No downloads match".
void follow_list_search(MainWindow& win);
// Ctrl+F: the search bar opens with its entry focused.
void start_list_search(MainWindow& win);

// The query as the filter uses it ("" when the bar is closed).
std::string list_search_query(const MainWindow& win);

}  // namespace plumo
