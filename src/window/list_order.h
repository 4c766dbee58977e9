// The order of the download list: newest first as the downloads were added (the list's own
// order, no sorting at all), or by name, size, progress or speed, either way round. The
// order is a sort model over the list's store, so a new order moves rows and rebuilds
// none; it is chosen from the content header's sort menu and kept in plumo.conf
// (`download_list_sort`). Main loop only.
#pragma once

#include "model/download_order.h"

#include <gtk/gtk.h>

namespace plumo {

class MainWindow;

// The sort model over `below` (taken over), in the content's widgets.
GListModel* build_list_order(MainWindow& win, GListModel* below);
// The header's sort menu; its actions go on the content pane.
GtkWidget* build_sort_button(MainWindow& win);
// Applies the saved order and keeps the sorted list following names and figures.
void follow_list_order(MainWindow& win);

SortOrder list_order(const MainWindow& win);
// Shows the list in `order` and saves it.
void set_list_order(MainWindow& win, SortOrder order);

}  // namespace plumo
