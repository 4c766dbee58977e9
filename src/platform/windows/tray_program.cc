// The tray program on Windows: tray\plumo-tray.exe in the program's folder (the working
// folder), as packaged; else tray_windows in the folder tray beside the program's own files,
// as laid out before packaging.
#include "platform/tray_program.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

namespace {

fs::path own_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fs::current_path();
        if (length < buffer.size()) return fs::path(buffer.substr(0, length)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

fs::path tray_program_path() {
    std::error_code error;
    const fs::path packaged = fs::current_path(error) / "tray" / "plumo-tray.exe";
    if (!error && fs::is_regular_file(packaged, error)) return packaged;
    return own_folder() / "tray" / "tray_windows.exe";
}

}  // namespace plumo
