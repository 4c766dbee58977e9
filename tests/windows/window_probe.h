// What a Windows test sees of other programs from outside, as a user would: their processes by
// name, the modules a process has loaded, and top-level windows by title (no pixels: under Wine
// GTK draws text with letters missing).
#pragma once

#include <windows.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plumo::test {

// The ids of the running processes whose program is `name` (such as "aria2c.exe", any case).
std::vector<DWORD> processes_named(const std::string& name);

// The full paths (UTF-8) of the modules process `pid` has loaded.
std::vector<std::string> modules_of(DWORD pid);

// A visible top-level window of process `pid` whose title contains `title`, once there is one.
std::optional<HWND> wait_for_window(DWORD pid, const std::string& title, std::chrono::milliseconds timeout);

// The visible top-level windows of process `pid`, in the system's order (topmost first).
std::vector<HWND> windows_of(DWORD pid);

// Asks a window to close, as its title bar's button does.
void close_window(HWND window);

// The arguments process `pid` was started with, split as the C runtime splits them (UTF-8);
// none when its command line cannot be read.
std::vector<std::string> command_line_of(DWORD pid);

// A left click with the mouse at (`x`, `y`) of the window's client area, after it has been
// brought to the front. GTK under Wine takes the mouse (not the keyboard, see the tests).
void click_at(HWND window, int x, int y);

// The window's client area's size.
SIZE client_size(HWND window);

// When PLUMO_SCREENSHOT_DIR is set, the screen as a BMP file `name`.bmp there (under Wine text
// is drawn with letters missing: it shows where things are, not what they say).
void save_screen_picture(const std::string& name);

// The environment a program from the folder gets: PATH only the system's folders, so that a DLL
// missing from the folder is not found elsewhere, and HOME, APPDATA and LOCALAPPDATA in `home`.
std::map<std::string, std::string> bare_environment(const std::string& home);

}  // namespace plumo::test
