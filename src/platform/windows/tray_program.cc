// The tray program on Windows: tray\plumo-tray.exe in the program's folder (the working
// folder), as packaged; else tray_windows in the folder tray beside the program's own files,
// as laid out before packaging.
#include "platform/tray_program.h"

#include "platform/windows/entry_steps.h"

#include <string>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

fs::path tray_program_path() {
    std::error_code error;
    const fs::path packaged = fs::current_path(error) / "tray" / "plumo-tray.exe";
    if (!error && fs::is_regular_file(packaged, error)) return packaged;
    const fs::path program = program_path();
    return (program.empty() ? fs::current_path() : program.parent_path()) / "tray" / "tray_windows.exe";
}

}  // namespace plumo
