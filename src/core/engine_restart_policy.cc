/*
 * Counts quick failures in a row to decide whether and when the engine starts again. Reports of
 * ends and answers alternate here: an answer stores its time, and the next end measures from it
 * and clears it.
 */
#include "engine_restart_policy.h"

namespace plumo {

std::optional<std::chrono::milliseconds> EngineRestartPolicy::engine_ended(Clock::time_point now) {
    if (tries_ended_) return std::nullopt;
    // A start that never answered has no stored time, so it counts as quick.
    const bool answered_long_enough = answering_since_ && now - *answering_since_ >= limits_.quick;
    answering_since_.reset();
    if (answered_long_enough) {
        // A failure after a good while starts a run of its own, and is told of again.
        quick_failures_ = 0;
        told_in_this_run_ = false;
    }
    ++quick_failures_;
    if (quick_failures_ > limits_.restarts_in_a_row) {
        tries_ended_ = true;
        return std::nullopt;
    }
    // With the default limits the waits are 1, 2 and 4 seconds; the fourth quick failure ends the
    // tries.
    return limits_.first_delay * (1 << (quick_failures_ - 1));
}

bool EngineRestartPolicy::engine_answers(Clock::time_point now) {
    answering_since_ = now;
    if (told_in_this_run_) return false;
    told_in_this_run_ = true;
    return true;
}

bool EngineRestartPolicy::tell_that_tries_ended() {
    if (!tries_ended_ || told_tries_ended_) return false;
    told_tries_ended_ = true;
    return true;
}

void EngineRestartPolicy::try_again() {
    if (!tries_ended_) return;
    tries_ended_ = false;
    told_tries_ended_ = false;
    told_in_this_run_ = true;
    quick_failures_ = 0;
    answering_since_.reset();
}

}  // namespace plumo
