// Connections to a loopback port that never send a byte, as any program on the machine could
// open them. They are made on a thread of their own, from the moment the port listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace plumo::test {

class SilentClients {
public:
    // Connects `count` times to 127.0.0.1:port, trying again at once while nobody listens,
    // for at most `patience`.
    SilentClients(int port, int count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
        worker_ = std::thread([this, port, count, patience] {
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (static_cast<int>(fds_.size()) < count && std::chrono::steady_clock::now() < deadline) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_port = htons(static_cast<uint16_t>(port));
                target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                    fds_.push_back(fd);
                } else {
                    ::close(fd);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    ~SilentClients() {
        if (worker_.joinable()) worker_.join();
        for (int fd : fds_) ::close(fd);
    }
    SilentClients(const SilentClients&) = delete;
    SilentClients& operator=(const SilentClients&) = delete;

    // Waits until all are connected (or the patience ran out); how many are.
    int connected() {
        if (worker_.joinable()) worker_.join();
        return static_cast<int>(fds_.size());
    }

    // How many of them the other side has closed by now, without waiting.
    int closed_by_other_side() {
        connected();
        int closed = 0;
        for (int fd : fds_) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0) continue;
            // What the other side sent before (a handshake's first bytes) is passed over.
            char buffer[256];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {}
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
        }
        return closed;
    }

private:
    std::vector<int> fds_;  // written by the worker until it has ended
    std::thread worker_;
};

}  // namespace plumo::test
