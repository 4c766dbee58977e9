#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plumo {

namespace {

// Everything the child needs, built before fork: after fork only async-signal-safe calls
// are allowed, so no allocation happens there.
struct ExecPlan {
    // `argv` and `envp` point into the strings of the two storage vectors, so those must not
    // change once the pointers are taken, and a copy of the plan would still point into the
    // original.
    std::string program_path;
    std::vector<std::string> argument_storage;
    std::vector<std::string> environment_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

ExecPlan make_plan(const std::string& program_path, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& extra_environment) {
    ExecPlan plan;
    plan.program_path = program_path;
    plan.argument_storage = arguments;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        // An extra variable replaces the inherited one of the same name; without this skip the
        // program would get both entries.
        if (extra_environment.count(std::string(name))) continue;
        plan.environment_storage.emplace_back(text);
    }
    for (const auto& [name, value] : extra_environment)
        plan.environment_storage.push_back(name + "=" + value);
    // The pointers are taken only now that both storage vectors are complete: growing one would
    // move its strings. execve needs a null pointer at the end of each array.
    for (auto& argument : plan.argument_storage) plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    for (auto& entry : plan.environment_storage) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    return plan;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    // Without a pidfd the child still works; wait_for_change then sleeps in short steps instead.
    return -1;
}

// The number a /proc/self/fd entry names, or -1 ("." and "..").
int descriptor_named(const char* name) {
    if (*name < '0' || *name > '9') return -1;
    int number = 0;
    for (; *name >= '0' && *name <= '9'; ++name) number = number * 10 + (*name - '0');
    return *name == '\0' ? number : -1;
}

// Closes every descriptor of this process from 3 up but `kept`, whatever opened it (libraries
// open their own, and not every one asks for close-on-exec): the child gets its standard
// input, output and error and nothing else of ours, no socket to the engine and no file.
// Async-signal-safe: close_range, else the kernel's own list read with getdents64.
void close_inherited_descriptors(int kept) {
    constexpr unsigned kFirst = 3;
    const unsigned keep = static_cast<unsigned>(kept);
    auto close_span = [](unsigned from, unsigned to) { return from > to || close_range(from, to, 0) == 0; };
    if (keep < kFirst ? close_span(kFirst, ~0U) : close_span(kFirst, keep - 1) && close_span(keep + 1, ~0U)) return;

    const int folder = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        rlimit limit{};
        const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                               : 1 << 16;
        for (rlim_t fd = kFirst; fd < top; ++fd) {
            if (fd != keep) close(static_cast<int>(fd));
        }
        return;
    }
    alignas(8) char entries[4096];
    while (true) {
        const long length = syscall(SYS_getdents64, folder, entries, sizeof entries);
        if (length <= 0) break;
        for (long offset = 0; offset < length;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
            unsigned short record = 0;
            std::memcpy(&record, entries + offset + 16, sizeof record);
            const int fd = descriptor_named(entries + offset + 19);
            if (fd >= static_cast<int>(kFirst) && fd != kept && fd != folder) close(fd);
            offset += record;
        }
    }
    close(folder);
}

// Runs in the child between fork and execve: async-signal-safe calls only.
[[noreturn]] void run_child(const ExecPlan& plan, const ChildOptions& options, pid_t parent,
                            const char* working_directory, int report_fd) {
    // Signal dispositions set to "ignore" and the blocked mask survive execve; the program
    // should start as if launched fresh.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // The system does not allow the action of these two to be changed.
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);

    if (options.new_session) setsid();
    if (options.die_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the request above took effect.
        if (getppid() != parent) _exit(127);
    }
    const int redirections[3][2] = {{options.stdin_fd, 0}, {options.stdout_fd, 1}, {options.stderr_fd, 2}};
    for (const auto& [from, to] : redirections) {
        if (from >= 0 && from != to && dup2(from, to) < 0) {
            int error = errno;
            (void)!write(report_fd, &error, sizeof error);
            _exit(127);
        }
    }
    close_inherited_descriptors(report_fd);
    if (working_directory && chdir(working_directory) != 0) {
        int error = errno;
        (void)!write(report_fd, &error, sizeof error);
        _exit(127);
    }
    execve(plan.program_path.c_str(), plan.argv.data(), plan.envp.data());
    int error = errno;
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

std::string start_failure(const std::string& program, int error_number) {
    return "cannot start " + program + ": " + std::strerror(error_number);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    auto is_executable_file = [](const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    // A name with a slash is a path and is not looked up in PATH.
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return name;
        return std::nullopt;
    }
    const char* path_variable = std::getenv("PATH");
    std::string search = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t begin = 0;
    // The comparison includes the end so that a trailing colon counts: "/bin:" has 5 characters,
    // the second turn begins at 5 and yields an empty entry. An empty PATH gives one such entry in
    // the same way.
    while (begin <= search.size()) {
        std::size_t end = search.find(':', begin);
        if (end == std::string::npos) end = search.size();
        std::string folder = search.substr(begin, end - begin);
        if (folder.empty()) folder = ".";  // an empty entry means the working directory
        std::string candidate = folder + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        begin = end + 1;
    }
    return std::nullopt;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ChildOptions& options,
                                                  std::string* error) {
    auto fail = [&](std::string message) -> std::unique_ptr<ChildProcess> {
        if (error) *error = std::move(message);
        return nullptr;
    };
    if (argv.empty()) return fail("cannot start a program without a name");
    const std::string& program = argv.front();

    std::string program_path;
    if (program.find('/') != std::string::npos) {
        // The search below uses this process's PATH; one given in `extra_environment` reaches only
        // the child.
        program_path = program;  // execve reports what is wrong with it
    } else if (auto found = find_program(program)) {
        program_path = *found;
    } else {
        return fail(start_failure(program, ENOENT));
    }

    ExecPlan plan = make_plan(program_path, argv, options.extra_environment);
    const char* working_directory =
        options.working_directory ? options.working_directory->c_str() : nullptr;

    // The child writes its errno here when execve fails; a successful execve closes the
    // write end (close-on-exec), so the parent reads end-of-file.
    int report[2];
    // With O_CLOEXEC set at creation, a program that another thread starts meanwhile does not keep
    // the write end open, which would hold up the read below.
    if (pipe2(report, O_CLOEXEC) != 0) return fail(start_failure(program, errno));

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        int fork_error = errno;
        close(report[0]);
        close(report[1]);
        return fail(start_failure(program, fork_error));
    }
    if (pid == 0) run_child(plan, options, parent, working_directory, report[1]);

    // The parent's own copy of the write end must go first, or the read would never see
    // end-of-file.
    close(report[1]);
    int child_error = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    // A full int means that the child failed before or in execve. It is about to exit with 127, so
    // it is reaped here, leaving no zombie behind.
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(start_failure(program, child_error));
    }
    // The child is not reaped before this object does it, so its pid cannot be reused yet.
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, open_pidfd(pid)));
}

// A child that still runs is killed, and the destructor blocks until it is reaped; a caller that
// wants a gentle end calls terminate() and waits first.
ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    if (!try_reap_locked()) {
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (pidfd_ >= 0) close(pidfd_);
}

// The caller holds mutex_. A successful waitpid frees the pid, so the status is stored and the
// flag set in the same step; with WNOHANG a running child gives 0 and changes nothing.
bool ChildProcess::try_reap_locked() {
    if (reaped_) return true;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        wait_status_ = status;
        reaped_ = true;
    } else if (result < 0 && errno == ECHILD) {
        // Someone else reaped it (a process-wide handler elsewhere); it has ended all the same.
        reaped_ = true;
    }
    return reaped_;
}

std::optional<int> ChildProcess::exit_status() {
    std::lock_guard lock(mutex_);
    if (!try_reap_locked()) return std::nullopt;
    if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
    // The shell's convention: a child ended by SIGTERM (15) gives 143, one ended by SIGKILL (9)
    // gives 137.
    if (WIFSIGNALED(wait_status_)) return 128 + WTERMSIG(wait_status_);
    return std::nullopt;
}

void ChildProcess::send_signal(int signal_number) {
    std::lock_guard lock(mutex_);
    if (try_reap_locked()) return;  // its pid may belong to another process by now
    ::kill(pid_, signal_number);
}

void ChildProcess::terminate() { send_signal(SIGTERM); }

// Unlike send_signal, this does not reap first: an ended but unreaped child keeps its pid, so the
// group number stays reserved and members that outlive the child can still be signalled. The
// negative pid names a group that the child leads, which setsid() makes it when `new_session` is
// set.
void ChildProcess::signal_group(int signal_number) {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(-pid_, signal_number);
}

// WNOWAIT leaves the ended child unreaped, so signal_group can still reach its group afterwards;
// running() and exit_status() would reap it.
bool ChildProcess::has_exited() {
    std::lock_guard lock(mutex_);
    if (reaped_) return true;
    siginfo_t info{};
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        if (errno == ECHILD) reaped_ = true;  // reaped elsewhere: it has ended all the same
        return reaped_;
    }
    // With WNOHANG and no ended child, waitid succeeds and si_pid stays 0.
    return info.si_pid == pid_;
}

void ChildProcess::kill() { send_signal(SIGKILL); }

void ChildProcess::wait_for_change(std::chrono::milliseconds timeout) {
    // No lock here: another thread may signal the child meanwhile.
    if (pidfd_ >= 0) {
        pollfd entry{pidfd_, POLLIN, 0};
        // A pidfd becomes readable when the process ends. One wait is capped at 60000 ms, which
        // fits poll's int, and a signal can end it sooner, so callers check the child again in a
        // loop.
        poll(&entry, 1, static_cast<int>(std::min<long long>(timeout.count(), 1000 * 60)));
        return;
    }
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(10)));
}

}  // namespace plumo
