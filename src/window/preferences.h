// The Preferences dialog: rebuilt from `appconf` each time it opens, its pages one builder
// each, and the dialogs its pages share.
#pragma once

#include "window/global_options.h"

#include <adwaita.h>

#include <memory>
#include <string>

namespace plumo {

class MainWindow;
class MyApp;

// What the rows' handlers reach while the dialog is open. The dialog owns it.
struct PreferencesContext {
    MainWindow* win;
    std::weak_ptr<void> alive;     // the main window's token
    MyApp* app;
    AdwPreferencesDialog* dialog;
    std::string version;

    // The main window, or null once it has gone.
    MainWindow* window() const { return alive.expired() ? nullptr : win; }
    GtkWidget* dialog_widget() const { return GTK_WIDGET(dialog); }
};

// The dialog's PreferencesContext, as object data of the dialog.
inline constexpr const char* kPreferencesContextKey = "plumo-preferences-context";

// Hides an overlaid sidebar, builds the dialog with every page and presents it over the main
// window.
void show_preferences(GtkButton* button, MainWindow& win, MyApp& app, const std::string& version);

// "Please restart Plumo to apply the change.", over `parent`.
void restart_plumo_dialog(GtkWidget* parent);

// The general failure of a setting, over `parent`.
void error_plumo_dialog(GtkWidget* parent);

// The outcome of an option a row changed: when the engine did not take it (it is gone, or
// refused it), what happened, over the dialog while it is open and over the main window once
// it has closed; nothing when it took it.
OptionOutcome report_engine_failure(const PreferencesContext& context);

}  // namespace plumo
