// What many downloads cost when they arrive from elsewhere, and what an idle window costs:
// 1,000 downloads added through another JSON-RPC client in one exchange (the main loop's
// longest stall until the window follows them all), and the idle window's wake-ups a second,
// by thread. Each in a fresh process with the real window, tasks and engine. Prints the
// figures next to their targets; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "http_test_server.h"
#include "main_loop_probe.h"
#include "plumo_reach.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "window/main_window.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;

constexpr int kArriving = 1000;
constexpr double kStallTargetMs = 50;
constexpr double kWakeupsTarget = 2;   // a second, the whole idle process
constexpr auto kIdleMeasured = 10s;

// The wake-ups (voluntary and forced context switches) of each thread of this process, by
// thread id, with its name.
struct ThreadWakeups {
    std::string name;
    // The kernel's count since the thread began, so a rate takes the difference of two readings.
    long long switches = 0;
};
std::map<int, ThreadWakeups> thread_wakeups() {
    std::map<int, ThreadWakeups> threads;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty map instead of an
    // exception. A thread that ends before its status is opened stays in the map with no name and
    // 0 switches.
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        const int id = std::atoi(entry.path().filename().c_str());
        std::ifstream status(entry.path() / "status");
        ThreadWakeups each;
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            // Reads up to the first blank, so a stored name never contains a space; idle() relies
            // on that when it packs the names into one word.
            if (key == "Name:") words >> each.name;
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                long long count = 0;
                words >> count;
                each.switches += count;
            }
        }
        threads[id] = each;
    }
    return threads;
}

// Runs in the child process: the window settles first, then a second client adds the downloads,
// and the probe watches the main loop while the window catches up. The four figures go back to
// run() as one line of text.
int arrivals(int argc, char** argv) {
    empty_downloads_folder();
    test::TempDir served;
    test::HttpTestServer server(served.path());
    test::write_config({{"download_simultaneous_amount", "20"}, {"download_segments", "1"}});
    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    ignore_schedule(win);
    run_main_loop_for(2s);
    const EngineAddress engine = engine_address(win);
    // Uses the window's own port and secret, so both clients talk to the same engine.
    auto other = Aria2Client::create("http://127.0.0.1", engine.port, engine.secret);

    std::vector<std::pair<std::string, Json>> calls;
    for (int i = 0; i < kArriving; ++i) {
        // 4 MiB at 20000 bytes a second takes about 210 s, far longer than the 3 s watched after
        // the last task has started.
        const std::string url = server.url("generate/4M/arriving-" + std::to_string(i) + ".bin?rate=20000");
        // aria2.addUri takes a list of addresses for one file as its first parameter, hence the
        // array within the array.
        calls.emplace_back("aria2.addUri", Json::array({Json::array({url})}));
    }
    // Created after the 2 s of settling, so the lateness of the window's start-up is not in its
    // figure.
    StallProbe stalls;
    const auto adding = std::chrono::steady_clock::now();
    other->multicall(calls);
    const double add_seconds = seconds_since(adding);
    // The exchange holds the main thread, and the loop does not run meanwhile. The restart belongs
    // between the exchange and the loop's next run, where the measurement begins.
    stalls.restart();
    const auto arrived = std::chrono::steady_clock::now();
    if (!run_main_loop_until([&] { return win.downloads_snapshot().size() >= kArriving; }, 120s)) {
        throw std::runtime_error("the downloads were not adopted");
    }
    const double rows_seconds = seconds_since(arrived);
    // Has to come after the wait for the number of rows, because every_task_has_its_download() is
    // also true of an empty list.
    if (!run_main_loop_until([&] { return every_task_has_its_download(win); }, 120s)) {
        throw std::runtime_error("the adopted tasks did not start");
    }
    // Counted from the same moment as `rows_seconds`, so it includes that time and is not a
    // further span on top of it.
    const double started_seconds = seconds_since(arrived);
    run_main_loop_for(3s);
    char line[256];
    std::snprintf(line, sizeof line, "%f %f %f %f", stalls.longest_ms(), add_seconds, rows_seconds, started_seconds);
    // The result is written before the clean-up below, so stalls caused by removing 1,000
    // downloads stay out of it.
    write_result(argc, argv, line);
    remove_every_download(win);
    run_main_loop_for(500ms);
    empty_downloads_folder();
    return 0;
}

// Reads the counters before and after the measured span and divides the differences by the time
// that really passed, not by the nominal 10 s.
int idle(int argc, char** argv) {
    test::write_config(Json::object());
    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    run_main_loop_for(3s);
    const auto before = thread_wakeups();
    const auto start = std::chrono::steady_clock::now();
    run_main_loop_for(kIdleMeasured);
    const double seconds = seconds_since(start);
    const auto after = thread_wakeups();
    // Summed by name; the measuring main loop's own wake-up at its end is the main thread's.
    std::map<std::string, double> by_name;
    double total = 0;
    for (const auto& [id, now] : after) {
        auto was = before.find(id);
        // A thread started during the span has no earlier reading and counts from 0. One that
        // ended before the second reading is not counted.
        const long long switches = now.switches - (was == before.end() ? 0 : was->second.switches);
        const std::string name = id == getpid() ? "main" : now.name;
        // Threads of the same name add up: 15 and 5 switches in 10 s show as 2.0.
        by_name[name] += switches / seconds;
        total += switches / seconds;
    }
    std::string shown;
    for (const auto& [name, rate] : by_name) {
        // One switch in 10 s is already about 0.1, so this leaves out just the names that did not
        // wake at all.
        if (rate < 0.05) continue;
        char item[96];
        std::snprintf(item, sizeof item, "%s%s:%.1f", shown.empty() ? "" : ",", name.c_str(), rate);
        shown += item;
    }
    char line[4096];
    // The list is joined by ":" and "," without blanks because run() reads it as a single word.
    // The "-" keeps that word present when the list is empty; otherwise the reader would find one
    // field and report no result.
    std::snprintf(line, sizeof line, "%f %s", total, shown.empty() ? "-" : shown.c_str());
    write_result(argc, argv, line);
    return 0;
}

int run() {
    std::printf("\nDownloads arriving from another client, and the idle window (each a fresh process; "
                "\"!\" marks a figure over its target)\n");
    {
        const std::string result = run_self({"--arrivals"});
        double stall = 0, add = 0, rows = 0, started = 0;
        // The order must match the line arrivals() writes. Fewer than four numbers, as from an
        // empty result, count as no result.
        if (std::sscanf(result.c_str(), "%lf %lf %lf %lf", &stall, &add, &rows, &started) != 4) {
            std::printf("  %d arriving at once: (no result)\n", kArriving);
        } else {
            // The mark compares the unrounded figure, so a stall of 50.4 ms prints as "50 ms!"
            // beside a target of 50.
            std::printf("  %d arriving at once: longest main-loop stall %.0f ms%s (target <=%.0f ms); rows %.1f s and "
                        "every task started %.1f s after the other client's exchange (which took %.2f s)\n",
                        kArriving, stall, stall > kStallTargetMs ? "!" : "", kStallTargetMs, rows, started, add);
        }
    }
    {
        const std::string result = run_self({"--idle"});
        double total = 0;
        char threads[4096] = "-";
        // The width of 4095 leaves room for the terminating null in the 4096-byte buffer.
        if (std::sscanf(result.c_str(), "%lf %4095s", &total, threads) != 2) {
            std::printf("  idle window: (no result)\n");
        } else {
            std::string shown;
            // Makes the packed list readable: "main:1.2,gdbus:0.3" becomes "main 1.2;gdbus 0.3".
            for (char c : std::string(threads)) shown += c == ':' ? ' ' : c == ',' ? ';' : c;
            std::printf("  idle window: %.1f wake-ups a second%s (target <=%.0f), by thread: %s\n", total,
                        total > kWakeupsTarget ? "!" : "", kWakeupsTarget, shown.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "scale-bench");
    plumo::bench::init_toolkit_as_plumo_does();
    try {
        // A child's part is chosen when its flag is followed by exactly one more argument; any
        // other command line runs the parent's part, which starts the two children in turn. An
        // exception in either part ends that process with status 1.
        if (argc == 3 && std::string(argv[1]) == "--arrivals") return plumo::bench::arrivals(argc, argv);
        if (argc == 3 && std::string(argv[1]) == "--idle") return plumo::bench::idle(argc, argv);
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "scale-bench: %s\n", failure.what());
        return 1;
    }
}
