// The folder beside plumomain.exe (_build-windows/dist/Plumo) holds what a GTK program needs:
// a libadwaita window started from a copy of it, with only the system's folders on its PATH,
// opens, loads no DLL from anywhere but that copy and the system, and ends when it is closed.
#include "child_process.h"
#include "sandbox.h"
#include "test_programs.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool inside(const fs::path& file, const fs::path& folder) {
    const std::string a = utf8_from_path(fs::weakly_canonical(file));
    const std::string b = utf8_from_path(fs::weakly_canonical(folder));
    return a.size() > b.size() && _strnicmp(a.c_str(), b.c_str(), b.size()) == 0;
}

TEST(WindowsLayout, theFolderHasTheFilesThePartsExpect) {
    for (const char* name : {"aria2c.exe", "ffmpeg.exe", "updater-function-enabled", "tray/tray.png",
                             "locale/de/LC_MESSAGES/plumo.mo", "icons/hicolor/scalable/apps/org.plumo.Plumo.svg",
                             "share/glib-2.0/schemas/gschemas.compiled", "libadwaita-1-0.dll",
                             "gspawn-win64-helper.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(dist_folder() / name)) << name;
    }
}

TEST(WindowsLayout, aGtkWindowRunsFromACopyOfTheFolderAlone) {
    TempDir dir;
    const fs::path copy = dir / "Plumo";
    fs::copy(dist_folder(), copy, fs::copy_options::recursive);
    fs::copy_file(build_root() / "tests" / "windows" / "window-check.exe", copy / "window-check.exe");
    fs::create_directories(dir / "home");

    ChildOptions options;
    options.extra_environment = bare_environment(utf8_from_path(dir / "home"));
    options.working_directory = utf8_from_path(copy);
    std::string error;
    auto program = ChildProcess::start({utf8_from_path(copy / "window-check.exe")}, options, &error);
    ASSERT_TRUE(program) << error;

    const std::optional<HWND> window = wait_for_window(static_cast<DWORD>(program->pid()), "Plumo layout check", 60s);
    ASSERT_TRUE(window) << "no window; the program " << (program->running() ? "runs" : "has ended");
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    const fs::path system(std::wstring(windows, length));
    for (const std::string& module : modules_of(static_cast<DWORD>(program->pid()))) {
        const fs::path path = path_from_utf8(module);
        EXPECT_TRUE(inside(path, copy) || inside(path, system)) << module;
    }
    close_window(*window);
    EXPECT_TRUE(program->wait_for(30s));
    EXPECT_EQ(program->exit_status(), 0);
}

}  // namespace
}  // namespace plumo::test
