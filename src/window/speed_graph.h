// A small line graph of a download's recent speed (and, for a torrent, its upload speed),
// drawn with the toolkit's snapshot: one sample a second, the last five minutes, the scale
// in the units the row uses. It keeps only what it is given while it exists, so nothing is
// gathered while no details dialog shows it. Main loop only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

namespace plumo {

// A new graph (floating), with a second line for the upload speed when `with_upload`.
GtkWidget* speed_graph_new(bool with_upload);
// One sample, in bytes per second.
void speed_graph_add(GtkWidget* graph, long long download, long long upload);
std::size_t speed_graph_samples(GtkWidget* graph);
bool is_speed_graph(GtkWidget* widget);

}  // namespace plumo
