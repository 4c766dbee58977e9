/*
 * Checks the weekly download schedule at fixed moments, so that apart from the time zone test no
 * result depends on the clock or the zone of the machine. A moment is a weekday, counted from
 * Monday as 0, and a second of that day. The tests first ask whether a moment lies in a span, then
 * how the switch and the inclusive or exclusive mode turn that answer into permission to download.
 * The last test covers the step before, from a time stamp to a local moment, and changes the zone
 * of the whole process while it runs.
 */
#include "schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace plumo {
namespace {

// Seconds since midnight: at(8, 59, 59) is 32399, one less than at(9, 0), which is 32400.
constexpr int at(int hour, int minute, int second = 0) { return hour * 3600 + minute * 60 + second; }
constexpr int kMonday = 0, kTuesday = 1;

// A span is weekday, start hour, start minute, end hour, end minute: here Monday from 9:00 to
// 17:00.
const Json kWorkingHours = Json::array({Json::array({0, 9, 0, 17, 0})});

TEST(Schedule, ASpanHoldsItsStartButNotItsEnd) {
    const struct {
        WeekMoment moment;
        bool inside;
    } cases[] = {
        {{kMonday, at(8, 59, 59)}, false},
        {{kMonday, at(9, 0)}, true},
        {{kMonday, at(16, 59, 59)}, true},
        {{kMonday, at(17, 0)}, false},
        {{kTuesday, at(10, 0)}, false},
    };
    for (const auto& [moment, inside] : cases) {
        EXPECT_EQ(moment_in_schedule(kWorkingHours, moment), inside)
            << moment.weekday << " " << moment.seconds_of_day;
        EXPECT_EQ(schedule_allows_downloading(1, "inclusive", kWorkingHours, moment), inside);
        // With the schedule on, the two modes are exact opposites at every moment, the edges
        // included.
        EXPECT_EQ(schedule_allows_downloading(1, "exclusive", kWorkingHours, moment), !inside);
    }
}

TEST(Schedule, ASpanNeverCrossesMidnightOrHoldsTheLastMinute) {
    // Each span is wrapped in a list of its own below, so that no answer can come from a
    // neighbour.
    const Json spans = Json::array({Json::array({0, 22, 0, 2, 0}), Json::array({0, 10, 0, 10, 0}),
                                    Json::array({0, 0, 0, 23, 59})});
    const Json night = Json::array({spans[0]});
    const Json empty_span = Json::array({spans[1]});
    const Json whole_day = Json::array({spans[2]});
    // From 22:00 to 2:00 is 79200 to 7200 seconds: no moment is at or after the first and before
    // the second, so neither evening nor early morning counts.
    EXPECT_FALSE(moment_in_schedule(night, {kMonday, at(23, 0)}));
    EXPECT_FALSE(moment_in_schedule(night, {kTuesday, at(1, 0)}));
    EXPECT_FALSE(moment_in_schedule(empty_span, {kMonday, at(10, 0)}));
    EXPECT_TRUE(moment_in_schedule(whole_day, {kMonday, at(23, 58, 59)}));
    // The end is left out, so a span up to 23:59 stops at second 86340 and the day's last minute
    // stays outside.
    EXPECT_FALSE(moment_in_schedule(whole_day, {kMonday, at(23, 59, 0)}));
}

TEST(Schedule, IsOnOnlyForTheNumberOne) {
    // Outside the span an inclusive schedule forbids, so permission here can only mean that the
    // schedule is off.
    const WeekMoment outside{kTuesday, at(10, 0)};
    for (const Json& enabled : {Json(1), Json(1.0)}) {
        EXPECT_FALSE(schedule_allows_downloading(enabled, "inclusive", kWorkingHours, outside));
    }
    for (const Json& enabled : {Json("1"), Json("0"), Json(0), Json(), Json(true)}) {
        EXPECT_TRUE(schedule_allows_downloading(enabled, "inclusive", kWorkingHours, outside))
            << enabled.dump();
    }
}

TEST(Schedule, WithoutSpansExclusiveAllowsAndInclusiveForbids) {
    const WeekMoment any{kMonday, at(12, 0)};
    EXPECT_TRUE(schedule_allows_downloading(1, "exclusive", Json::array(), any));
    EXPECT_FALSE(schedule_allows_downloading(1, "inclusive", Json::array(), any));
}

TEST(Schedule, MalformedSpansAreIgnored) {
    // In turn: four numbers instead of five, a weekday given as text, a fractional hour, and text
    // in place of a list. Read leniently, each could cover Monday noon.
    const Json spans = Json::array({Json::array({0, 9, 0, 17}), Json::array({"0", 9, 0, 17, 0}),
                                    Json::array({0, 9.5, 0, 17, 0}), Json("0 9 0 17 0")});
    EXPECT_FALSE(moment_in_schedule(spans, {kMonday, at(12, 0)}));
    EXPECT_FALSE(moment_in_schedule(Json::object(), {kMonday, at(12, 0)}));
}

TEST(Schedule, WeeksRunFromMondayToSundayInLocalTime) {
#ifdef _WIN32
    // The C runtime of Windows reads no rules of summer time; the cases are all in winter.
    ASSERT_EQ(_putenv_s("TZ", "CET-1"), 0);
#else
    // POSIX counts the offset westward, so CET-1 is one hour ahead of UTC.
    ASSERT_EQ(setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), 0);
#endif
    tzset();
    const std::time_t monday_midnight_utc = 1736121600;  // 2025-01-06 00:00:00 UTC
    // One hour ahead, Monday 0:00 UTC is 1:00 local. Taking off 3601 seconds gives Sunday 23:59:59
    // local, and Sunday 23:00 UTC is already Monday 0:00, so weekday and seconds must both come
    // from local time.
    const struct {
        std::time_t when;
        WeekMoment expected;
    } cases[] = {
        {monday_midnight_utc, {kMonday, at(1, 0)}},
        {monday_midnight_utc - 3601, {6, at(23, 59, 59)}},
        {monday_midnight_utc + 6 * 86400 + 3600, {6, at(2, 0)}},
        {monday_midnight_utc + 7 * 86400 - 3600, {kMonday, at(0, 0)}},
    };
    for (const auto& [when, expected] : cases) {
        const WeekMoment moment = local_week_moment(when);
        EXPECT_EQ(moment.weekday, expected.weekday) << when;
        EXPECT_EQ(moment.seconds_of_day, expected.seconds_of_day) << when;
    }
#ifdef _WIN32
    _putenv_s("TZ", "");
#else
    unsetenv("TZ");
#endif
    // The zone belongs to the process, so later tests would otherwise go on in this one.
    tzset();
}

}  // namespace
}  // namespace plumo
