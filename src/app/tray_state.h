// The tray program and background mode (tray_link.h, background_mode.h): the running tray
// program and its link, and what background mode has told the user in this run.
//
// Threads: main thread only, except `tray_connection_thread_stop`, which the link thread
// reads. The link is declared last, so it is stopped and joined before the flag goes.
#pragma once

#include <atomic>
#include <memory>

namespace plumo {

class ChildProcess;
class TrayLink;

struct TrayState {
    std::shared_ptr<ChildProcess> tray_process;  // the running tray program
    std::atomic<bool> tray_connection_thread_stop{false};
    // The background-mode notification was sent in this run.
    bool tray_notification = false;
    // The next switch to background mode (the start's) sends no notification.
    bool suppress_startup_notification = false;
    // The background notification with "Show" and "Quit" is on the desktop.
    bool way_back_notification_out = false;
    // The closed window's notification has said how to bring the window back, in this run.
    bool way_back_explained = false;

    // The running tray program's link thread.
    std::unique_ptr<TrayLink> tray_link;
};

}  // namespace plumo
