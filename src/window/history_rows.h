// The finished and failed downloads kept across restarts (core download_history.h) as rows:
// shown at start before the restored downloads, kept as downloads end, let go as their rows
// are removed, and "Clear Finished". Also the desktop's word when a download ends while the
// window is not the active one, with its actions Open and Show in Folder.
//
// Threads: main loop only.
#pragma once

#include <gio/gio.h>

#include <string>

namespace plumo {

class MainWindow;
struct HistoryEntry;

// Reads the history file and shows each entry as a row that starts nothing.
void show_download_history(MainWindow& win);
// A download ended: the history keeps it, and the desktop is told when the window is not
// the active one (unless the preference turns that off).
void keep_in_history(MainWindow& win, const HistoryEntry& entry);
// A row that came from the history or ended here was removed.
void forget_in_history(MainWindow& win, const std::string& history_id);
// Removes the completed rows (not seeding ones) and the failed ones that have nothing on disk
// to delete; their files stay.
void clear_finished(MainWindow& win);

// "app.clear_finished", and the notifications' "app.open-download" and
// "app.show-download-in-folder" (each with the history id as its parameter).
void register_history_actions(MainWindow& win, GActionMap* actions);

// The id of the notification about the download `history_id`.
std::string download_notification_id(const std::string& history_id);
// Takes back the notification about the download `history_id`, when one was sent.
void withdraw_download_notification(MainWindow& win, const std::string& history_id);

}  // namespace plumo
