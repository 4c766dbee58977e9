// The tray program on Linux: the installed one in the program's library folder, or the one
// built beside this program when it runs from the build folder.
#include "platform/tray_program.h"

#include "build-config.h"

#include <string>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

bool is_inside(const fs::path& path, const fs::path& folder) {
    const std::string text = path.lexically_normal().string();
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty()) return false;
    if (prefix.back() != '/') prefix += '/';
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

fs::path tray_program_path() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && is_inside(self, PLUMO_BUILD_ROOT) && !is_inside(self, PLUMO_INSTALL_PREFIX)) {
        return PLUMO_BUILD_TRAY_PROGRAM;
    }
    return fs::path(PLUMO_LIBEXECDIR) / "plumo" / "plumo-tray";
}

}  // namespace plumo
