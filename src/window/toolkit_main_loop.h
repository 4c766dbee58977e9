// The toolkit's main loop as the download model sees it.
#pragma once

#include "gobject_ptr.h"
#include "model/change_relay.h"

#include <thread>

namespace plumo {

class ToolkitMainLoop : public MainLoopLink {
public:
    // Made on the thread that runs the main loop.
    ToolkitMainLoop() = default;
    bool on_main_loop() const override { return std::this_thread::get_id() == main_thread_; }
    void post(std::function<void()> work) override { post_to_main_loop(std::move(work)); }

private:
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace plumo
