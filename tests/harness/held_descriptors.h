// Open descriptors, for tests about what a child process is handed: what a process holds open,
// and a set of descriptors of this process that a careless start would hand down.
#pragma once

#include "listening_socket.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plumo::test {

// What each open descriptor of `pid` names ("socket:[N]", "pipe:[N]", a path), by number.
inline std::map<int, std::string> open_descriptors(pid_t pid) {
    std::map<int, std::string> found;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failure)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable) found[std::stoi(entry.path().filename().string())] = target.string();
    }
    return found;
}

// The descriptors of a child that has just been started, once its start-up is over: right
// after execve the loader and the C library hold files of their own for a moment (the shared
// libraries, the locale), which a busy machine lets a look catch. One the child was handed
// stays open, and is there at the end of the wait.
inline std::map<int, std::string> started_child_descriptors(pid_t pid) {
    std::map<int, std::string> found = open_descriptors(pid);
    for (int tries = 0; found.size() > 3 && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = open_descriptors(pid);
    }
    return found;
}

// A listening TCP socket on loopback, a connection to it and its accepted end, a file and both
// ends of a pipe, none of them close-on-exec: what libraries open behind the program's back.
class HeldDescriptors {
public:
    explicit HeldDescriptors(const std::filesystem::path& file) {
        const int listener = listen_on("127.0.0.1", 0);
        fcntl(listener, F_SETFD, 0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const int accepted = accept(listener, nullptr, nullptr);
        int pipe_ends[2] = {-1, -1};
        if (pipe(pipe_ends) != 0) pipe_ends[0] = pipe_ends[1] = -1;
        fds_ = {listener, client, accepted, open(file.c_str(), O_RDWR | O_CREAT, 0600), pipe_ends[0], pipe_ends[1]};
    }
    ~HeldDescriptors() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    HeldDescriptors(const HeldDescriptors&) = delete;
    HeldDescriptors& operator=(const HeldDescriptors&) = delete;

    // All of them opened.
    bool complete() const {
        for (int fd : fds_) {
            if (fd < 0) return false;
        }
        return true;
    }
    // What they name, as open_descriptors tells it.
    std::set<std::string> targets() const {
        const std::map<int, std::string> ours = open_descriptors(getpid());
        std::set<std::string> named;
        for (int fd : fds_) {
            if (auto found = ours.find(fd); found != ours.end()) named.insert(found->second);
        }
        return named;
    }

    // These, and every other socket and pipe this process holds beyond what its standard
    // input, output and error name: what no child of it may hold.
    std::set<std::string> ours_beyond_standard() const {
        const std::map<int, std::string> ours = open_descriptors(getpid());
        std::set<std::string> standard;
        for (int fd : {0, 1, 2}) {
            if (auto found = ours.find(fd); found != ours.end()) standard.insert(found->second);
        }
        std::set<std::string> named = targets();
        for (const auto& [fd, target] : ours) {
            const bool channel = target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0;
            if (fd > 2 && channel && !standard.count(target)) named.insert(target);
        }
        return named;
    }

private:
    std::vector<int> fds_;
};

}  // namespace plumo::test
