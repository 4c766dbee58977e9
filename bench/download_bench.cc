// One 1 GiB download from the loopback test server: through Plumo (the real window and task,
// from the Download button to "Download complete.") against aria2c alone with the same
// options. Prints wall times and throughputs; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "download/actionrow.h"
#include "download/thread.h"
#include "engine_launch.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "start_options.h"

#include <cstdio>
#include <filesystem>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;

constexpr const char* kSize = "1G";
constexpr double kMiB = 1024.0 * 1024.0;
// Must stay equal to kSize, which is what the server is asked for: check_file compares the
// finished file with these 1,073,741,824 bytes.
constexpr double kBytes = 1024.0 * kMiB;
constexpr int kRounds = 2;

fs::path downloads_dir() { return test::home_dir() / "Downloads"; }

void empty_downloads() {
    for (const auto& entry : fs::directory_iterator(downloads_dir())) fs::remove_all(entry.path());
}

// aria2c with the command line Plumo starts its engine with and the options Plumo sends at
// start with its default settings; seconds until it exits.
double aria2c_alone(const std::string& url) {
    std::vector<std::string> command =
        engine_command_line(find_program("aria2c").value_or("aria2c"), system_has_posix_fallocate());
    // With RPC enabled aria2c would stay running after its download, and the wait below would not
    // end.
    std::erase_if(command, [](const std::string& part) {
        return part == "--enable-rpc" || part.rfind("--rpc-listen-port=", 0) == 0;
    });
    const StartOptions options =
        global_options_at_start(default_appconf(downloads_dir().string()), false);
    for (const auto* part : {&options.before_limit_worker, &options.after_limit_worker}) {
        for (const GlobalOption& option : *part) {
            // An option without a value is left off the command line, so aria2c's own setting
            // applies.
            if (!option.value.empty()) command.push_back("--" + option.name + "=" + option.value);
        }
    }
    command.push_back("--quiet=true");
    command.push_back(url);
    std::string error;
    // The clock starts before the process does, so aria2c's start-up is part of its time.
    const auto start = std::chrono::steady_clock::now();
    auto process = ChildProcess::start(command, ChildOptions{}, &error);
    if (!process) throw std::runtime_error(error);
    process->wait();
    return seconds_since(start);
}

// Seconds from the Download button to "Download complete." in the row.
double through_plumo(AppHarness& harness, const std::string& url) {
    MainWindow& win = harness.win();
    GtkEditable* entry = GTK_EDITABLE(test::find_descendant(
        GTK_WIDGET(win.sidebar.sidebar_content_box), [](GtkWidget* w) { return GTK_IS_ENTRY(w); }));
    gtk_editable_set_text(entry, url.c_str());
    // The address is already in the entry, so typing it is not timed.
    const auto start = std::chrono::steady_clock::now();
    g_signal_emit_by_name(win.sidebar.download_button, "clicked");
    // The click's handlers have run when the emit returns, so the new download is taken to be the
    // last in the list.
    auto task = std::dynamic_pointer_cast<DownloadThread>(win.downloads_snapshot().back());
    // The row's own text ends the wait, so the time includes what the window needs to show it.
    const bool done = test::spin_until(
        [&] { return task->row_state()->status_line() == "Download complete."; },
        600s);
    // Read before the stop, which is not part of the download.
    const double seconds = seconds_since(start);
    if (!done) throw std::runtime_error("the download through Plumo did not complete");
    task->stop();
    return seconds;
}

void check_file(const std::string& name) {
    const auto size = fs::file_size(downloads_dir() / name);
    // A short file would make a time look better than it is, so any other size ends the run.
    if (size != static_cast<std::uintmax_t>(kBytes)) {
        throw std::runtime_error(name + " has " + std::to_string(size) + " bytes");
    }
}

void report(const char* what, double seconds) {
    // The size in MiB is 1024, so 4 seconds are shown as 256.0 MiB/s.
    std::printf("%-26s %7.2f s  %7.1f MiB/s\n", what, seconds, kBytes / kMiB / seconds);
}

int run() {
    test::TempDir served;
    test::HttpTestServer server(served.path());
    empty_downloads();
    // One window serves both rounds. Declared after the server and its folder, it is destroyed
    // before them.
    AppHarness harness;
    harness.win().scheduler_currently_downloading = true;

    std::printf("\n1 GiB download from the loopback test server\n");
    for (int round = 1; round <= kRounds; ++round) {
        const std::string alone = "alone-" + std::to_string(round) + ".bin";
        // The first round asks for generate/1G/alone-1.bin, and the last part is the name
        // check_file looks for in Downloads.
        const double alone_seconds = aria2c_alone(server.url(std::string("generate/") + kSize + "/" + alone));
        check_file(alone);
        // Removed at once, so the two copies of a round are not on the disk together.
        empty_downloads();

        const std::string plumo = "plumo-" + std::to_string(round) + ".bin";
        const double plumo_seconds = through_plumo(harness, server.url(std::string("generate/") + kSize + "/" + plumo));
        check_file(plumo);
        empty_downloads();

        std::printf("round %d\n", round);
        report("  aria2c alone", alone_seconds);
        report("  Plumo (button to done)", plumo_seconds);
        // Above 1, Plumo took longer: 4.4 s against 4.0 s gives 1.10.
        std::printf("  Plumo / aria2c            %7.2f\n", plumo_seconds / alone_seconds);
        // Shows each round as it ends, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    // Comes before gtk_init, so that GTK connects to the sandbox's display and session bus.
    plumo::bench::enter_sandbox(argc, argv, "download-bench");
    gtk_init();
    try {
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "download-bench: %s\n", failure.what());
        return 1;
    }
}
