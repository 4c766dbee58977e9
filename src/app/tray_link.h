// The main program's side of the tray icon: starting the tray program with a key of its own,
// the link thread that takes its menu choices, and ending it again.
#pragma once

#include "platform/tray_program.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace plumo {

class ChildProcess;
class MainWindow;
class TrayChannelServer;

// Starts the tray program and its link thread; nothing when one already runs or the exit has
// begun. When the tray channel cannot listen (its port is taken) the log says why and no tray
// program is started.
void start_tray_process(MainWindow& self);

// Ends the tray program and its link: sets the stop flag, kills the program and forgets it.
// Nothing when none runs.
void end_tray_process(MainWindow& self);

// "show": un-minimizes, shows and presents the window; the tray program goes with it unless
// its icon is always visible. Main thread.
void show_from_tray(MainWindow& self);

// One link thread per tray program: waits for its connection, has it prove it holds the key,
// and turns its messages into work on the main loop.
class TrayLink {
public:
    TrayLink(MainWindow& win, std::unique_ptr<TrayChannelServer> server, std::shared_ptr<ChildProcess> tray);
    ~TrayLink();  // stops the thread and waits for it
    TrayLink(const TrayLink&) = delete;
    TrayLink& operator=(const TrayLink&) = delete;

    // Wakes the thread out of its wait; it ends. Safe from any thread.
    void stop();
    // The tray program has connected and proved it holds the key.
    bool linked() const { return linked_; }

private:
    // Runs on the link thread.
    void tray_process_connection();

    MainWindow& win_;
    std::unique_ptr<TrayChannelServer> server_;
    std::shared_ptr<ChildProcess> tray_;
    std::atomic<bool> linked_{false};
    std::thread thread_;
};

}  // namespace plumo
