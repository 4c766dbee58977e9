// The login entry on Linux: a desktop entry in the user's autostart folder that starts this
// program's own executable. A failure is only the result 1; the caller shows its dialog.
#include "platform/autostart_util.h"

#include "autostart_entry.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

int set_autostart() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return 1;
    return install_autostart_entry(g_get_user_config_dir(), program) ? 0 : 1;
}

int unset_autostart() { return remove_autostart_entry(g_get_user_config_dir()) ? 0 : 1; }

}  // namespace plumo
