/*
 * Reads this process's own CPU time, memory and threads from /proc and getrusage, and starts the
 * benchmarks' processes. A run passes through run_measured: enter_sandbox replaces the process
 * with the sandbox runner, the program inside it starts itself again with "--measure", and that
 * child leaves its report in the file named by its last argument, which the parent reads and
 * prints. The CPU figures and request counts are running totals, so a caller takes a reading
 * before and after and subtracts. An empty report is how a parent learns that its child failed.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

namespace plumo::bench {

namespace {

std::string self_path() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) throw std::runtime_error("cannot find this program's path");
    // readlink adds no terminating zero, so the string is built from the length it returned.
    return std::string(path, static_cast<std::size_t>(length));
}

// A number in /proc/self/status, such as "VmRSS:" (in KiB) or "Threads:".
double status_field(const char* field) {
    // Opened anew for each call, so the value is the current one.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The field must start the line. atof skips the blanks and stops at the unit: "VmRSS:
        // 20480 kB" gives 20480, which resident_mib turns into 20.
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string(field).size());
    }
    return 0;
}

}  // namespace

void enter_sandbox(int argc, char** argv, const char* name) {
    // The variable's presence counts, not its value. Without this test the execv below would start
    // the runner again inside the sandbox, without end.
    if (std::getenv("PLUMO_SANDBOXED")) return;
    // The final 0 keeps a value the caller has already set, here and in the two calls below.
    setenv("PLUMO_SOURCE_ROOT", PLUMO_BENCH_SOURCE_ROOT, 0);
    setenv("PLUMO_BUILD_ROOT", PLUMO_BENCH_BUILD_ROOT, 0);
    const std::string server = std::string(PLUMO_BENCH_SOURCE_ROOT) + "/tests/harness/http_test_server.py";
    setenv("PLUMO_HTTP_TEST_SERVER", server.c_str(), 0);
    // Software GL (llvmpipe, as in the build root) starts one rasterizer thread per core and
    // wakes every one of them each frame. The figures of a renderer the caller chose (GL, which
    // draws with it) are for the project's machines, which have two cores, whatever this one
    // has; a caller's own setting stands. Without a choice the windows are drawn by cairo, and
    // Plumo and the bare window start none of the rasterizer's threads.
    if (const char* renderer = std::getenv("GSK_RENDERER"); renderer && *renderer) setenv("LP_NUM_THREADS", "2", 0);
    const std::string runner = std::string(PLUMO_BENCH_SOURCE_ROOT) + "/tests/harness/isolated-run";
    const std::string self = self_path();
    // The runner gets the benchmark's name, then the program to start, then that program's
    // arguments. The vector holds bare pointers, so `runner` and `self` must live until execv.
    std::vector<char*> command = {const_cast<char*>(runner.c_str()), const_cast<char*>(name),
                                  const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);
    execv(runner.c_str(), command.data());
    // Reached only when execv failed, since it does not return otherwise.
    std::perror("cannot start tests/harness/isolated-run");
    std::exit(1);
}

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

namespace {

// utime plus stime of /proc/self/task/<tid>/stat, in seconds.
double task_cpu_seconds(const std::string& stat) {
    // Fields after the command name, which is in parentheses: state is the 3rd field, utime
    // the 14th and stime the 15th.
    const std::size_t end = stat.rfind(')');
    // The last parenthesis is sought because a thread's name may contain some itself. Two
    // characters on, past ") ", starts field 3. Empty text, as from a file that could not be read,
    // gives 0.
    if (end == std::string::npos || end + 2 > stat.size()) return 0;
    std::istringstream rest(stat.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && rest >> field; ++number) {
        if (number >= 14) ticks += std::atof(field.c_str());
    }
    // The kernel counts in clock ticks: with 100 a second, utime 150 and stime 50 make 2 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

double main_thread_cpu_seconds() {
    // On Linux the main thread's id equals the process id.
    return task_cpu_seconds(read_whole("/proc/self/task/" + std::to_string(getpid()) + "/stat"));
}

std::map<int, ThreadCpu> thread_cpu_seconds() {
    std::map<int, ThreadCpu> threads;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        std::string name = read_whole(entry.path() / "comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        for (char& c : name) {
            // These characters separate items in cpu_by_thread_name's text, and a blank would also
            // end the field when the load benchmark reads it back with %s.
            if (c == ' ' || c == ',' || c == ':') c = '_';
        }
        // Other threads can carry the program's name too; a name of its own keeps the main thread
        // from being summed with them.
        if (tid == getpid()) name = "main";
        threads[tid] = {name, task_cpu_seconds(read_whole(entry.path() / "stat"))};
    }
    return threads;
}

std::string cpu_by_thread_name(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                               double seconds) {
    std::map<std::string, double> by_name;
    for (const auto& [tid, now] : after) {
        const auto earlier = before.find(tid);
        // A thread started between the readings counts from 0; one that ended before the second is
        // not in `after` and adds nothing.
        by_name[now.name] += now.seconds - (earlier == before.end() ? 0 : earlier->second.seconds);
    }
    std::vector<std::pair<double, std::string>> shares;
    for (const auto& [name, used] : by_name) {
        // A percentage of one core: 0.5 s used in 20 s is 2.5, and several busy threads of one
        // name can exceed 100.
        const double percent = seconds > 0 ? 100.0 * used / seconds : 0;
        if (percent >= 0.05) shares.emplace_back(percent, name);
    }
    // Sorting through reverse iterators leaves the largest share first.
    std::sort(shares.rbegin(), shares.rend());
    std::string text;
    for (const auto& [percent, name] : shares) {
        char item[96];
        std::snprintf(item, sizeof item, "%s%s:%.1f", text.empty() ? "" : ",", name.c_str(), percent);
        text += item;
    }
    // A placeholder, because an empty field would shift the ones after it in a result split at
    // blanks.
    return text.empty() ? "-" : text;
}

double resident_mib() { return status_field("VmRSS:") / 1024.0; }
double peak_resident_mib() { return status_field("VmHWM:") / 1024.0; }
int thread_count() { return static_cast<int>(status_field("Threads:")); }

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // For 1, 2, 3 and 10, `middle` is 2 and the result (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::map<std::string, int> engine_requests_by_method(const std::filesystem::path& engine_log) {
    static const std::string kMarker = "Executing RPC method ";
    std::map<std::string, int> counts;
    std::ifstream in(engine_log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(kMarker);
        // The rest of the line is the key, and the count covers the log from its beginning.
        if (at != std::string::npos) ++counts[line.substr(at + kMarker.size())];
    }
    return counts;
}

int total_requests(const std::map<std::string, int>& by_method) {
    int sum = 0;
    for (const auto& [method, count] : by_method) sum += count;
    return sum;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string run_program(const std::string& program, const std::vector<std::string>& arguments) {
    char result_path[] = "/tmp/plumo-bench-result.XXXXXX";
    const int fd = mkstemp(result_path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // Only the name is needed: the child opens the file by its path.
    close(fd);
    // What the child and its engine print goes to a log beside the result, shown only when
    // the child reports nothing, so that the figures stay readable.
    const std::string log_path = std::string(result_path) + ".log";
    // Close-on-exec drops this descriptor in the new program, while the dup2 copies on its
    // standard output and error stay open.
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) throw std::runtime_error("cannot make the child's log");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        std::vector<char*> command = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) command.push_back(const_cast<char*>(argument.c_str()));
        // Must stay last, where write_result looks for it.
        command.push_back(result_path);
        command.push_back(nullptr);
        execv(program.c_str(), command.data());
        // _exit skips the exit handlers and stream buffers copied from the parent, whose pending
        // output would otherwise be printed twice.
        _exit(127);
    }
    close(log);
    int status = 0;
    // The result is read only after the child has ended, when it can no longer be half written.
    waitpid(pid, &status, 0);
    std::ifstream in(result_path);
    std::string result((std::istreambuf_iterator<char>(in)), {});
    unlink(result_path);
    if (result.empty()) {
        std::ifstream printed(log_path);
        const std::string text((std::istreambuf_iterator<char>(printed)), {});
        // `status` is waitpid's raw value, so exit code 1 shows as 256. Of a long log only the
        // last 4000 characters are shown.
        std::fprintf(stderr, "%s reported nothing (status %d); it printed:\n%s\n", program.c_str(), status,
                     text.size() > 4000 ? text.substr(text.size() - 4000).c_str() : text.c_str());
    }
    unlink(log_path.c_str());
    return result;
}

std::string run_self(const std::vector<std::string>& arguments) { return run_program(self_path(), arguments); }

std::filesystem::path downloads_folder() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / "Downloads";
}

void empty_downloads_folder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(downloads_folder(), ignored)) {
        // Deletes folders with their content, from whatever HOME points to, so call it only after
        // enter_sandbox has provided the private home.
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void write_result(int argc, char** argv, const std::string& result) {
    std::ofstream out(argv[argc - 1], std::ios::trunc);
    out << result;
}

int run_measured(int argc, char** argv, const char* name, const std::function<int(int, char**)>& measure,
                 void (*init_toolkit)()) {
    // Comes before the toolkit is set up, which must connect to the sandbox's display and would be
    // lost in the execv.
    enter_sandbox(argc, argv, name);
    if (init_toolkit) init_toolkit();
    else gtk_init();
    try {
        // The child sees three arguments: the program, "--measure" and the result path that
        // run_program appended.
        if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argc, argv);
        const std::string report = run_self({"--measure"});
        std::fputs(report.c_str(), stdout);
        return report.empty() ? 1 : 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", name, failure.what());
        return 1;
    }
}

}  // namespace plumo::bench
