// When the local engine ends without being asked to: whether it is started again and after
// how long, and when the user hears of it. An engine that keeps failing soon after its start
// is not started again and again: after a few quick failures in a row the tries end.
#pragma once

#include <chrono>
#include <optional>

namespace plumo {

class EngineRestartPolicy {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // An engine that answered for less than this before it ended failed quickly.
        std::chrono::milliseconds quick{std::chrono::seconds(30)};
        // Quick failures in a row that are still followed by a new start.
        int restarts_in_a_row = 3;
        // The wait before the first new start; it doubles with each quick failure after it.
        std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
    };

    EngineRestartPolicy() = default;
    explicit EngineRestartPolicy(Limits limits) : limits_(limits) {}

    // The engine ended at `now`, or a new start did not bring up an engine that answers. The
    // wait before the next start, or nothing when the tries are over.
    std::optional<std::chrono::milliseconds> engine_ended(Clock::time_point now);

    // A new engine answers since `now`. True when the user is to be told of this restart: the
    // first one after a quiet time, not each one of a run of quick failures.
    bool engine_answers(Clock::time_point now);

    // True once after the tries ended, for the one message that says so.
    bool tell_that_tries_ended();

    bool tries_ended() const { return tries_ended_; }

    // Something needs the engine after the tries ended (the user retries a download): one new
    // run of tries begins. Its engine is not announced: the user asked for it.
    void try_again();

private:
    Limits limits_;
    std::optional<Clock::time_point> answering_since_;
    int quick_failures_ = 0;
    bool told_in_this_run_ = false;
    bool tries_ended_ = false;
    bool told_tries_ended_ = false;
};

}  // namespace plumo
