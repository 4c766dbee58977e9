// Background mode: the window goes, the downloads go on, and the desktop keeps a way back to
// the window. Where a tray host runs, the tray icon is that way and one notification per run
// says that Plumo goes on in the background. Where none runs (stock GNOME has none) or the
// tray program cannot link, the notification is the way back itself: it carries "Show" and
// "Quit" and stays until the window is back. The tray program is started either way, so its
// icon still appears when a tray host comes later.
#pragma once

namespace plumo {

class MainWindow;

enum class BackgroundEntry {
    asked,          // the menu entry, or a start in background mode
    window_closed,  // the window's close button with "Background Mode on Close"
};

// Main thread. Hides the window, starts the tray program and tells the desktop.
void enter_background_mode(MainWindow& self, BackgroundEntry entry);

// Main thread. The tray program has gone or could not be started: while the window is hidden
// the notification with "Show" and "Quit" is the way back.
void offer_way_back(MainWindow& self);

// Whether an org.kde.StatusNotifierWatcher, the registry of tray hosts, is on the session bus.
bool tray_host_present();

}  // namespace plumo
