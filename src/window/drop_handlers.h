// Dragging a torrent file onto the window: the overlay that shows while dragging and the
// drop itself.
#pragma once

#include <gtk/gtk.h>

namespace plumo {

class MainWindow;

void on_drag_enter(MainWindow& self);
void on_drag_leave(MainWindow& self, unsigned delay_ms);
// Takes the dropped value; returns whether a torrent file was accepted for adding.
bool on_file_drop(MainWindow& self, const GValue* value);

}  // namespace plumo
