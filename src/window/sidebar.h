// The sidebar: where downloads are started, the list is filtered and the application menu
// lives, with small status labels at the bottom.
#pragma once

#include <adwaita.h>

#include <string>

namespace plumo {

class MainWindow;

// Builds the pane into the split view's sidebar and registers the application actions.
void window_create_sidebar(MainWindow& win, AdwApplication* application, const std::string& version);

// A status label at the bottom of the sidebar; showing one that is shown moves it last.
void show_sidebar_status_label(MainWindow& win, GtkLabel* label);
void hide_sidebar_status_label(MainWindow& win, GtkLabel* label);

// Builds the torrent button's content for the current `torrent_enabled`.
void set_torrent_button_form(MainWindow& win);

// Adds a chosen torrent file to the engine without options, off the main thread; a failure
// is shown in an alert. Paths without the ".torrent" ending are ignored.
void add_torrent_file(MainWindow& win, const std::string& path);

// Opens the configured download directory with the desktop's default handler.
void open_downloads_folder(MainWindow& win);

void show_about(MainWindow& win, const std::string& version);

}  // namespace plumo
