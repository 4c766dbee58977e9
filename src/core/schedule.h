// The weekly schedule's answer to "may the program download now?". The schedule is a list of
// time spans [weekday (0 Monday .. 6 Sunday), start hour, start minute, end hour, end minute]
// in local time; "inclusive" downloads only inside them, any other mode only outside.
#pragma once

#include "json_text.h"

#include <ctime>

namespace plumo {

// A moment of the week in local time.
struct WeekMoment {
    int weekday = 0;          // 0 Monday .. 6 Sunday
    int seconds_of_day = 0;   // 0 .. 86399
};

// `when` in the computer's local time.
WeekMoment local_week_moment(std::time_t when);
WeekMoment local_week_moment_now();

// Whether `moment` is at or after a span's start and strictly before its end, on the span's
// weekday. A span whose end is not later than its start contains nothing; entries that are
// not five whole numbers are ignored.
bool moment_in_schedule(const Json& schedule, WeekMoment moment);

// The schedule is on only when `schedule_enabled` is the number 1 (the text "1" is off); off,
// downloading is always allowed.
bool schedule_allows_downloading(const Json& schedule_enabled, const Json& schedule_mode,
                                 const Json& schedule, WeekMoment moment);

}  // namespace plumo
