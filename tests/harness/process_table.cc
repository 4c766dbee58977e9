/*
 * Answers questions about processes from the files under /proc, read again on each call, with
 * nothing kept in between. proc_file does the reading; one group of functions splits cmdline into
 * arguments, another takes the state and parent from stat, and the listing functions filter the
 * folder's entries through both. A process that has gone yields empty text, which passes upwards
 * as an empty list, an empty name or 0.
 */
#include "process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace plumo::test {

std::string proc_file(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string content;
    char buffer[4096];
    // Files in /proc don't report a useful size, so reading goes on until read returns 0.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0) content.clear();  // ended while being read
        break;
    }
    ::close(fd);
    return content;
}

std::vector<std::string> command_line_of(pid_t pid) {
    const std::string raw = proc_file(pid, "cmdline");
    std::vector<std::string> arguments;
    std::size_t begin = 0;
    // Each argument ends with a NUL, so "a\0\0b\0" gives "a", "" and "b". A last argument without
    // its NUL runs to the end of the text.
    while (begin < raw.size()) {
        std::size_t end = raw.find('\0', begin);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(raw.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

std::string program_name_of(pid_t pid) {
    const auto arguments = command_line_of(pid);
    // Zombies and kernel threads have an empty cmdline and so get an empty name.
    return arguments.empty() ? std::string() : std::filesystem::path(arguments[0]).filename().string();
}

namespace {

// The fields after the program name, which may itself hold spaces and parentheses.
std::string stat_fields(pid_t pid) {
    const std::string stat = proc_file(pid, "stat");
    // Searching from the right finds the end of the name even if it holds a parenthesis: "42 (a)
    // b) S 1" leaves "S 1".
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return {};
    return stat.substr(close + 2);
}

}  // namespace

char process_state(pid_t pid) {
    const std::string fields = stat_fields(pid);
    return fields.empty() ? 0 : fields[0];
}

pid_t parent_of(pid_t pid) {
    std::istringstream fields(stat_fields(pid));
    char state = 0;
    pid_t parent = 0;
    // With no fields the extraction fails and `parent` keeps its 0.
    fields >> state >> parent;
    return parent;
}

bool process_runs(pid_t pid) {
    const char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X' && state != 'x';
}

std::vector<pid_t> running_processes() {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    if (!proc) return found;
    while (dirent* entry = readdir(proc.get())) {
        // Names such as "self" or "." convert to 0 and are passed over.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && process_runs(pid)) found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> running_processes_named(const std::string& program_name) {
    std::vector<pid_t> found;
    for (pid_t pid : running_processes())
        if (program_name_of(pid) == program_name) found.push_back(pid);
    return found;
}

}  // namespace plumo::test
