// What following many downloads costs: an idle window, 10, 200 and 1,000 throttled active
// downloads, 200 restored from records of which only 20 may run, 1,000 paused and 1,000
// completed ones, each in a fresh process with the real window, tasks and engine. For each:
// Plumo's own CPU (and its main thread's), its resident memory over the idle window, its
// threads, its JSON-RPC requests a second (from the engine's own log), and the main loop's
// longest stall while the downloads are added and while they update (measured after the CPU,
// since the probe's own wake-ups would be counted as Plumo's). Beside it, in the same
// run, a minimal client that asks the engine, from a process of its own over one kept-alive
// connection, twice a second: "aria2.tellActive" and "aria2.tellWaiting" with the fields a row
// shows. Prints the figures next to their targets, and Plumo's CPU as a multiple of the
// client's; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "engine_counts.h"
#include "frame_phases.h"
#include "http_test_server.h"
#include "main_loop_probe.h"
#include "plumo_reach.h"
#include "rpc_client.h"
#include "rpc_recording_proxy.h"
#include "sandbox.h"

#include <cmath>
#include <malloc.h>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;

constexpr auto kMeasured = 20s;
constexpr auto kStallsMeasured = 10s;
constexpr double kNoTarget = -1;
constexpr double kStallTargetMs = 50;

// restored: active ones that come back from the records of an earlier run, as at a start.
enum class Kind { idle, active, restored, paused, completed };

struct Scenario {
    const char* name;
    Kind kind;
    int downloads;
    int limit;            // the simultaneous limit in plumo.conf
    double cpu_target;    // % of one core; paused and completed ones: the idle window's
    double rss_target;    // MiB over the idle window
};

constexpr double kRequestsTarget = 10;   // JSON-RPC calls a second, whatever the count
constexpr double kCpuOverMinimalTarget = 2;   // at 1,000 active

constexpr Scenario kScenarios[] = {
    {"idle window", Kind::idle, 0, 20, kNoTarget, kNoTarget},
    {"10 active", Kind::active, 10, 10, kNoTarget, kNoTarget},
    {"200 restored, 20 running", Kind::restored, 200, 20, 3, 25},
    {"200 active", Kind::active, 200, 200, 3, 25},
    {"1,000 active", Kind::active, 1000, 1000, 10, 80},
    {"1,000 paused", Kind::paused, 1000, 1000, kNoTarget, 80},
    // Past the first page of the engine's listing of waiting downloads.
    {"2,000 paused", Kind::paused, 2000, 2000, kNoTarget, 160},
    {"1,000 completed", Kind::completed, 1000, 20, kNoTarget, 80},
    {"5,000 restored, 20 running", Kind::restored, 5000, 20, 1, 100},
};

// The minimal client: a fresh process of this program that asks the engine for its active
// downloads once a second until it is told to stop, then reports its CPU seconds and its
// request count. The secret reaches it through a pipe on its standard input.
class MinimalClient {
public:
    explicit MinimalClient(const EngineAddress& engine) {
        int input[2], report[2];
        if (pipe(input) != 0 || pipe(report) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(report[1], STDOUT_FILENO);
            char self[4096];
            const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
            if (length <= 0) _exit(127);
            self[length] = 0;
            execl(self, self, "--minimal-client", engine.port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(report[1]);
        const std::string line = engine.secret + "\n";
        [[maybe_unused]] const auto written = write(input[1], line.data(), line.size());
        close(input[1]);
        report_ = report[0];
    }
    MinimalClient(const MinimalClient&) = delete;
    MinimalClient& operator=(const MinimalClient&) = delete;

    // Stops the client: its CPU seconds and its requests.
    std::pair<double, int> finish() {
        kill(pid_, SIGUSR1);
        double cpu = -1;
        int requests = 0;
        if (FILE* in = fdopen(report_, "r")) {
            if (std::fscanf(in, "%lf %d", &cpu, &requests) != 2) cpu = -1;
            std::fclose(in);
        }
        waitpid(pid_, nullptr, 0);
        return {cpu, requests};
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

// The client's own side. It waits for its stop signal between requests, so that it wakes only
// for them.
int run_minimal_client(const std::string& port) {
    sigset_t stop_signal;
    sigemptyset(&stop_signal);
    sigaddset(&stop_signal, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stop_signal, nullptr);
    std::string secret;
    std::getline(std::cin, secret);
    auto client = Aria2Client::create("http://127.0.0.1", port, secret);
    const Json shown = Json::array({"gid", "status", "totalLength", "completedLength", "downloadSpeed", "files"});
    int requests = 0;
    const double cpu_at_start = own_cpu_seconds();
    for (;;) {
        try {
            client->call("aria2.tellActive", Json::array({shown}));
            ++requests;
            client->call("aria2.tellWaiting", Json::array({0, 1000, shown}));
            ++requests;
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "minimal client: %s\n", failure.what());
        }
        const timespec one_second{1, 0};
        if (sigtimedwait(&stop_signal, nullptr, &one_second) == SIGUSR1) break;
    }
    std::printf("%f %d\n", own_cpu_seconds() - cpu_at_start, requests);
    return 0;
}

// Whether the engine holds every download of the scenario, by its own counts: finished ones
// for the completed scenario, else active or waiting ones.
bool all_in_engine(const EngineCounts& engine, const Scenario& scenario) {
    if (scenario.kind == Kind::completed) return engine.stopped_total() >= scenario.downloads;
    return engine.active() + engine.waiting() >= scenario.downloads;
}

bool all_paused(const EngineCounts& engine, const Scenario& scenario) {
    return engine.active() == 0 && engine.waiting() >= scenario.downloads;
}

struct Figures {
    double cpu = 0, main_cpu = 0, requests = 0, rss = 0;
    int threads_idle = 0, threads = 0;
    double stall_adding = 0, stall_running = 0, minimal_cpu = 0, minimal_requests = 0, settle_seconds = 0;
    double add_calls_ms = 0;   // the adds themselves, one after the other in one main-loop turn
    // The allocator's blocks in use, those it keeps free in its arenas and its mapped ones, MiB
    // over the idle window's.
    double heap_in_use = 0, heap_free = 0, heap_mapped = 0;
    double calls = 0;   // JSON-RPC calls a second, those inside a system.multicall each counted
    double records_seconds = 0;   // from the adds until every download's record was on the disk
    double pause_seconds = 0;   // from "Pause All" until the engine and every row show them paused
    double frame_adding[3] = {};   // ms of the longest frame while adding: update, layout, paint
    double frames = 0;   // frames painted a second while measured
    std::string methods;   // "name=per-second,..." of Plumo's requests
    std::string threads_cpu = "-";   // "name:percent,..." of the threads while measured
    std::string drawn_by = "-";      // the type of the window's renderer
};

// One scenario in this process; writes its figures as its result. The downloads are added
// as from the URL entry, or restored from records, one after the other in one main-loop turn
// as the start's restore does.
int one_scenario(const Scenario& scenario, int argc, char** argv) {
    empty_downloads_folder();
    test::TempDir served;
    test::HttpTestServer server(served.path());
    test::TempDir logs;
    const fs::path engine_log = logs / "engine.log";
    test::write_file(test::home_dir() / ".config" / "aria2" / "aria2.conf",
                     "log=" + engine_log.string() + "\nlog-level=info\n");
    test::write_config({{"download_simultaneous_amount", std::to_string(scenario.limit)},
                        {"download_segments", "1"}});

    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    run_main_loop_for(1s);
    const double resident_idle = resident_mib();
    const struct mallinfo2 heap_idle = mallinfo2();
    Figures figures;
    figures.threads_idle = thread_count();
    const EngineAddress engine = engine_address(win);
    // Plumo's downloads, the session and the watcher talk to the engine through a recording
    // proxy, a process of its own, which counts the calls inside each exchange too. The
    // proxy does not keep up with thousands of downloads added at once: beyond 2,000 only the
    // exchanges are counted, from the engine's log.
    std::optional<test::RpcRecordingProxy> proxy;
    if (scenario.downloads <= 2000) {
        proxy.emplace(std::stoi(engine.port));
        win.engine().api = Aria2Client::create("http://127.0.0.1", std::to_string(proxy->port()), engine.secret);
    }

    std::vector<std::string> urls;
    for (int i = 0; i < scenario.downloads; ++i) {
        // Small files: the engine allocates each one in full at once. 4 MiB at 20 KB/s outlasts
        // the measurement.
        const std::string name = "load-" + std::to_string(i) + ".bin";
        urls.push_back(server.url(scenario.kind == Kind::completed ? "generate/1K/" + name
                                                                   : "generate/4M/" + name + "?rate=20000"));
    }
    if (scenario.kind == Kind::restored) write_download_records(urls, downloads_folder().string());

    FramePhases frames(GTK_WIDGET(win.window()));
    if (GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(win.window()))) {
        figures.drawn_by = G_OBJECT_TYPE_NAME(renderer);
    }
    std::optional<StallProbe> stalls(std::in_place);
    {
        EngineCounts counts(engine.port, engine.secret);
        const auto adding = std::chrono::steady_clock::now();
        stalls->restart();
        if (scenario.kind == Kind::restored) {
            restore_recorded_downloads(win);
        } else {
            for (const std::string& url : urls) add_download(win, url);
        }
        figures.add_calls_ms = 1000 * seconds_since(adding);
        if (!run_main_loop_until([&] { return all_in_engine(counts, scenario); }, 300s)) {
            throw std::runtime_error("the downloads did not reach the engine");
        }
        if (scenario.kind == Kind::paused) {
            // The engine holds them all a moment before the last tasks hear so.
            if (!run_main_loop_until([&] { return every_task_has_its_download(win); }, 60s)) {
                throw std::runtime_error("the tasks did not hear back from the engine");
            }
            const auto pausing = std::chrono::steady_clock::now();
            pause_every_download(win);
            if (!run_main_loop_until([&] { return all_paused(counts, scenario) && every_row_paused(win); }, 120s)) {
                const auto [rows, how_many] = rows_not_paused(win, 5);
                std::string shown;
                for (const std::string& row : rows) shown += "\n  " + row;
                throw std::runtime_error("the downloads were not paused: the engine has " + std::to_string(counts.active()) +
                                         " active and " + std::to_string(counts.waiting()) + " waiting, " +
                                         std::to_string(how_many) + " rows do not show them paused" + shown);
            }
            figures.pause_seconds = seconds_since(pausing);
        }
        figures.settle_seconds = seconds_since(adding);
        // Each download added writes its record, which a restart restores it from, and writes
        // it again once the server has named its file: a thousand of them keep the record
        // writer busy for a while. That belongs to adding, not to following, and is shown on
        // its own: the records have settled when none was written for two seconds.
        RecordWriter& records = *win.record_writer();
        std::uint64_t writes_seen = records.writes_done();
        auto last_write = std::chrono::steady_clock::now();
        if (!run_main_loop_until(
                [&] {
                    const std::uint64_t writes = records.writes_done();
                    if (writes != writes_seen || records.pending() != 0) {
                        writes_seen = writes;
                        last_write = std::chrono::steady_clock::now();
                    }
                    return std::chrono::steady_clock::now() - last_write >= 2s;
                },
                300s)) {
            throw std::runtime_error("the downloads' records did not settle");
        }
        figures.records_seconds = std::chrono::duration<double>(last_write - adding).count();
        // Past the start of each task, and the last rows' first updates.
        run_main_loop_for(3s);
        figures.stall_adding = stalls->longest_ms();
        for (int i = 0; i < 3; ++i) figures.frame_adding[i] = 1000 * frames.longest()[i];
    }
    // The probe wakes the main loop 200 times a second, which costs about as much as the idle
    // window itself: CPU is measured without it, and the stalls in a window of their own after.
    stalls.reset();

    const auto requests_before = engine_requests_by_method(engine_log);
    const std::size_t proxied_before = proxy ? proxy->requests().size() : 0;
    MinimalClient minimal(engine);
    const double cpu_before = own_cpu_seconds();
    const double main_cpu_before = main_thread_cpu_seconds();
    const auto threads_before = thread_cpu_seconds();
    const long frames_before = frames.frames();
    const auto start = std::chrono::steady_clock::now();
    run_main_loop_for(kMeasured);
    const double seconds = seconds_since(start);
    // For a profiler recording the whole run on the same clock (perf record -k CLOCK_MONOTONIC).
    std::fprintf(stderr, "measured from %.6f to %.6f (CLOCK_MONOTONIC seconds)\n",
                 std::chrono::duration<double>(start.time_since_epoch()).count(),
                 std::chrono::duration<double>(start.time_since_epoch()).count() + seconds);
    figures.cpu = 100.0 * (own_cpu_seconds() - cpu_before) / seconds;
    figures.main_cpu = 100.0 * (main_thread_cpu_seconds() - main_cpu_before) / seconds;
    figures.threads_cpu = cpu_by_thread_name(threads_before, thread_cpu_seconds(), seconds);
    figures.frames = (frames.frames() - frames_before) / seconds;
    figures.rss = resident_mib() - resident_idle;
    {
        const struct mallinfo2 heap = mallinfo2();
        const auto mib = [](std::size_t now, std::size_t before) {
            return (static_cast<double>(now) - static_cast<double>(before)) / (1024.0 * 1024.0);
        };
        figures.heap_in_use = mib(heap.uordblks, heap_idle.uordblks);
        figures.heap_free = mib(heap.fordblks, heap_idle.fordblks);
        figures.heap_mapped = mib(heap.hblkhd, heap_idle.hblkhd);
    }
    figures.threads = thread_count();
    const auto [minimal_cpu, minimal_requests] = minimal.finish();
    figures.minimal_cpu = 100.0 * minimal_cpu / seconds;
    figures.minimal_requests = minimal_requests / seconds;
    auto requests = engine_requests_by_method(engine_log);
    for (auto& [method, count] : requests) {
        if (const auto earlier = requests_before.find(method); earlier != requests_before.end()) {
            count -= earlier->second;
        }
    }
    // Its two calls, one of each.
    requests["aria2.tellActive"] -= minimal_requests / 2;
    requests["aria2.tellWaiting"] -= minimal_requests - minimal_requests / 2;
    figures.requests = total_requests(requests) / seconds;
    for (const auto& [method, count] : requests) {
        if (count > 0) figures.methods += method + "=" + std::to_string(count / seconds) + ",";
    }
    figures.calls = -1;
    if (proxy) {
        const Json proxied = proxy->requests();
        double calls = 0;
        for (std::size_t i = proxied_before; i < proxied.size(); ++i) {
            const Json& request = proxied[i];
            const bool multicall = request.value("method", "") == "system.multicall";
            calls += multicall && request["params"].is_array() && !request["params"].empty() ? request["params"][0].size() : 1;
        }
        figures.calls = calls / seconds;
    }
    stalls.emplace();
    run_main_loop_for(kStallsMeasured);
    figures.stall_running = stalls->longest_ms();
    stalls.reset();

    char line[4096];
    std::snprintf(line, sizeof line, "%f %f %f %f %d %d %f %f %f %f %f %f %f %f %f %f %f %f %f %s %s %s %f %f %f", figures.cpu, figures.main_cpu,
                  figures.requests, figures.rss, figures.threads_idle, figures.threads, figures.stall_adding,
                  figures.stall_running, figures.minimal_cpu, figures.minimal_requests, figures.settle_seconds,
                  figures.add_calls_ms, figures.frame_adding[0], figures.frame_adding[1], figures.frame_adding[2],
                  figures.frames, figures.records_seconds, figures.pause_seconds, figures.calls, figures.methods.empty() ? "-" : figures.methods.c_str(),
                  figures.threads_cpu.c_str(), figures.drawn_by.c_str(), figures.heap_in_use, figures.heap_free,
                  figures.heap_mapped);
    write_result(argc, argv, line);
    remove_every_download(win);
    run_main_loop_for(500ms);
    empty_downloads_folder();
    return 0;
}

// A figure, marked with "!" when it is over its target.
std::string figure(double value, double target, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f%s", decimals, value, target >= 0 && value > target ? "!" : "");
    return text;
}

std::string target(double value, const char* unit = "") {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "<=%g%s", std::round(value * 10) / 10, unit);
    return text;
}

// "name=per-second,..." as "name 1.0/s, ...".
std::string shown_methods(const std::string& methods) {
    if (methods == "-") return "none";
    std::string shown;
    std::size_t at = 0;
    while (at < methods.size()) {
        const std::size_t end = methods.find(',', at);
        const std::string item = methods.substr(at, end - at);
        const std::size_t equals = item.find('=');
        char text[128];
        std::snprintf(text, sizeof text, "%s %.1f/s", item.substr(0, equals).c_str(),
                      std::atof(item.c_str() + equals + 1));
        shown += (shown.empty() ? "" : ", ") + std::string(text);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return shown;
}

// "name:percent,..." as "name 1.0, ...".
std::string shown_threads(const std::string& threads) {
    if (threads == "-") return "none over 0.05";
    std::string shown;
    for (char c : threads) {
        if (c == ':') shown += ' ';
        else if (c == ',') shown += ", ";
        else shown += c;
    }
    return shown;
}

int run() {
    const auto bench_start = std::chrono::steady_clock::now();
    const char* renderer = std::getenv("GSK_RENDERER");
    std::printf("\nRenderer: %s\n", renderer && *renderer ? renderer
                                                         : "Plumo's choice (GSK_RENDERER unset): cairo where the display's "
                                                           "GL is a software rasterizer, else the toolkit's");
    const char* rasterizers = std::getenv("LP_NUM_THREADS");
    std::printf("Software GL rasterizer threads (LP_NUM_THREADS): %s\n", rasterizers ? rasterizers : "one a core");
    std::printf("\nFollowing many downloads (each scenario a fresh process, %lld s measured; "
                "\"!\" marks a figure over its target)\n",
                static_cast<long long>(kMeasured.count()));
    std::printf("  %-30s %7s %7s %7s %9s %11s %10s %10s %9s %20s\n", "downloads", "CPU %", "main %", "calls/s",
                "RSS +MiB", "threads", "stall add", "stall run", "settled", "minimal: CPU %, req/s");
    // With the GL renderer, the first window to draw rows compiles its shaders (on the CPU,
    // half a second of the main loop) and leaves them in the shader cache, where every later
    // start finds them: one unmeasured run of rows first, so that no scenario counts that.
    run_self({"--scenario", "1"});
    double idle_cpu = -1;
    // PLUMO_LOAD_SCENARIOS="4,8": only those (their numbers in kScenarios, from 0).
    const char* only = std::getenv("PLUMO_LOAD_SCENARIOS");
    for (std::size_t i = 0; i < std::size(kScenarios); ++i) {
        const Scenario& scenario = kScenarios[i];
        if (only && *only && ("," + std::string(only) + ",").find("," + std::to_string(i) + ",") == std::string::npos) {
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        const std::string result = run_self({"--scenario", std::to_string(i)});
        Figures f;
        char methods[4096] = "-";
        char threads_cpu[4096] = "-";
        char drawn_by[64] = "-";
        if (std::sscanf(result.c_str(), "%lf %lf %lf %lf %d %d %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %4095s %4095s %63s %lf %lf %lf", &f.cpu,
                        &f.main_cpu, &f.requests, &f.rss, &f.threads_idle, &f.threads, &f.stall_adding,
                        &f.stall_running, &f.minimal_cpu, &f.minimal_requests, &f.settle_seconds, &f.add_calls_ms,
                        &f.frame_adding[0], &f.frame_adding[1], &f.frame_adding[2], &f.frames, &f.records_seconds,
                        &f.pause_seconds, &f.calls, methods, threads_cpu, drawn_by, &f.heap_in_use, &f.heap_free,
                        &f.heap_mapped) != 25) {
            std::printf("  %-30s (no result)\n", scenario.name);
            continue;
        }
        if (scenario.kind == Kind::idle) idle_cpu = f.cpu;
        const bool like_idle = scenario.kind == Kind::paused || scenario.kind == Kind::completed;
        // "Nothing measurable": within half a percent of one core of the idle window.
        const double cpu_target = like_idle && idle_cpu >= 0 ? idle_cpu + 0.5 : scenario.cpu_target;
        const double stall_target = scenario.kind == Kind::idle ? kNoTarget : kStallTargetMs;
        char threads[24];
        std::snprintf(threads, sizeof threads, "%d->%d", f.threads_idle, f.threads);
        std::printf("  %-30s %7s %7.1f %7s %9s %11s %7s ms %7s ms %7.1f s %12.2f, %.1f\n", scenario.name,
                    figure(f.cpu, cpu_target).c_str(), f.main_cpu, f.calls < 0 ? "-" : figure(f.calls, kRequestsTarget).c_str(),
                    figure(f.rss, scenario.rss_target).c_str(), threads,
                    figure(f.stall_adding, stall_target, 0).c_str(),
                    figure(f.stall_running, stall_target, 0).c_str(), f.settle_seconds, f.minimal_cpu,
                    f.minimal_requests);
        std::printf("  %-30s %7s %7s %7s %9s %11s %10s %10s   (run took %.0f s)\n", "  target",
                    like_idle ? (idle_cpu >= 0 ? target(cpu_target).c_str() : "idle") : target(cpu_target).c_str(),
                    "", target(kRequestsTarget).c_str(), target(scenario.rss_target).c_str(), "",
                    target(stall_target, " ms").c_str(), target(stall_target, " ms").c_str(),
                    seconds_since(started));
        if (scenario.kind == Kind::active && f.minimal_cpu > 0) {
            const double ratio = f.cpu / f.minimal_cpu;
            const bool targeted = scenario.downloads == 1000;
            std::printf("  %-30s Plumo's CPU is %.1f x the minimal client's%s%s\n", "", ratio,
                        targeted && ratio > kCpuOverMinimalTarget ? "!" : "",
                        targeted ? (" (target <=" + std::to_string(static_cast<int>(kCpuOverMinimalTarget)) + " x)").c_str() : "");
        }
        std::printf("  %-30s exchanges: %.1f/s (%s); the adds themselves took %.0f ms in one main-loop turn; "
                    "%.1f frames a second while measured\n",
                    "", f.requests, shown_methods(methods).c_str(), f.add_calls_ms, f.frames);
        std::printf("  %-30s longest frame while adding: update %.0f, layout %.0f, paint %.0f ms; "
                    "the records settled %.1f s after the adds\n", "",
                    f.frame_adding[0], f.frame_adding[1], f.frame_adding[2], f.records_seconds);
        if (scenario.kind == Kind::paused) {
            std::printf("  %-30s \"Pause All\" took %.1f s until the engine and every row showed them paused\n", "",
                        f.pause_seconds);
        }
        std::printf("  %-30s CPU %% by thread while measured: %s; drawn by %s\n", "", shown_threads(threads_cpu).c_str(),
                    drawn_by);
        std::printf("  %-30s allocator over the idle window: %+.1f MiB in use (%.0f bytes a download), %+.1f MiB free "
                    "in its arenas, %+.1f MiB mapped\n",
                    "", f.heap_in_use, f.heap_in_use * 1024 * 1024 / std::max(1, scenario.downloads), f.heap_free,
                    f.heap_mapped);
        std::fflush(stdout);
    }
    std::printf("  (whole run %.0f s)\n", seconds_since(bench_start));
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "engine-load-bench");
    if (argc == 3 && std::string(argv[1]) == "--minimal-client") return plumo::bench::run_minimal_client(argv[2]);
    plumo::bench::init_toolkit_as_plumo_does();
    try {
        if (argc == 4 && std::string(argv[1]) == "--scenario") {
            const auto index = static_cast<std::size_t>(std::atoi(argv[2]));
            if (index >= std::size(plumo::bench::kScenarios)) return 2;
            return plumo::bench::one_scenario(plumo::bench::kScenarios[index], argc, argv);
        }
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "engine-load-bench: %s\n", failure.what());
        return 1;
    }
}
