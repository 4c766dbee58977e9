// One 1 GiB download from the loopback test server, through Plumo (the real window, task and
// engine, from the Download button to "Download complete." in the row) against aria2c alone
// with the same command line and options. Both engines run the same completion hook (from the
// user's aria2.conf, which aria2c alone reads and Plumo's engine start carries over), so the
// engine's own completion is timed the same way on both sides. Several rounds, the side that
// goes first alternating; medians. Prints the figures; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "engine_launch.h"
#include "http_test_server.h"
#include "main_loop_probe.h"
#include "plumo_reach.h"
#include "sandbox.h"
#include "start_options.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;

constexpr const char* kSize = "1G";
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kBytes = 1024.0 * kMiB;
constexpr int kRounds = 5;

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The engines' completion hook writes "<wall clock seconds> <path>" for each finished
// download into a file.
class CompletionMarks {
public:
    CompletionMarks() {
        const fs::path script = folder_ / "on-complete";
        // aria2c hands the hook the gid, the number of files and the first file's path.
        test::write_file(script, "#!/bin/sh\nprintf '%s %s\\n' \"$(date +%s.%N)\" \"$3\" >> '" + marks_.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        test::write_file(test::home_dir() / ".config" / "aria2" / "aria2.conf",
                         "on-download-complete=" + script.string() + "\n");
    }

    // When the download into `name` completed in its engine, waiting for the hook up to 10 s.
    double completed_at(const std::string& name) const {
        double at = 0;
        run_main_loop_until([&] { return (at = find(name)) != 0; }, 10s);
        if (at == 0) throw std::runtime_error("no completion of " + name + " from the engine's hook");
        return at;
    }

private:
    double find(const std::string& name) const {
        std::ifstream in(marks_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            double at = 0;
            std::string path;
            if (fields >> at >> path && fs::path(path).filename() == name) return at;
        }
        return 0;
    }

    test::TempDir folder_;
    fs::path marks_ = folder_ / "marks";
};

struct Side {
    double engine_done;   // seconds from the start to the engine's completion
    double finished;      // to the program's exit (alone) or the row's "Download complete."
};

// aria2c with the command line Plumo starts its engine with and the options Plumo sends at
// start with its default settings.
Side aria2c_alone(const std::string& url, const std::string& name, const CompletionMarks& marks) {
    std::vector<std::string> command =
        engine_command_line(find_program("aria2c").value_or("aria2c"), system_has_posix_fallocate());
    std::erase_if(command, [](const std::string& part) {
        return part == "--enable-rpc" || part.rfind("--rpc-listen-port=", 0) == 0;
    });
    const StartOptions options =
        global_options_at_start(default_appconf(downloads_folder().string()), false);
    for (const auto* part : {&options.before_limit_worker, &options.after_limit_worker}) {
        for (const GlobalOption& option : *part) {
            if (!option.value.empty()) command.push_back("--" + option.name + "=" + option.value);
        }
    }
    command.push_back("--quiet=true");
    command.push_back(url);
    std::string error;
    const double start = wall_seconds();
    auto process = ChildProcess::start(command, ChildOptions{}, &error);
    if (!process) throw std::runtime_error(error);
    process->wait();
    const double exited = wall_seconds();
    return {marks.completed_at(name) - start, exited - start};
}

Side through_plumo(MainWindow& win, const std::string& url, const std::string& name, const CompletionMarks& marks) {
    const double start = wall_seconds();
    add_download(win, url);
    const bool done = run_main_loop_until([&] { return newest_download_status(win) == "Download complete."; },
                                          600s, 5ms);
    const double finished = wall_seconds();
    if (!done) throw std::runtime_error("the download through Plumo did not complete");
    return {marks.completed_at(name) - start, finished - start};
}

void check_file(const std::string& name) {
    const auto size = fs::file_size(downloads_folder() / name);
    if (size != static_cast<std::uintmax_t>(kBytes)) {
        throw std::runtime_error(name + " has " + std::to_string(size) + " bytes");
    }
}

std::string report_line(const char* what, const std::vector<double>& seconds) {
    char text[128];
    std::snprintf(text, sizeof text, "  %-36s", what);
    std::string line = text;
    for (double value : seconds) {
        std::snprintf(text, sizeof text, " %6.2f", value);
        line += text;
    }
    const double middle = median(seconds);
    std::snprintf(text, sizeof text, "   median %6.2f s  %6.1f MiB/s\n", middle, kBytes / kMiB / middle);
    return line + text;
}

// The measurement, in a child of its own (see main); its report is its result.
int measure(int argc, char** argv) {
    const auto bench_start = std::chrono::steady_clock::now();
    test::TempDir served;
    test::HttpTestServer server(served.path());
    empty_downloads_folder();
    CompletionMarks marks;
    AppHarness harness;
    MainWindow& win = harness.win();
    ignore_schedule(win);

    std::vector<double> alone_engine, alone_exit, plumo_engine, plumo_row;
    for (int round = 1; round <= kRounds; ++round) {
        const std::string alone = "alone-" + std::to_string(round) + ".bin";
        const std::string plumo = "plumo-" + std::to_string(round) + ".bin";
        auto run_alone = [&] {
            const Side side = aria2c_alone(server.url(std::string("generate/") + kSize + "/" + alone), alone, marks);
            check_file(alone);
            empty_downloads_folder();
            alone_engine.push_back(side.engine_done);
            alone_exit.push_back(side.finished);
        };
        auto run_plumo = [&] {
            const Side side =
                through_plumo(win, server.url(std::string("generate/") + kSize + "/" + plumo), plumo, marks);
            check_file(plumo);
            remove_every_download(win);
            run_main_loop_for(200ms);
            empty_downloads_folder();
            plumo_engine.push_back(side.engine_done);
            plumo_row.push_back(side.finished);
        };
        if (round % 2) {
            run_alone();
            run_plumo();
        } else {
            run_plumo();
            run_alone();
        }
    }

    char text[256];
    std::snprintf(text, sizeof text,
                  "\n1 GiB download from the loopback test server (%d rounds, aria2c alone first in odd rounds; "
                  "seconds from the start)\n",
                  kRounds);
    std::string report = text;
    report += report_line("aria2c alone: engine complete", alone_engine);
    report += report_line("aria2c alone: program ended", alone_exit);
    report += report_line("Plumo: engine complete", plumo_engine);
    report += report_line("Plumo: row says \"Download complete.\"", plumo_row);
    std::snprintf(text, sizeof text,
                  "  Plumo / aria2c alone, engine complete     %6.2f\n"
                  "  Plumo row done / aria2c alone ended       %6.2f\n"
                  "  (whole run %.0f s)\n",
                  median(plumo_engine) / median(alone_engine), median(plumo_row) / median(alone_exit),
                  seconds_since(bench_start));
    write_result(argc, argv, report + text);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    return plumo::bench::run_measured(argc, argv, "download-bench", plumo::bench::measure,
                                     plumo::bench::init_toolkit_as_plumo_does);
}
