// What dragging a file onto the window shows (drop_handlers.h): the drop target, the status
// page on its revealer, and the ids of the drop target's three handlers while connected.
//
// Threads: main loop only.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>

#include <array>

namespace plumo {

struct DropOverlay {
    GtkDropTarget* drop_target = nullptr;  // owned by the window
    GObjectPtr<AdwStatusPage> drag_drop_status_page;
    GObjectPtr<GtkRevealer> drag_drop_revealer;  // placed on the window's overlay while dragging
    // "enter", "leave" and "drop"; 0 while disconnected.
    std::array<gulong, 3> handler_ids{0, 0, 0};

    bool handlers_connected() const { return handler_ids[0] != 0; }
};

}  // namespace plumo
