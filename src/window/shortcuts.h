// The keyboard shortcuts: accelerators of application actions, and the shortcuts window that
// lists them all.
#pragma once

#include <adwaita.h>

#include <string>
#include <vector>

namespace plumo {

class MainWindow;

struct Shortcut {
    const char* action;       // the application action, without "app."
    const char* accelerator;  // as gtk_accelerator_parse reads it
    const char* title;        // untranslated; looked up when shown
};

// Every shortcut, in the order of the shortcuts window.
const std::vector<Shortcut>& keyboard_shortcuts();

// Adds the actions that only shortcuts reach and sets every shortcut's accelerator. Runs
// after the sidebar has registered its actions.
void register_shortcuts(MainWindow& win, GtkApplication* application, const std::string& version);

// The shortcuts window over the main window.
void show_shortcuts_window(MainWindow& win);

}  // namespace plumo
