// The program's own style sheets, each added once for the windows of the default display.
// Main loop only.
#pragma once

#include <gtk/gtk.h>

namespace plumo {

// Adds `sheet` at `priority` the first time, keeping it in `provider` (a static of the
// caller's, null until then); nothing while there is no display.
void add_style_sheet_once(GtkCssProvider*& provider, const char* sheet,
                          int priority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

}  // namespace plumo
