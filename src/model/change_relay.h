// Carries the changes of download states to the main loop. A change made on the main loop is
// delivered at once; changes made on other threads are collected and delivered together by a
// single post, however many states and setters they touched.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace plumo {

class DownloadState;

// The main loop as the model sees it: the window gives the toolkit's, tests a queue of their
// own.
class MainLoopLink {
public:
    virtual ~MainLoopLink() = default;
    virtual bool on_main_loop() const = 0;
    // Runs `work` on the main loop later, in posting order. Any thread.
    virtual void post(std::function<void()> work) = 0;
};

class ChangeRelay : public std::enable_shared_from_this<ChangeRelay> {
public:
    explicit ChangeRelay(std::shared_ptr<MainLoopLink> loop) : loop_(std::move(loop)) {}

    bool on_main_loop() const { return loop_->on_main_loop(); }
    // Any thread: `state` holds changes not yet delivered.
    void changed(const std::shared_ptr<DownloadState>& state);

private:
    void deliver_pending();

    std::shared_ptr<MainLoopLink> loop_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<DownloadState>> pending_;
    bool posted_ = false;
};

}  // namespace plumo
