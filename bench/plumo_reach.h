// Everything the benchmarks ask of Plumo's own code, in one place: the rest of bench/ reads
// its figures from outside (the process's /proc entries, the engine's log and RPC).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace plumo {
class MainWindow;
}

namespace plumo::bench {

// The local engine as the window talks to it.
struct EngineAddress {
    std::string port;
    std::string secret;
};
EngineAddress engine_address(MainWindow& win);
// The same for a Plumo that runs in this process without a window at hand: its fixed port
// and the secret it keeps in the secret store.
EngineAddress local_engine_address();
// Waits until nothing listens on the local engine's port (an engine still writing its
// control files after its Plumo ended), at most `limit`; whether it is free.
bool engine_port_free(std::chrono::milliseconds limit);

// Runs the whole program as its launcher does (without items to add); returns when it ends.
int run_plumo();

// gtk_init() for a benchmark that runs Plumo in its own process: the display opened as Plumo's
// start-up opens it (holding back a software rasterizer's threads, which its windows do not use).
void init_toolkit_as_plumo_does();

// Leaves a record of an unfinished download of each of `urls` (into the folder `dir`) in
// Plumo's state folder, as an earlier run does, and no other record.
void write_download_records(const std::vector<std::string>& urls, const std::string& dir);
// The start's restore of those records, each one becoming a download again.
void restore_recorded_downloads(MainWindow& win);

// Adds a download as the URL entry's Download button does.
void add_download(MainWindow& win, const std::string& url);
// The header's "Pause All".
void pause_every_download(MainWindow& win);
// Whether every download's row shows it paused.
bool every_row_paused(MainWindow& win);
// Whether every task has heard back from the engine with its download: a task still waiting
// for that answer is not paused by "Pause All" (its row keeps its pause button).
bool every_task_has_its_download(MainWindow& win);
// The rows that do not show a paused download yet, each as "status line (pause face n)", the
// first `at_most` of them, and how many there are in all.
std::pair<std::vector<std::string>, std::size_t> rows_not_paused(MainWindow& win, std::size_t at_most);
// Removes every download as its row's Stop button does.
void remove_every_download(MainWindow& win);
// The status line the newest download's row shows ("Download complete." once done).
std::string newest_download_status(MainWindow& win);
// Lets downloads run whatever the schedule says.
void ignore_schedule(MainWindow& win);

}  // namespace plumo::bench
