// What following many downloads costs: 10, 200 and 1,000 throttled active downloads, 200 of
// which only 20 may run, 1,000 paused and 1,000 completed ones, each in a fresh process with
// the real window, tasks and engine. For each: Plumo's own CPU (and its main thread's), its
// resident memory over the idle window, its threads, its JSON-RPC requests a second (from the
// engine's own log), and the main loop's longest stall while the rows are added and while
// they update. Beside it, in the same run, a minimal client that asks the engine
// "aria2.tellActive" once a second from a process of its own. Prints the figures; asserts
// nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "download/actionrow.h"
#include "download/thread.h"
#include "http_test_server.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "secret_store.h"
#include "window/window_operations.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plumo::bench {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;
using Clock = std::chrono::steady_clock;

constexpr auto kMeasured = 20s;

enum class Kind { active, paused, completed };

struct Scenario {
    const char* name;
    Kind kind;
    int downloads;
    int limit;   // the simultaneous limit in plumo.conf
};

constexpr Scenario kScenarios[] = {
    {"10 active", Kind::active, 10, 10},
    {"200, 20 running, 180 waiting", Kind::active, 200, 20},
    {"200 active", Kind::active, 200, 200},
    {"1,000 active", Kind::active, 1000, 1000},
    {"1,000 paused", Kind::paused, 1000, 1000},
    {"1,000 completed", Kind::completed, 1000, 20},
};

int engine_requests(const std::filesystem::path& engine_log) {
    static const std::string kMarker = "Executing RPC method ";
    std::ifstream in(engine_log);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.find(kMarker) != std::string::npos) ++count;
    }
    return count;
}

int thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

// The longest time the main loop went without running a 5 ms timer since `restart`.
class StallMeter {
public:
    StallMeter() { source_ = g_timeout_add(5, &StallMeter::on_tick, this); }
    ~StallMeter() { g_source_remove(source_); }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    void restart() {
        longest_ = 0;
        last_ = Clock::now();
    }
    double longest_ms() const { return longest_; }

private:
    static gboolean on_tick(gpointer data) {
        auto* self = static_cast<StallMeter*>(data);
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - self->last_).count() - 5.0;
        if (gap > self->longest_) self->longest_ = gap;
        self->last_ = now;
        return G_SOURCE_CONTINUE;
    }
    guint source_ = 0;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};

// The minimal client: a fresh process of this program that asks the engine for its active
// downloads once a second until it is told to stop, then reports its CPU seconds and its
// request count. The secret reaches it through a pipe on its standard input.
class MinimalClient {
public:
    MinimalClient(const std::string& port, const std::string& secret) {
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
            execl(self, self, "--minimal-client", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(report[1]);
        const std::string line = secret + "\n";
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

volatile std::sig_atomic_t minimal_client_stop = 0;

// The client's own side.
int run_minimal_client(const std::string& port) {
    std::signal(SIGUSR1, [](int) { minimal_client_stop = 1; });
    std::string secret;
    std::getline(std::cin, secret);
    auto client = Aria2Client::create("http://127.0.0.1", port, secret);
    int requests = 0;
    const double cpu_at_start = own_cpu_seconds();
    while (!minimal_client_stop) {
        try {
            client->call("aria2.tellActive");
            ++requests;
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "minimal client: %s\n", failure.what());
        }
        for (int i = 0; i < 100 && !minimal_client_stop; ++i) std::this_thread::sleep_for(10ms);
    }
    std::printf("%f %d\n", own_cpu_seconds() - cpu_at_start, requests);
    return 0;
}

bool every_task_settled(MainWindow& win, Kind kind) {
    for (const auto& task : win.downloads_snapshot()) {
        if (task->cancelled) continue;
        if (!task->engine_download()) return false;
        if (kind == Kind::completed && !task->is_complete) return false;
    }
    return true;
}

bool every_download_paused(MainWindow& win) {
    for (const auto& task : win.downloads_snapshot()) {
        const auto download = task->engine_download();
        if (download && !download->is_paused()) return false;
    }
    return true;
}

// One scenario in this process; writes one line of figures as its result.
int one_scenario(const Scenario& scenario, int argc, char** argv) {
    test::TempDir served;
    test::HttpTestServer server(served.path());
    test::TempDir logs;
    const std::filesystem::path engine_log = logs / "engine.log";
    test::write_file(test::home_dir() / ".config" / "aria2" / "aria2.conf",
                     "log=" + engine_log.string() + "\nlog-level=info\n");
    test::write_config({{"download_simultaneous_amount", std::to_string(scenario.limit)},
                        {"download_segments", "1"}});

    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    test::spin_for(1s);
    const double resident_idle = resident_mib();
    const int threads_idle = thread_count();

    StallMeter stalls;
    stalls.restart();
    for (int i = 0; i < scenario.downloads; ++i) {
        // Small files: the engine allocates each one in full at once. 16 MiB at 20 KB/s
        // outlasts the measurement.
        const std::string name = "load-" + std::to_string(i) + ".bin";
        on_download_clicked(win, server.url(scenario.kind == Kind::completed ? "generate/1K/" + name
                                                                             : "generate/16M/" + name + "?rate=20000"));
    }
    test::spin_for(100ms);
    const double stall_adding_ms = stalls.longest_ms();
    if (!test::spin_until([&] { return every_task_settled(win, scenario.kind); }, 300s)) {
        throw std::runtime_error("the downloads did not settle");
    }
    if (scenario.kind == Kind::paused) {
        pause_all(win);
        test::spin_until([&] { return every_download_paused(win); }, 120s);
    }
    test::spin_for(3s);

    const std::string endpoint = win.api->endpoint();
    const std::string port = endpoint.substr(endpoint.rfind(':') + 1, 4);
    MinimalClient minimal(port, open_platform_secret_store()->lookup("local_rpc_secret").value_or(""));
    const int requests_before = engine_requests(engine_log);
    const double cpu_before = own_cpu_seconds();
    const double main_cpu_before = main_thread_cpu_seconds();
    const auto start = Clock::now();
    stalls.restart();
    test::spin_for(kMeasured);
    const double stall_updating_ms = stalls.longest_ms();
    const double seconds = seconds_since(start);
    const double cpu = own_cpu_seconds() - cpu_before;
    const double main_cpu = main_thread_cpu_seconds() - main_cpu_before;
    const auto [minimal_cpu, minimal_requests] = minimal.finish();
    const int requests = engine_requests(engine_log) - requests_before - minimal_requests;

    char line[512];
    std::snprintf(line, sizeof line, "%.1f %.1f %.1f %.1f %d %d %.0f %.0f %.2f %.2f", 100.0 * cpu / seconds,
                  100.0 * main_cpu / seconds, requests / seconds, resident_mib() - resident_idle, threads_idle,
                  thread_count(), stall_adding_ms, stall_updating_ms, 100.0 * minimal_cpu / seconds,
                  minimal_requests / seconds);
    write_result(argc, argv, line);
    try {
        win.api->shutdown(true);
    } catch (const std::exception&) {
    }
    return 0;
}

int run() {
    std::printf("\nFollowing many downloads (each scenario a fresh process, %lld s measured)\n",
                static_cast<long long>(kMeasured.count()));
    std::printf("  %-30s %7s %7s %7s %9s %11s %10s %10s %20s\n", "downloads", "CPU %", "main %", "req/s",
                "RSS +MiB", "threads", "stall add", "stall run", "minimal: CPU %, req/s");
    for (std::size_t i = 0; i < std::size(kScenarios); ++i) {
        const Scenario& scenario = kScenarios[i];
        const std::string result = run_self({"--scenario", std::to_string(i)});
        double cpu = 0, main_cpu = 0, requests = 0, rss = 0, stall_add = 0, stall_run = 0, minimal_cpu = 0,
               minimal_requests = 0;
        int threads_idle = 0, threads = 0;
        if (std::sscanf(result.c_str(), "%lf %lf %lf %lf %d %d %lf %lf %lf %lf", &cpu, &main_cpu, &requests, &rss,
                        &threads_idle, &threads, &stall_add, &stall_run, &minimal_cpu, &minimal_requests) != 10) {
            std::printf("  %-30s (no result)\n", scenario.name);
            continue;
        }
        std::printf("  %-30s %7.1f %7.1f %7.1f %9.1f %5d->%-5d %7.0f ms %7.0f ms %12.2f, %.1f\n", scenario.name, cpu,
                    main_cpu, requests, rss, threads_idle, threads, stall_add, stall_run, minimal_cpu,
                    minimal_requests);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "engine-load-bench");
    if (argc == 3 && std::string(argv[1]) == "--minimal-client") return plumo::bench::run_minimal_client(argv[2]);
    gtk_init();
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
