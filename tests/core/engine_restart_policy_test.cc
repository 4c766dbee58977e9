// When an engine that ended is started again: at once-ish after a good run, later and later
// after quick failures, never after too many of them, and the user hears of it once per run.
#include "engine_restart_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace plumo {
namespace {

using namespace std::chrono_literals;
using Clock = EngineRestartPolicy::Clock;
using Delay = std::optional<std::chrono::milliseconds>;

// With these values a run of two seconds counts as a quick failure and one of 31 seconds as a good
// one. Three waits are granted in a row, starting at one second and doubling each time.
constexpr EngineRestartPolicy::Limits kLimits{30s, 3, 1s};

TEST(EngineRestartPolicy, aRunOfQuickFailuresWaitsLongerEachTimeAndThenEndsTheTries) {
    EngineRestartPolicy policy(kLimits);
    // The policy is handed the time with each call, so the tests move this variable forward and
    // never sleep.
    Clock::time_point now{};
    // Each new engine answers, then ends two seconds later.
    const std::vector<Delay> expected = {1000ms, 2000ms, 4000ms, std::nullopt};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Delay delay = policy.engine_ended(now);
        EXPECT_EQ(delay, expected[i]);
        if (!delay) break;
        now += *delay;
        // True only after the first restart: the later ones belong to the same run of failures,
        // which the user has already heard of.
        EXPECT_EQ(policy.engine_answers(now), i == 0) << "told once for the whole run";
        now += 2s;
    }
    EXPECT_TRUE(policy.tries_ended());
    EXPECT_EQ(policy.engine_ended(now + 1h), std::nullopt) << "no tries once they ended";
    EXPECT_TRUE(policy.tell_that_tries_ended());
    EXPECT_FALSE(policy.tell_that_tries_ended()) << "said once";
}

TEST(EngineRestartPolicy, anEngineThatNeverAnswersCountsAsAQuickFailure) {
    EngineRestartPolicy policy(kLimits);
    Clock::time_point now{};
    EXPECT_EQ(policy.engine_ended(now), Delay(1000ms));
    // The new starts do not answer at all.
    EXPECT_EQ(policy.engine_ended(now + 5s), Delay(2000ms));
    // The gaps grow to ten seconds, but without an answer in between they do not count as running
    // time, so the waits keep doubling.
    EXPECT_EQ(policy.engine_ended(now + 10s), Delay(4000ms));
    EXPECT_EQ(policy.engine_ended(now + 20s), std::nullopt);
    EXPECT_TRUE(policy.tell_that_tries_ended());
    EXPECT_FALSE(policy.tell_that_tries_ended());
}

TEST(EngineRestartPolicy, aFailureAfterALongGoodRunStartsAfreshAndIsToldAgain) {
    EngineRestartPolicy policy(kLimits);
    Clock::time_point now{};
    for (int crash = 0; crash < 10; ++crash) {
        SCOPED_TRACE(crash);
        EXPECT_EQ(policy.engine_ended(now), Delay(1000ms));
        now += 1s;
        EXPECT_TRUE(policy.engine_answers(now));
        // Just over the 30 seconds of the limits, so each crash starts again at one second. Ten
        // crashes in a row then never use up the three tries.
        now += 31s;  // a good while
    }
    EXPECT_FALSE(policy.tries_ended());
}

TEST(EngineRestartPolicy, tryingAgainAfterTheTriesEndedGivesOneNewRun) {
    EngineRestartPolicy policy(kLimits);
    Clock::time_point now{};
    // Three ends are each given a wait, and the fourth ends the tries.
    for (int i = 0; i < 4; ++i) policy.engine_ended(now);
    ASSERT_TRUE(policy.tries_ended());
    EXPECT_TRUE(policy.tell_that_tries_ended());

    policy.try_again();
    EXPECT_FALSE(policy.tries_ended());
    EXPECT_FALSE(policy.engine_answers(now)) << "an engine the user asked for is not announced";
    EXPECT_EQ(policy.engine_ended(now + 1s), Delay(1000ms));
    // With the end just above, these make four again, so the new run has the same number of tries
    // as the first.
    for (int i = 0; i < 3; ++i) policy.engine_ended(now + 2s);
    EXPECT_TRUE(policy.tries_ended());
    EXPECT_TRUE(policy.tell_that_tries_ended()) << "the new run's end is said again";
}

TEST(EngineRestartPolicy, tryingAgainWhileTheTriesGoOnChangesNothing) {
    EngineRestartPolicy policy(kLimits);
    Clock::time_point now{};
    policy.engine_ended(now);
    policy.engine_ended(now);
    policy.try_again();
    // Two ends have used the waits of one and two seconds. Had try_again reset the count, this
    // would be one second instead of four.
    EXPECT_EQ(policy.engine_ended(now), Delay(4000ms));
}

}  // namespace
}  // namespace plumo
