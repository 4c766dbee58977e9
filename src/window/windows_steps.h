// The Windows program's own steps of the window: construction's Windows step (client-side
// decorations off, the icons folder, the quiet update check), the first start's update
// question, the update row of the preferences, and the calls of the updater.
//
// Threads: main loop.
#pragma once

#include <adwaita.h>

namespace plumo {

class MainWindow;
struct PreferencesContext;

// The marker file updater-function-enabled is in the working folder (the program's own):
// the updater is enabled.
bool updater_function_enabled();

// GTK_CSD = "0"; the folder icons of the working folder on the display's icon theme path;
// with check_for_updates_on_startup_enabled "1" and the marker file, a quiet update check.
void apply_windows_construction_steps(MainWindow& win);

// On a first start with the marker file: "Do you want to check for updates on startup?". Its
// answer (set_auto_updates) stores "1" for Yes and "0" otherwise, saves, and starts one quiet
// update check either way. False when the marker file is absent (nothing is shown).
bool show_update_question(MainWindow& win);

// The updater: mode 0 the quiet check (no banner button, no parent dialog), mode 1 the
// manual check from the preferences, which it closes.
void run_windows_updater(MainWindow& win, GtkWidget* banner_button, AdwDialog* parent, int mode);

// "Automatically Check for Updates" with its "Check Now", for the extensions group; null
// without the marker file.
GtkWidget* build_update_row(PreferencesContext& context);

}  // namespace plumo
