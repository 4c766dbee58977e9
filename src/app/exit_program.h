// Leaving the program: background mode, the orderly exit, and the emergency stop that runs
// however the process ends.
#pragma once

namespace plumo {

class MainWindow;
class MyApp;

// The window's close request: background mode when `use_tray` is "true", else the exit.
void exit_or_tray(MainWindow& self);
void exitProgram(MainWindow& self, bool background);
void quit_action_received(MainWindow& self);

// Ends the child processes that still run and the window. Harmless when run again.
void stop_subprocesses_and_exit();

}  // namespace plumo
