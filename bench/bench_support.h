// What the download benchmarks share: running inside the tests' sandbox, the process's own
// CPU time, memory and threads, the engine's request log, timing, and running one
// measurement in a fresh process.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace plumo::bench {

// Starts this program again inside tests/harness/isolated-run (a network namespace with only
// loopback, a private home, session bus and X server) unless it already runs there; returns
// only inside the sandbox.
void enter_sandbox(int argc, char** argv, const char* name);

// User plus system CPU seconds of this process alone (the engine, the test server and the
// proxy are other processes).
double own_cpu_seconds();

// The same for the main thread alone (the one that runs the GTK main loop).
double main_thread_cpu_seconds();

// CPU seconds of each thread of this process now, by thread id, with the thread's name
// ("main" for the main thread).
struct ThreadCpu {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadCpu> thread_cpu_seconds();
// What each kind of thread used between two readings, as "name:percent,..." of `seconds`,
// largest first, without those under 0.05 %: threads of one name are summed.
std::string cpu_by_thread_name(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                               double seconds);

// Resident memory of this process in MiB: now, and the highest so far.
double resident_mib();
double peak_resident_mib();

// The threads of this process now.
int thread_count();

double seconds_since(std::chrono::steady_clock::time_point start);

// CLOCK_MONOTONIC in seconds: one clock for every process of the machine, so a child can
// say when something happened and its parent can compare it with its own time.
double monotonic_seconds();

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// The engine's "Executing RPC method <name>" lines in its log so far, by method (aria2c
// takes its log settings from the user's aria2.conf, which Plumo's engine start carries over).
std::map<std::string, int> engine_requests_by_method(const std::filesystem::path& engine_log);
int total_requests(const std::map<std::string, int>& by_method);

// Runs `program` with `arguments` followed by the path of a result file (in the same
// sandbox), waits for it and returns what it wrote there.
std::string run_program(const std::string& program, const std::vector<std::string>& arguments);
// The same with this program: one measurement per process keeps each start as fresh as the
// real program's.
std::string run_self(const std::vector<std::string>& arguments);

// The sandbox's Downloads folder, Plumo's default download folder there; and emptying it
// (between measurements, so that the engine's preallocated files never pile up).
std::filesystem::path downloads_folder();
void empty_downloads_folder();

// The child's side: the result file is its last argument.
void write_result(int argc, char** argv, const std::string& result);

// A benchmark's whole run, for `main`: inside the sandbox, GTK set up, and the measurement in a
// child of its own (the program and its engine print as they go: the child's output goes to a
// log) whose report alone is printed. `measure` gets the child's arguments and returns its
// exit status. `init_toolkit` sets GTK up instead of gtk_init() (one that runs Plumo opens the
// display as Plumo does).
int run_measured(int argc, char** argv, const char* name, const std::function<int(int, char**)>& measure,
                 void (*init_toolkit)() = nullptr);

}  // namespace plumo::bench
