// Powering off through the system's shutdown command.
#include "platform/shutdown.h"

#include "gobject_ptr.h"

#include <glib.h>

namespace plumo {

void request_power_off(PowerOffAnswer answered) {
    GErrorSlot error;
    if (!g_spawn_command_line_async("cmd.exe /c shutdown -s -t 0", error.out())) {
        answered(error.message());
        return;
    }
    answered("");
}

}  // namespace plumo
