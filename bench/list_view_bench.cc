// The download list's search, order and selection with 1,000 downloads running in the real
// engine: how long each takes from the user's action to the list (or the engine) showing its
// result, and the longest main-loop stall meanwhile (a frame is 16 ms; the target is no stall
// over 50 ms).
#include "app_harness.h"
#include "bench_support.h"
#include "engine_counts.h"
#include "http_test_server.h"
#include "main_loop_probe.h"
#include "plumo_reach.h"
#include "sandbox.h"
#include "window/list_order.h"
#include "window/list_search.h"
#include "window/list_selection.h"

#include <cstdio>
#include <functional>

namespace plumo::bench {
namespace {

using namespace std::chrono_literals;
using test::AppHarness;

constexpr int kDownloads = 1000;

guint shown(MainWindow& win) { return g_list_model_get_n_items(G_LIST_MODEL(win.content().download_selection)); }

struct Measured {
    double ms = 0;
    double stall_ms = 0;
};

// Runs `act`, then the main loop until `done` holds; the time from the action to then and the
// longest stall, including one made by the action itself.
Measured measure(const std::function<void()>& act, const std::function<bool()>& done) {
    StallProbe stalls;
    run_main_loop_for(200ms);
    stalls.restart();
    const auto start = std::chrono::steady_clock::now();
    act();
    if (!run_main_loop_until(done, 120s, 1ms)) throw std::runtime_error("the list did not get there");
    Measured m;
    m.ms = 1000 * seconds_since(start);
    run_main_loop_for(300ms);
    m.stall_ms = stalls.longest_ms();
    return m;
}

int run() {
    empty_downloads_folder();
    test::TempDir served;
    test::HttpTestServer server(served.path());
    test::write_config({{"download_simultaneous_amount", std::to_string(kDownloads)}, {"download_segments", "1"}});
    AppHarness harness;
    MainWindow& win = harness.win();
    if (!win.constructed()) throw std::runtime_error("the window was not built");
    const EngineAddress engine = engine_address(win);
    EngineCounts counts(engine.port, engine.secret);
    for (int i = 0; i < kDownloads; ++i) {
        add_download(win, server.url("generate/4M/load-" + std::to_string(i) + ".bin?rate=20000"));
    }
    if (!run_main_loop_until([&] { return counts.active() + counts.waiting() >= kDownloads && every_task_has_its_download(win); },
                             300s)) {
        throw std::runtime_error("the downloads did not reach the engine");
    }
    run_main_loop_for(5s);

    std::printf("\nThe download list with %d downloads running (times from the action to its result)\n", kDownloads);
    std::printf("  %-44s %10s %16s\n", "action", "ms", "longest stall ms");
    auto report = [](const char* what, const Measured& m) {
        std::printf("  %-44s %10.1f %15.1f%s\n", what, m.ms, m.stall_ms, m.stall_ms > 50 ? " !" : "");
    };
    start_list_search(win);
    // "load-99" matches load-99 and load-990 to load-999: eleven rows.
    report("search keystroke (\"load-99\" typed at once)", measure(
        [&] { gtk_editable_set_text(GTK_EDITABLE(win.content().search_entry), "load-99"); },
        [&] { return shown(win) == 11; }));
    report("search keystroke (one more: \"load-999\")", measure(
        [&] { gtk_editable_set_text(GTK_EDITABLE(win.content().search_entry), "load-999"); },
        [&] { return shown(win) == 1; }));
    report("search closed (every row again)", measure(
        [&] { gtk_search_bar_set_search_mode(win.content().search_bar, FALSE); },
        [&] { return shown(win) == kDownloads; }));
    for (SortOrder order : {SortOrder{SortKey::name, false}, SortOrder{SortKey::speed, true}, SortOrder{}}) {
        const std::string what = "sort change to " + sort_order_name(order);
        report(what.c_str(), measure([&] { set_list_order(win, order); }, [] { return true; }));
    }
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    report("select all (Ctrl+A)", measure([&] { gtk_widget_activate_action(list, "list.select-all", nullptr); },
                                           [&] { return selected_downloads(win).size() == kDownloads; }));
    report("Pause of the selection, until the engine has all", measure(
        [&] { activate_selection_action(win, "pause"); },
        [&] { return counts.active() == 0 && counts.waiting() >= kDownloads; }));
    report("  ... until every row shows it", measure([] {}, [&] { return every_row_paused(win); }));
    remove_every_download(win);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    plumo::bench::enter_sandbox(argc, argv, "list-view-bench");
    plumo::bench::init_toolkit_as_plumo_does();
    try {
        return plumo::bench::run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "list-view-bench: %s\n", failure.what());
        return 1;
    }
}
