// A child process owned by one object: started with an exact argument list, ended by its
// owner. No process-wide SIGCHLD handling: only this child's own pid is waited for.
// Two forms: child_process.cc (fork and execve) and windows/child_process.cc (CreateProcessW,
// each child in a job object that ends with this process, so nothing outlives it; the signals
// below are what that form gives them: SIGTERM and SIGKILL end the process, or the job for
// signal_group, SIGSTOP and SIGCONT suspend and resume the job's threads).
#pragma once

#include "status.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#ifdef _WIN32
#include <csignal>
// The POSIX signals the Windows form takes (see above), which Windows' <csignal> does not name.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGCONT
#define SIGCONT 18
#endif
#ifndef SIGSTOP
#define SIGSTOP 19
#endif
#endif

namespace plumo {

struct ChildOptions {
    bool new_session = false;       // the child leads a process session of its own
    // The kernel sends the child SIGTERM when this process dies. Linux ties this to the
    // thread that starts the child, so start long-lived children from a thread that lives as
    // long as the process (the main thread).
    bool die_with_parent = false;
    std::map<std::string, std::string> extra_environment;  // added to (or replacing) ours
    std::optional<std::string> working_directory;
    // Descriptors the child gets as its standard input, output and error; -1 keeps ours.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
#ifdef _WIN32
    // The argument list is handed to the system's command interpreter (%ComSpec% /d /s /c)
    // as one command, for what only it can run (its own commands, .cmd and .bat files).
    bool through_command_interpreter = false;
#endif
};

// Safe to use from several threads at once: the pid is never signalled once it was reaped,
// so a recycled pid is never hit.
class ChildProcess {
public:
    // Starts argv[0] (looked up on PATH when it has no slash) with default signal handling,
    // an empty signal mask and no descriptor of ours but its standard input, output and error. Returns nothing and sets `error` to
    // "cannot start <program>: <reason>" when the program cannot be run.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const ChildOptions& options, std::string* error);
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // A descriptor that becomes readable once the child has ended (and stays so), for a main
    // loop to wait on; -1 where the system has none. The object keeps it.
#ifdef _WIN32
    int end_descriptor() const { return -1; }
#else
    int end_descriptor() const { return pidfd_; }
#endif
    bool running();                                 // reaps it when it has ended
    // After it has ended: its exit code, or 128 + the signal number that ended it.
    std::optional<int> exit_status();
    void terminate();                               // SIGTERM
    void kill();                                    // SIGKILL
    // Sends `signal_number` to every process in the child's process group, which a child
    // started with `new_session` leads (its own children included). Until the child is reaped
    // its pid, and so the group's id, cannot be reused; after that nothing is sent.
    void signal_group(int signal_number);
    // Whether the child has ended, without reaping it, so that signal_group still reaches
    // what is left of its group.
    bool has_exited();
    // Waits until the child ends or the time is up; true when it has ended.
    bool wait_for(std::chrono::milliseconds timeout);
    void wait();

private:
#ifdef _WIN32
    ChildProcess(pid_t pid, void* process, void* job) : pid_(pid), process_(process), job_(job) {}
#else
    ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
#endif
    bool try_reap_locked();   // non-blocking; true once reaped
    void send_signal(int signal_number);
    void wait_for_change(std::chrono::milliseconds timeout);

    const pid_t pid_;
#ifdef _WIN32
    void* const process_;     // the process's handle, kept until this object goes
    void* const job_;         // the job object holding it and whatever it starts
    bool suspended_ = false;  // by signal_group(SIGSTOP)
#else
    const int pidfd_;         // readable once the child has ended; -1 where the kernel has none
#endif
    std::mutex mutex_;
    bool reaped_ = false;
    int wait_status_ = 0;
};

// The full path of a program found on PATH, or nothing. A name with a slash is returned as
// it is when it names an executable file. On Windows a backslash counts as a slash, the PATH's
// folders are split at ';' and a name without an extension is tried with ".exe" too.
std::optional<std::string> find_program(const std::string& name);

}  // namespace plumo
