/*
 * Loads a style sheet for the default display; a provider that is already set makes later calls
 * return without loading again.
 */
#include "window/style_sheet.h"

namespace plumo {

void add_style_sheet_once(GtkCssProvider*& provider, const char* sheet, int priority) {
    GdkDisplay* display = gdk_display_get_default();
    if (provider || !display) return;
    provider = gtk_css_provider_new();
    gtk_css_provider_load_from_string(provider, sheet);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), static_cast<guint>(priority));
}

}  // namespace plumo
