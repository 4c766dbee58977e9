// Messages that need no decision, as toasts at the foot of the main window, which go by
// themselves: nothing blocks the window for them.
//
// Threads: main loop.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace plumo {

class MainWindow;

// Puts `content` into the window's toast overlay and returns the overlay, which becomes the
// window's content in its place.
GtkWidget* wrap_in_toast_overlay(GtkWindow* window, GtkWidget* content);

// Shows `text` as a toast over the window (an alert where the window has no toast overlay).
void show_toast(MainWindow& win, const std::string& text);

// The texts of the toasts this window has shown, oldest first.
std::vector<std::string> toasts_shown(MainWindow& win);

}  // namespace plumo
