#include "platform/windows/interrupt_handler.h"

#include <glib.h>
#include <windows.h>

#include <atomic>

namespace plumo {

namespace {

std::atomic<void (*)()> installed_stop{nullptr};

BOOL WINAPI on_console_event(DWORD event) {
    void (*stop)() = installed_stop.load();
    if (!stop) return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        g_idle_add(
            +[](gpointer data) -> gboolean {
                reinterpret_cast<void (*)()>(data)();
                return G_SOURCE_REMOVE;
            },
            reinterpret_cast<gpointer>(stop));
        return TRUE;
    }
    // The system ends the process when this returns: the child processes go first.
    stop();
    return TRUE;
}

}  // namespace

void install_interrupt_handler(void (*stop)()) {
    installed_stop = stop;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace plumo
