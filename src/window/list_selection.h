// Selecting downloads and acting on the selection: rows are selected with a click (Ctrl and
// Shift add and extend, Ctrl+A takes every row shown); a right-click, the Menu key or a
// long press opens the selection's menu (Pause, Resume, Stop, Remove from List, Open, Show
// in Folder, Copy Address, Details), and Delete stops the selection. Main loop only.
#pragma once

#include <memory>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

// After the list exists: its menu, its keys and the actions on the selection.
void follow_list_selection(MainWindow& win);

// The selected downloads, top to bottom as shown.
std::vector<std::shared_ptr<DownloadThread>> selected_downloads(MainWindow& win);

// Runs one of the menu's actions ("pause", "resume", "stop", "remove", "open",
// "show-folder", "copy-address", "details") on the selection, as its menu item does.
void activate_selection_action(MainWindow& win, const char* action);

// Opens the selection's menu at the focused row (as the Menu key does). False when nothing
// is selected.
bool popup_selection_menu(MainWindow& win);

}  // namespace plumo
