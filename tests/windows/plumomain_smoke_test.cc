// The Windows program as a user starts it: plumomain.exe from the folder beside it
// (_build-windows/dist/Plumo), with a HOME and APPDATA of its own and only the system's folders
// on its PATH. Its window comes and its engine, aria2c.exe from the same folder, runs; closing
// the window ends both, and nothing of Plumo is left running.
#include "child_process.h"
#include "sandbox.h"
#include "test_programs.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

TEST(PlumoOnWindows, startsItsWindowAndEngineAndEndsBothWhenClosed) {
    TempDir dir;
    fs::create_directories(dir / "home" / "Downloads");
    // Not the first start, whose question about updates would stand in front of the window.
    write_file(dir / "home" / ".plumo" / "plumo.conf", R"({"check_for_updates_on_startup_enabled": "0"})");
    ChildOptions options;
    options.extra_environment = bare_environment(utf8_from_path(dir / "home"));
    options.working_directory = utf8_from_path(dist_folder());
    const fs::path log = dir / "plumomain.log";
    const int log_fd = _wopen(log.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    options.stdout_fd = log_fd;
    options.stderr_fd = log_fd;
    std::string error;
    auto plumo = ChildProcess::start({utf8_from_path(dist_folder() / "plumomain.exe")}, options, &error);
    _close(log_fd);
    ASSERT_TRUE(plumo) << error;
    // What it wrote, for a failure's report.
    struct ShowLog {
        fs::path file;
        ~ShowLog() {
            if (testing::Test::HasFailure()) std::cerr << "plumomain wrote:\n" << read_file(file) << std::endl;
        }
    } show_log{log};

    const std::optional<HWND> window = wait_for_window(static_cast<DWORD>(plumo->pid()), "Plumo", 90s);
    ASSERT_TRUE(window) << "no window; plumomain " << (plumo->running() ? "runs" : "has ended");
    ASSERT_TRUE(wait_until([] { return !processes_named("aria2c.exe").empty(); }, 30s));
    // The engine is the one beside the program.
    const std::vector<DWORD> engines = processes_named("aria2c.exe");
    ASSERT_EQ(engines.size(), 1u);
    const std::vector<std::string> engine_modules = modules_of(engines.front());
    ASSERT_FALSE(engine_modules.empty());
    EXPECT_EQ(lower(engine_modules.front()), lower(utf8_from_path(dist_folder() / "aria2c.exe")));

    close_window(*window);
    EXPECT_TRUE(plumo->wait_for(60s)) << "plumomain did not end after its window was closed";
    EXPECT_TRUE(wait_until([] { return processes_named("aria2c.exe").empty(); }, 20s));
    EXPECT_TRUE(processes_named("plumomain.exe").empty());
    EXPECT_TRUE(processes_named("plumo-tray.exe").empty());
}

}  // namespace
}  // namespace plumo::test
