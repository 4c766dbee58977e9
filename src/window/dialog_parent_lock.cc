#include "window/dialog_parent_lock.h"

#include <adwaita.h>

namespace plumo {

namespace {

// On a window: how many open dialogs hold it. On a dialog: the window it holds.
constexpr const char* kLockCount = "plumo-dialog-locks";
constexpr const char* kLockedWindow = "plumo-locked-window";

int lock_count(GtkWidget* window) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kLockCount)); }

void set_lock_count(GtkWidget* window, int count) {
    g_object_set_data(G_OBJECT(window), kLockCount, GINT_TO_POINTER(count));
    gtk_widget_set_sensitive(window, count == 0);
}

// The dialog's hold on its window, dropped when the dialog closes or goes.
struct Hold {
    GWeakRef window;
};

void release(gpointer data) {
    auto* hold = static_cast<Hold*>(data);
    if (GtkWidget* window = static_cast<GtkWidget*>(g_weak_ref_get(&hold->window))) {
        const int count = lock_count(window);
        if (count > 0) set_lock_count(window, count - 1);
        g_object_unref(window);
    }
    g_weak_ref_clear(&hold->window);
    delete hold;
}

// The window a dialog was presented over: the one its own window is transient for.
GtkWidget* presenting_window(GtkWidget* dialog) {
    GtkRoot* root = gtk_widget_get_root(dialog);
    if (!GTK_IS_WINDOW(root) || gtk_window_get_child(GTK_WINDOW(root)) != dialog) return nullptr;
    return GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(root)));
}

void on_dialog_closed(AdwDialog* dialog, gpointer) { g_object_set_data(G_OBJECT(dialog), kLockedWindow, nullptr); }

gboolean on_widget_realized(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!ADW_IS_DIALOG(instance) || g_object_get_data(instance, kLockedWindow)) return TRUE;
    GtkWidget* window = presenting_window(GTK_WIDGET(instance));
    if (!window) return TRUE;
    auto* hold = new Hold;
    g_weak_ref_init(&hold->window, window);
    set_lock_count(window, lock_count(window) + 1);
    g_object_set_data_full(instance, kLockedWindow, hold, release);
    // Closing ends the hold; presented again, the dialog takes a new one.
    if (!g_signal_handler_find(instance, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(on_dialog_closed),
                               nullptr)) {
        g_signal_connect(instance, "closed", G_CALLBACK(on_dialog_closed), nullptr);
    }
    return TRUE;
}

}  // namespace

void install_dialog_parent_lock() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_type_class_unref(g_type_class_ref(ADW_TYPE_DIALOG));
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_widget_realized, nullptr, nullptr);
}

}  // namespace plumo
