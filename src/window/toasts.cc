/*
 * Shows short messages in the main window and remembers their texts. wrap_in_toast_overlay must
 * run first: it attaches the overlay and the list of texts to the window, where the other
 * functions look them up.
 */
#include "window/toasts.h"

#include "log.h"
#include "window/main_window.h"

#include <adwaita.h>

namespace plumo {

namespace {

constexpr const char* kOverlayKey = "plumo-toast-overlay";
constexpr const char* kShownKey = "plumo-toasts-shown";

// Null when there is no window or its content was never wrapped.
AdwToastOverlay* toast_overlay_of(MainWindow& win) {
    GtkWindow* window = win.window();
    return window ? static_cast<AdwToastOverlay*>(g_object_get_data(G_OBJECT(window), kOverlayKey)) : nullptr;
}

}  // namespace

GtkWidget* wrap_in_toast_overlay(GtkWindow* window, GtkWidget* content) {
    GtkWidget* overlay = adw_toast_overlay_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(overlay), content);
    // The window holds its content, and with it the overlay, for as long as it lives.
    g_object_set_data(G_OBJECT(window), kOverlayKey, overlay);
    // The window owns this list and deletes it when it is destroyed.
    g_object_set_data_full(G_OBJECT(window), kShownKey, new std::vector<std::string>,
                           [](gpointer shown) { delete static_cast<std::vector<std::string>*>(shown); });
    return overlay;
}

void show_toast(MainWindow& win, const std::string& text) {
    log_line("Toast shown: " + text);
    AdwToastOverlay* overlay = toast_overlay_of(win);
    if (!overlay) {
        // A message shown this way is not recorded, so toasts_shown leaves it out.
        win.show_message("", text);
        return;
    }
    // Created empty because titles are read as markup by default; the text follows once that is
    // off.
    AdwToast* toast = adw_toast_new("");
    // The title is plain text, whatever it holds.
    adw_toast_set_use_markup(toast, FALSE);
    adw_toast_set_title(toast, text.c_str());
    adw_toast_overlay_add_toast(overlay, toast);
    static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(win.window()), kShownKey))->push_back(text);
}

std::vector<std::string> toasts_shown(MainWindow& win) {
    // Both keys are set together, so finding the overlay means the list exists too.
    if (!toast_overlay_of(win)) return {};
    return *static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(win.window()), kShownKey));
}

}  // namespace plumo
