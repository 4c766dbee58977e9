// The sidebar: where downloads are started, the list is filtered and the application menu
// lives, with small status labels at the bottom.
#pragma once

#include "gobject_ptr.h"

#include <adwaita.h>

#include <string>

namespace plumo {

class MainWindow;

// A parameterless application action that runs `run` with the window while the window
// lives; `version` is handed to it.
GObjectPtr<GSimpleAction> add_window_action(MainWindow& win, GActionMap* actions,
                                            const std::string& version, const char* name,
                                            bool enabled,
                                            void (*run)(MainWindow&, const std::string&));

// Builds the pane into the split view's sidebar and registers the application actions.
void window_create_sidebar(MainWindow& win, AdwApplication* application, const std::string& version);

// A status label at the bottom of the sidebar; showing one that is shown moves it last.
void show_sidebar_status_label(MainWindow& win, GtkLabel* label);
void hide_sidebar_status_label(MainWindow& win, GtkLabel* label);
// The remote-mode label says whether the remote engine answers.
void show_remote_engine_answering(MainWindow& win, bool answering);

// Builds the torrent button's content for the current `torrent_enabled`.
void set_torrent_button_form(MainWindow& win);

// The Torrent button's file dialog over the main window.
void on_add_torrent_clicked(MainWindow& win);

// Adds a chosen torrent file to the engine without options, off the main thread; a failure
// is shown in an alert. Paths without the ".torrent" ending are ignored.
void add_torrent_file(MainWindow& win, const std::string& path);

// Opens the configured download directory: xdg-open gets it as its one argument (on Windows
// the shell's default action); a failure of xdg-open is shown in an alert.
void open_downloads_folder(MainWindow& win);

void show_about(MainWindow& win, const std::string& version);

}  // namespace plumo
