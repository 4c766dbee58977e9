// Small building blocks shared by the Preferences pages.
#pragma once

#include <adwaita.h>

namespace plumo {

// Ties a handler's record to a widget: deleted when the widget goes.
template <typename T>
void own_with(gpointer owner, const char* name, T* data) {
    g_object_set_data_full(G_OBJECT(owner), name, data, [](gpointer p) { delete static_cast<T*>(p); });
}

// A button for a row's suffix: aligned to the start, centred vertically.
inline GtkWidget* suffix_button(const char* label, const char* css_class) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    if (css_class) gtk_widget_add_css_class(button, css_class);
    return button;
}

}  // namespace plumo
