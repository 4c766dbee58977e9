#include "updater_runs.h"

#include "child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

namespace plumo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestLine = 64 * 1024;

void close_descriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose ends the child does not inherit by themselves; only the end handed to it as
// its output reaches it.
bool make_pipe(int ends[2]) {
#ifdef _WIN32
    return ::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0;
#else
    return ::pipe2(ends, O_CLOEXEC) == 0;
#endif
}

std::unique_ptr<ChildProcess> start_child(const std::vector<std::string>& argv, ChildOptions options) {
    // Ended with this thread's process, should the program die while it waits.
    options.die_with_parent = true;
    std::string error;
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, options, &error);
    return child;
}

std::optional<int> wait_for_end(ChildProcess& child, std::stop_token stop) {
    {
        std::stop_callback end_on_stop(stop, [&child] { child.kill(); });
        child.wait();
    }
    if (stop.stop_requested()) return std::nullopt;
    return child.exit_status();
}

}  // namespace

std::vector<std::string> feed_fetch_arguments(const std::string& aria2c, const std::string& feed_address) {
    return {aria2c,
            "--quiet=true",
            "--console-log-level=warn",
            "--download-result=hide",
            "--out=" + std::string(kFeedFileName),
            feed_address};
}

std::vector<std::string> file_fetch_arguments(const std::string& aria2c, const fs::path& folder,
                                              const std::string& file_name, const std::string& address) {
    return {aria2c, "--dir=" + folder.string(), "--out=" + file_name, "--quiet=false", "--summary-interval=1",
            address};
}

std::string resolved_against(const std::string& program, const fs::path& working_directory) {
    const fs::path path(program);
    if (path.is_absolute()) return program;
#ifdef _WIN32
    // The program's own aria2c.exe lies in the working directory, which is not where the
    // child, started in the data directory, would look for a bare name.
    return (working_directory / path).string();
#else
    if (!path.has_parent_path()) return program;
    return (working_directory / path).string();
#endif
}

std::optional<int> run_updater_child(const std::vector<std::string>& argv,
                                     const std::optional<fs::path>& working_directory, std::stop_token stop) {
    ChildOptions options;
    if (working_directory) options.working_directory = working_directory->string();
    std::unique_ptr<ChildProcess> child = start_child(argv, options);
    if (!child) return std::nullopt;
    return wait_for_end(*child, stop);
}

std::optional<int> run_updater_child_reading(const std::vector<std::string>& argv, std::stop_token stop,
                                             const std::function<void(const std::string& text)>& on_text) {
    int ends[2] = {-1, -1};
    if (!make_pipe(ends)) return std::nullopt;
    ChildOptions options;
    options.stdout_fd = ends[1];
    options.stderr_fd = ends[1];
    std::unique_ptr<ChildProcess> child = start_child(argv, options);
    close_descriptor(ends[1]);  // the output ends when the child's copy goes
    if (!child) {
        close_descriptor(ends[0]);
        return std::nullopt;
    }

    std::optional<std::string> held_line;  // the first of a pair
    std::string line;
    auto take_line = [&] {
        if (!held_line) {
            held_line = std::move(line);
        } else {
            on_text(*held_line + line);
            held_line.reset();
        }
        line.clear();
    };
    {
        // A kill ends the output too, so the read below returns.
        std::stop_callback end_on_stop(stop, [&child] { child->kill(); });
        char buffer[4096];
        for (;;) {
            const auto count = ::read(ends[0], buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            for (const char c : std::string_view(buffer, static_cast<std::size_t>(count))) {
                if (c == '\n') {
                    take_line();
                } else if (line.size() < kLongestLine) {
                    line += c;
                }
            }
        }
        if (!line.empty()) take_line();
        if (held_line) on_text(*held_line);
    }
    close_descriptor(ends[0]);
    return wait_for_end(*child, stop);
}

}  // namespace plumo
