// A running instance's side of the single-instance channel for tests: the server serving on
// a thread of its own, and the lists it was handed, in order.
#pragma once

#include "single_instance_channel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plumo::test {

class RunningInstance {
public:
    explicit RunningInstance(int port = 0) {
        std::string error;
        server_ = SingleInstanceServer::open(&error, port);
        if (!server_) throw std::runtime_error(error);
        thread_ = std::thread([this] {
            server_->handle_connection([this](std::vector<std::string> list) {
                std::lock_guard lock(mutex_);
                lists_.push_back(std::move(list));
                arrived_.notify_all();
            });
        });
    }
    ~RunningInstance() {
        server_->stop();
        thread_.join();
    }
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    int port() const { return server_->port(); }
    int dropped() const { return server_->dropped_connections(); }

    // The next list handed over, or nothing within `limit`.
    std::optional<std::vector<std::string>> next_list(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return taken_ < lists_.size(); })) return std::nullopt;
        return lists_[taken_++];
    }

private:
    std::unique_ptr<SingleInstanceServer> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::vector<std::string>> lists_;
    std::size_t taken_ = 0;
};

}  // namespace plumo::test
