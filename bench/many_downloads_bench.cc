// 200 throttled downloads at once through the real window and tasks: Plumo's own CPU use and
// resident memory (not the engine's), and how many JSON-RPC requests a second it sends the
// engine, counted from the engine's own log (aria2c takes its log settings from the user's
// aria2.conf, which Plumo's engine start carries over). Prints the figures; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "download/actionrow.h"
#include "download/thread.h"
#include "http_test_server.h"
#include "sandbox.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace plumo::bench {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;

constexpr int kDownloads = 200;
constexpr auto kMeasured = 20s;

// The engine's "Executing RPC method <name>" lines so far, by method.
std::map<std::string, int> requests_by_method(const std::filesystem::path& engine_log) {
    static const std::string kMarker = "Executing RPC method ";
    std::map<std::string, int> counts;
    std::ifstream in(engine_log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(kMarker);
        if (at != std::string::npos) ++counts[line.substr(at + kMarker.size())];
    }
    return counts;
}

int total(const std::map<std::string, int>& counts) {
    int sum = 0;
    for (const auto& [method, count] : counts) sum += count;
    return sum;
}

int run() {
    test::TempDir served;
    test::HttpTestServer server(served.path());
    test::TempDir logs;
    const std::filesystem::path engine_log = logs / "engine.log";
    test::write_file(test::home_dir() / ".config" / "aria2" / "aria2.conf",
                     "log=" + engine_log.string() + "\nlog-level=info\n");
    // One connection per download keeps the test server's load at 200 connections.
    test::write_config({{"download_simultaneous_amount", std::to_string(kDownloads)},
                        {"download_segments", "1"}});

    const double cpu_before_start = own_cpu_seconds();
    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    const double resident_idle = resident_mib();

    const auto added = std::chrono::steady_clock::now();
    for (int i = 0; i < kDownloads; ++i) {
        // The engine allocates each file in full at once (fallocate): 200 files of 1 GiB filled the
        // disk. 16 MiB at 20 KB/s still outlasts the measurement.
        on_download_clicked(win, server.url("generate/16M/many-" + std::to_string(i) + ".bin?rate=20000"));
    }
    int failed = 0;
    const bool all_settled = test::spin_until(
        [&] {
            failed = 0;
            for (const auto& task : win.downloads_snapshot()) {
                if (task->cancelled) ++failed;
                else if (!task->engine_download()) return false;
            }
            return true;
        },
        120s);
    if (!all_settled) throw std::runtime_error("not every download reached the engine");
    const double seconds_to_engine = seconds_since(added);
    test::spin_for(3s);  // past the start of each task

    const int requests_before = total(requests_by_method(engine_log));
    const auto before = requests_by_method(engine_log);
    const double cpu_before = own_cpu_seconds();
    const double main_cpu_before = main_thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    test::spin_for(kMeasured);
    const double seconds = seconds_since(start);
    const double cpu = own_cpu_seconds() - cpu_before;
    const double main_cpu = main_thread_cpu_seconds() - main_cpu_before;
    const auto after = requests_by_method(engine_log);
    const int requests = total(after) - requests_before;

    long long speed_sum = 0;
    for (const auto& task : win.downloads_snapshot()) speed_sum += task->speed;

    std::printf("\n%d throttled downloads at once (20000 B/s each)\n", kDownloads);
    std::printf("  all reached the engine after      %7.2f s (%d failed on the way)\n", seconds_to_engine, failed);
    std::printf("  Plumo CPU while they run          %7.1f %% of one core (%.2f s in %.1f s)\n",
                100.0 * cpu / seconds, cpu, seconds);
    std::printf("    of it the main thread            %7.1f %% of one core\n", 100.0 * main_cpu / seconds);
    std::printf("  Plumo CPU for start-up and adding %7.2f s (main thread %.2f s)\n",
                cpu_before - cpu_before_start, main_cpu_before);
    std::printf("  Plumo resident memory             %7.1f MiB (%.1f MiB before the downloads, peak %.1f MiB)\n",
                resident_mib(), resident_idle, peak_resident_mib());
    std::printf("  JSON-RPC requests to the engine   %7.1f per second\n", requests / seconds);
    for (const auto& [method, count] : after) {
        const auto earlier = before.find(method);
        const int measured = count - (earlier == before.end() ? 0 : earlier->second);
        if (measured > 0) std::printf("    %-34s %7.1f per second\n", method.c_str(), measured / seconds);
    }
    std::printf("  summed speed shown                %7.1f KiB/s\n", speed_sum / 1024.0);
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "many-downloads-bench");
    gtk_init();
    try {
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "many-downloads-bench: %s\n", failure.what());
        return 1;
    }
}
