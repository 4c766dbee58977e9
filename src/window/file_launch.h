// A finished download's file handed to the desktop: opened with its default application (or
// one the user picks when there is none, or it fails), or shown selected in the file manager.
// Whatever goes wrong is said in plain words over the window, never only in the log.
//
// Threads: main loop.
#pragma once

#include <string>

namespace plumo {

class MainWindow;

// Opens `path` with the desktop's default application for it. When none is set for its kind
// of file, or the launch fails, an alert says why and offers "Open With…".
void open_downloaded_file(MainWindow& win, const std::string& path);

// Lets the user pick the application for `path` (the desktop's chooser).
void open_downloaded_file_with(MainWindow& win, const std::string& path);

// Shows `path` selected in the file manager where the desktop supports it (its FileManager1
// service), else opens its folder.
void show_in_folder(MainWindow& win, const std::string& path);

}  // namespace plumo
