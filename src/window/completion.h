// The completion countdowns. When the engine watcher finds nothing downloading while a
// completion mode is on, a notification and a dialog announce that the computer shuts down
// after 30 seconds, or the program quits after 10 seconds, unless the user cancels, which
// also turns the mode off. Main loop only.
#pragma once

#include <string>

namespace plumo {

class MainWindow;
class MyApp;

inline constexpr unsigned kShutdownCountdownMs = 30000;
inline constexpr unsigned kExitCountdownMs = 10000;

// A dialog body: `announcement` and the cancel hint, in lines of at most 50 characters.
std::string countdown_body(const std::string& announcement);

// Ten characters from a-z and 0-9, drawn until the result differs from `previous`.
std::string new_shutdown_id(const std::string& previous);

// Called by the engine watcher, which sets the matching raised flag first.
void raise_shutdown_dialog(MainWindow& win, MyApp& app);
void raise_exit_dialog(MainWindow& win, MyApp& app);

// The dialogs' Cancel (also Escape): the mode goes off and its sidebar label goes away; after
// a cancelled shutdown the engine watcher, which rested, runs again two seconds later.
void shutdown_dialog_cancel_pressed(MainWindow& win);
void exit_dialog_cancel(MainWindow& win);

// The timers' ends. Each acts only for the countdown that started it and only while that
// countdown is still up. The power-off request goes to logind on the system bus; when it
// fails, an alert says why and the countdown dialog stays until the user cancels.
void initiate_shutdown(MainWindow& win, const std::string& id);
void initiate_app_exit(MainWindow& win, unsigned countdown);

}  // namespace plumo
