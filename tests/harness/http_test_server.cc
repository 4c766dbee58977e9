/*
 * Runs a Python HTTP server as a child process and reads back what it logged. The constructor
 * spawns the script with its stdout on a pipe and waits there for a "PORT <n>" line, so an object
 * that was built has a port for its URLs. Requests travel by another path: the child is told the
 * name of a log file, and requests() parses that file afresh on each call. stop() serves the
 * destructor and also the constructor's failures after the pipe is open, because a constructor
 * that throws doesn't run its own destructor.
 */
#include "http_test_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plumo::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 3s;

fs::path server_script() {
    if (const char* script = std::getenv("PLUMO_HTTP_TEST_SERVER"); script && *script)
        return script;
    return source_root() / "tests" / "harness" / "http_test_server.py";
}

// Reads one line from `fd` within `timeout`; empty if the deadline passes or the pipe closes.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The time left is worked out anew each round, so interrupted calls and slowly arriving
        // bytes can't stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return {};
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c;
        // One byte per read, so nothing after the newline is taken out of the pipe.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Polls because waitpid has no timeout of its own. ECHILD counts as success: there is no such
// child left to collect. On false the child is still unreaped and the caller has to go on, as
// stop() does with SIGKILL.
bool reap_within(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

HttpTestServer::HttpTestServer(fs::path root, std::vector<std::string> extra_args, std::string host)
    : root_(std::move(root)), host_(std::move(host)), request_log_(log_dir_ / "requests.jsonl") {
    fs::path script = server_script();
    if (!fs::exists(script)) throw std::runtime_error("HTTP test server not found: " + script.string());

    std::vector<std::string> args = {"python3", script.string(), "--root", root_.string(),
                                     "--request-log", request_log_.string(), "--host", host_};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, so `args` must stay unchanged until
    // posix_spawnp has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copy that adddup2 puts on its
    // stdout doesn't inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    stdout_fd_ = fds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end still open, a child that dies early would never show
    // as end of file, and read_line would wait out its whole timeout.
    close(fds[1]);
    if (rc != 0) {
        // A failed spawn leaves the pid unspecified; -1 keeps stop() from signalling some other
        // process.
        pid_ = -1;
        stop();
        throw std::runtime_error("cannot start python3 for the HTTP test server");
    }

    std::string line = read_line(stdout_fd_, kStartTimeout);
    // "PORT 40123" gives 40123. Text that isn't a number gives 0 and fails the check below, as
    // does the empty line of a timeout.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("HTTP test server did not report its port (got \"" + line + "\")");
    }
}

HttpTestServer::~HttpTestServer() { stop(); }

void HttpTestServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reap_within(pid_, kStopTimeout)) {
            kill(pid_, SIGKILL);
            reap_within(pid_, kStopTimeout);
        }
        pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

std::string HttpTestServer::authority() const {
    // Only an IPv6 address holds a colon, and it needs brackets to set it apart from the port:
    // "::1" with port 8080 gives "[::1]:8080".
    const bool v6 = host_.find(':') != std::string::npos;
    return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string HttpTestServer::url(std::string_view path) const {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return "http://" + authority() + "/" + std::string(path);
}

nlohmann::json HttpTestServer::requests() const {
    auto entries = nlohmann::json::array();
    std::ifstream in(request_log_);
    std::string line;
    // A line without its newline is still being written; it shows up on the next call.
    while (std::getline(in, line)) {
        if (in.eof()) break;
        if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
}

}  // namespace plumo::test
