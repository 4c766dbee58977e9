// Start-up to the presented window, with no state files and with 1,000 (each one a throttled
// download from the loopback test server to restore). Each start is a fresh process. Prints
// the figures; asserts nothing.
#include "app_harness.h"
#include "child_process.h"
#include "main_window.h"
#include "my_app.h"
#include "plumomain.h"
#include "bench_support.h"
#include "download/task.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "state_file.h"

#include <cstdio>
#include <filesystem>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRuns = 3;

fs::path downloads_dir() { return test::home_dir() / "Downloads"; }

void fresh_home() {
    std::error_code ignored;
    fs::remove_all(test::home_dir() / ".plumo", ignored);
    for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
}

// One start in this process; its result: seconds to the presented window, to the window on
// screen, and until every restored task has its engine download; then the number of tasks.
int one_start(int state_files, int argc, char** argv) {
    test::TempDir served;
    test::HttpTestServer server(served.path());
    fresh_home();
    const fs::path records = state_folder(test::home_dir() / ".plumo");
    fs::create_directories(records);
    for (int i = 0; i < state_files; ++i) {
        StateRecord record;
        record.gid = std::to_string(1000000000000000 + i);
        // Small files: the engine allocates each in full at once, and 1,000 of 1 GiB fill any disk.
        record.url = server.url("generate/1M/restored-" + std::to_string(i) + ".bin?rate=1000");
        record.index = i;
        record.dir = downloads_dir().string();
        if (!write_state_file(records, record).ok()) throw std::runtime_error("cannot write a state file");
    }

    // As the program starts: the configuration and the engine, then the application object's
    // first activation, which builds and presents the window.
    const auto start = std::chrono::steady_clock::now();
    StartupData data = prepare_startup(find_program("aria2c").value_or("aria2c"),
                                       find_program("ffmpeg").value_or("ffmpeg"), false, "[]");
    MyApp app(std::move(data), G_APPLICATION_NON_UNIQUE);
    g_application_register(app.gapplication(), nullptr, nullptr);
    app.on_activate();
    const double presented = seconds_since(start);
    if (!app.win() || !app.win()->window()) throw std::runtime_error("no window");
    GtkWidget* window = GTK_WIDGET(app.win()->window());
    test::spin_until([&] { return gtk_widget_get_mapped(window); }, 60s);
    const double mapped = seconds_since(start);
    test::spin_until(
        [&] {
            for (const auto& task : app.win()->downloads_snapshot()) {
                if (!task->engine_download() && !task->cancelled) return false;
            }
            return true;
        },
        300s);
    const double restored = seconds_since(start);
    const std::size_t tasks = app.win()->downloads_snapshot().size();
    try {
        app.win()->api->shutdown(true);
    } catch (const std::exception&) {
    }
    if (app.startup().engine && app.startup().engine->process) {
        app.startup().engine->process->wait_for(5s);
    }
    write_result(argc, argv, std::to_string(presented) + " " + std::to_string(mapped) + " " +
                                 std::to_string(restored) + " " +
                                 std::to_string(tasks));
    return 0;
}

int run() {
    std::printf("\nStart-up to the presented window (each start a fresh process; best of %d)\n", kRuns);
    std::printf("  %-12s %12s %12s %22s\n", "state files", "presented", "mapped", "all back in the engine");
    for (int files : {0, 1000}) {
        double best[3] = {1e9, 1e9, 1e9};
        int tasks = 0;
        for (int run = 0; run < kRuns; ++run) {
            double presented = 0, mapped = 0, restored = 0;
            const std::string result = run_self({"--one-start", std::to_string(files)});
            if (std::sscanf(result.c_str(), "%lf %lf %lf %d", &presented, &mapped, &restored, &tasks) != 4) {
                throw std::runtime_error("a start reported nothing");
            }
            best[0] = std::min(best[0], presented);
            best[1] = std::min(best[1], mapped);
            best[2] = std::min(best[2], restored);
        }
        std::printf("  %-12d %10.3f s %10.3f s %20.3f s  (%d tasks)\n", files, best[0], best[1], best[2], tasks);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "startup-bench");
    gtk_init();
    try {
        if (argc == 4 && std::string(argv[1]) == "--one-start") {
            return plumo::bench::one_start(std::atoi(argv[2]), argc, argv);
        }
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "startup-bench: %s\n", failure.what());
        return 1;
    }
}
