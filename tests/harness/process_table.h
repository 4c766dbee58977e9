// Looking at the processes of the test's own process namespace through /proc. A process may
// end between opening one of its files and reading it (the read then fails with ESRCH), so
// every reader here treats a failed read as "gone" and never throws.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plumo::test {

// The whole of /proc/PID/NAME, or "" when the process or the file is gone.
std::string proc_file(pid_t pid, const char* name);

std::vector<std::string> command_line_of(pid_t pid);
// The file name of the program (argv[0] without its folder), or "".
std::string program_name_of(pid_t pid);

// The state letter from /proc/PID/stat ('R', 'S', 'Z', ...), or 0 when the process is gone.
char process_state(pid_t pid);
pid_t parent_of(pid_t pid);
// Alive and neither a zombie nor dead.
bool process_runs(pid_t pid);

// Every process that runs, this one included.
std::vector<pid_t> running_processes();
std::vector<pid_t> running_processes_named(const std::string& program_name);

}  // namespace plumo::test
