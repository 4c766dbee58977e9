// Start-up to the window on screen: Plumo with no records and with 1,000 (each one a
// throttled download from the loopback test server to restore) against a bare libadwaita
// window, each start a fresh process started the same way and timed from before its fork to
// its window's "map" and its first painted frame, and the main loop's longest stall in the
// seconds after the map and after the first frame (start_watch.h). Several rounds, the order
// turned each round, medians. Prints the figures next to their targets; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "http_test_server.h"
#include "plumo_reach.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "start_watch.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr double kRatioTarget = 2;
constexpr double kStallTargetMs = 50;

struct Start {
    const char* name;
    int records;   // -1: the bare window
};

constexpr Start kStarts[] = {{"bare libadwaita window", -1}, {"Plumo, no records", 0}, {"Plumo, 1,000 records", 1000}};

// A home as a start after earlier runs finds it: plumo.conf, and `records` downloads to restore.
void prepare_home(int records, test::HttpTestServer& server) {
    empty_downloads_folder();
    test::write_config({});
    std::vector<std::string> urls;
    // Small files: the engine allocates each in full at once, and 1,000 of 1 GiB fill any disk.
    for (int i = 0; i < records; ++i) urls.push_back(server.url("generate/1M/restored-" + std::to_string(i) + ".bin?rate=1000"));
    write_download_records(urls, downloads_folder().string());
}

// Plumo's side of one start, in this process: the whole program as its launcher runs it,
// watched from outside its code. Its result: the watch's, then the downloads the engine holds.
class WatchedStart {
public:
    WatchedStart(int argc, char** argv) : argc_(argc), argv_(argv), watch_([this] { finish(); }) {}

    int run() { return run_plumo(); }

private:
    void finish() {
        int in_engine = -1;
        try {
            const EngineAddress engine = local_engine_address();
            const Json stat =
                Aria2Client::create("http://127.0.0.1", engine.port, engine.secret)->call("aria2.getGlobalStat");
            in_engine = std::stoi(stat.value("numActive", "0")) + std::stoi(stat.value("numWaiting", "0"));
        } catch (const std::exception&) {
        }
        write_result(argc_, argv_, watch_.result() + " " + std::to_string(in_engine));
        // The program's own way out on SIGTERM: it ends its engine, then itself.
        std::raise(SIGTERM);
    }

    int argc_;
    char** argv_;
    StartWatch watch_;
};

struct Times {
    std::vector<double> mapped, painted, stall_from_map, stall_from_frame;
    int in_engine = -1;
};

void one_round(int round, test::HttpTestServer& server, std::vector<Times>* times) {
    for (std::size_t i = 0; i < std::size(kStarts); ++i) {
        const std::size_t which = (i + static_cast<std::size_t>(round)) % std::size(kStarts);
        const Start& start = kStarts[which];
        if (start.records >= 0) prepare_home(start.records, server);
        if (!engine_port_free(10s)) throw std::runtime_error("the engine port stays taken");
        const double before = monotonic_seconds();
        const std::string result = start.records < 0 ? run_program(PLUMO_BARE_WINDOW, {})
                                                     : run_self({"--one-start"});
        StartTimes watched;
        if (!start_times(result, &watched)) throw std::runtime_error(std::string(start.name) + " reported nothing");
        if (!times) continue;   // the warm-up round
        Times& kind = (*times)[which];
        kind.mapped.push_back(watched.mapped_at - before);
        kind.stall_from_map.push_back(watched.stall_from_map_ms);
        if (watched.painted_at > 0) {
            kind.painted.push_back(watched.painted_at - before);
            kind.stall_from_frame.push_back(watched.stall_from_frame_ms);
        }
        std::sscanf(result.c_str(), "%*f %*f %*f %*f %d", &kind.in_engine);
    }
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// "median (max largest)", marked with "!" when the largest is over `target`.
std::string stall_text(const std::vector<double>& values, double target) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f (max %.0f)%s ms", median(values), largest(values),
                  largest(values) > target ? "!" : "");
    return text;
}

int run() {
    const auto bench_start = std::chrono::steady_clock::now();
    test::TempDir served;
    test::HttpTestServer server(served.path());
    std::vector<Times> times(std::size(kStarts));
    one_round(0, server, nullptr);
    for (int round = 0; round < kRounds; ++round) one_round(round, server, &times);

    std::printf("\nStart-up to the window on screen (each start a fresh process, timed from its fork; median of "
                "%d, the order turned each round, after one warm-up round)\n",
                kRounds);
    std::printf("  %-24s %9s %12s %8s %24s %24s %10s\n", "start", "mapped", "first frame", "/ bare",
                "stall from the map", "stall after 1st frame", "in engine");
    const double bare_mapped = median(times[0].mapped);
    for (std::size_t i = 0; i < std::size(kStarts); ++i) {
        const Times& kind = times[i];
        const double ratio = median(kind.mapped) / bare_mapped;
        const bool plumo = kStarts[i].records >= 0;
        std::printf("  %-24s %7.3f s %10.3f s %7.2f%s %24s %24s %10s\n", kStarts[i].name, median(kind.mapped),
                    median(kind.painted), ratio, plumo && ratio > kRatioTarget ? "!" : " ",
                    stall_text(kind.stall_from_map, plumo ? kStallTargetMs : 1e9).c_str(),
                    stall_text(kind.stall_from_frame, plumo ? kStallTargetMs : 1e9).c_str(),
                    plumo ? std::to_string(kind.in_engine).c_str() : "-");
    }
    std::printf("  targets: Plumo with 1,000 records mapped within %.0f x the bare window's time, no stall over "
                "%.0f ms in the %lld s after the map (the one from the map includes the first frame, which the "
                "bare window pays too; \"!\" marks a figure over its target)\n",
                kRatioTarget, kStallTargetMs, static_cast<long long>(kAfterMap.count() / 1000));
    std::printf("  (whole run %.0f s)\n", seconds_since(bench_start));
    std::fflush(stdout);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "startup-bench");
    plumo::bench::init_toolkit_as_plumo_does();
    try {
        if (argc == 3 && std::string(argv[1]) == "--one-start") return plumo::bench::WatchedStart(argc, argv).run();
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "startup-bench: %s\n", failure.what());
        return 1;
    }
}
