// What the download benchmarks share: running inside the tests' sandbox, the process's own
// CPU time and memory, timing, and running one measurement in a fresh copy of the program.
#pragma once

#include <chrono>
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

// Resident memory of this process in MiB: now, and the highest so far.
double resident_mib();
double peak_resident_mib();

double seconds_since(std::chrono::steady_clock::time_point start);

// Runs this program again with `arguments` followed by the path of a result file (in the same
// sandbox), waits for it and returns what it wrote there; one measurement per process keeps
// each start as fresh as the real program's.
std::string run_self(const std::vector<std::string>& arguments);

// The child's side: the result file is its last argument.
void write_result(int argc, char** argv, const std::string& result);

}  // namespace plumo::bench
