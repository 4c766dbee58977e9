// A child process owned by one object: started with an exact argument list, ended by its
// owner. No process-wide SIGCHLD handling: only this child's own pid is waited for.
#pragma once

#include "status.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace plumo {

struct ChildOptions {
    bool new_session = false;       // the child leads a process session of its own
    bool die_with_parent = false;   // the kernel ends the child when this process dies
    std::map<std::string, std::string> extra_environment;  // added to (or replacing) ours
    std::optional<std::string> working_directory;
};

class ChildProcess {
public:
    // Starts argv[0] (looked up on PATH when it has no slash).
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const ChildOptions& options, std::string* error);
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();                                 // reaps it when it has ended
    std::optional<int> exit_status();               // after it has ended
    void terminate();                               // SIGTERM
    void kill();                                    // SIGKILL
    // Waits until the child ends or the time is up; true when it has ended.
    bool wait_for(std::chrono::milliseconds timeout);
    void wait();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void reap_blocking();

    pid_t pid_;
    bool reaped_ = false;
    int wait_status_ = 0;
};

// The full path of a program found on PATH, or nothing.
std::optional<std::string> find_program(const std::string& name);

}  // namespace plumo
