// The entry on Windows: works from the program's own folder, takes the user's language from
// Windows and its catalogue from the folder `locale` there, and calls the entry with the
// engine and FFmpeg beside the program and the whole command line as the start-up list.
#include "app/plumomain.h"
#include "platform/windows/entry_steps.h"

#include "build-config.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

int main() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Taken first: the command line's relative names are relative to it.
    const fs::path started_in = fs::current_path(ignored);
    const fs::path folder = plumo::program_path().parent_path();
    if (!folder.empty()) SetCurrentDirectoryW(folder.c_str());

    plumo::install_user_language(folder / "locale", GETTEXT_PACKAGE);

    return plumo::main(plumo::plumoVersion, plumo::utf8_path(folder / "aria2c.exe"),
                       plumo::utf8_path(folder / "ffmpeg.exe"), false, plumo::startup_argument_list(started_in));
}
