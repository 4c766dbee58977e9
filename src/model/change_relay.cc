/*
 * Delivers a state's changes directly on the main loop; from other threads it queues the state,
 * and one posted call empties the queue.
 */
#include "model/change_relay.h"

#include "model/download_state.h"

namespace plumo {

void ChangeRelay::changed(const std::shared_ptr<DownloadState>& state) {
    if (loop_->on_main_loop()) {
        state->deliver();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(state);
        if (posted_) return;
        posted_ = true;
    }
    // Posted with a weak reference, so a waiting post does not keep the relay alive.
    loop_->post([weak = weak_from_this()] {
        if (auto relay = weak.lock()) relay->deliver_pending();
    });
}

void ChangeRelay::deliver_pending() {
    std::vector<std::weak_ptr<DownloadState>> states;
    {
        // Clearing posted_ with the swap makes later changes post again.
        std::lock_guard lock(mutex_);
        states.swap(pending_);
        posted_ = false;
    }
    // A state listed twice delivers its changes once: the second finds nothing pending.
    for (const auto& weak : states) {
        if (auto state = weak.lock()) state->deliver();
    }
}

}  // namespace plumo
