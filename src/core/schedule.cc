/*
 * Decides whether a moment of the week falls into a list of time spans, and from that whether
 * downloads may run. A time stamp becomes a weekday and a second of the day in local time, and
 * spans are compared with it in those units. No state is kept between calls.
 */
#include "schedule.h"

namespace plumo {

namespace {

bool whole_number(const Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

}  // namespace

WeekMoment local_week_moment_now() { return local_week_moment(std::time(nullptr)); }

WeekMoment local_week_moment(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    // tm_wday counts from Sunday.
    return {(local.tm_wday + 6) % 7, local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec};
}

bool moment_in_schedule(const Json& schedule, WeekMoment moment) {
    if (!schedule.is_array()) return false;
    for (const Json& span : schedule) {
        if (!span.is_array() || span.size() != 5) continue;
        bool usable = true;
        for (const Json& part : span) usable = usable && whole_number(part);
        if (!usable) continue;
        const long long weekday = span[0].get<long long>();
        // In seconds of the day, [0, 8, 30, 17, 0] runs from 30600 to 61200, so Monday 17:00:00 is
        // already outside. An end of 24:00 gives 86400, which takes in the day's last second.
        const long long start = span[1].get<long long>() * 3600 + span[2].get<long long>() * 60;
        const long long end = span[3].get<long long>() * 3600 + span[4].get<long long>() * 60;
        if (weekday == moment.weekday && moment.seconds_of_day >= start &&
            moment.seconds_of_day < end) {
            return true;
        }
    }
    return false;
}

bool schedule_allows_downloading(const Json& schedule_enabled, const Json& schedule_mode,
                                 const Json& schedule, WeekMoment moment) {
    if (!schedule_enabled.is_number() || schedule_enabled.get<double>() != 1.0) return true;
    const bool inside = moment_in_schedule(schedule, moment);
    const bool inclusive = schedule_mode.is_string() && schedule_mode.get<std::string>() == "inclusive";
    // With no usable span inside is false, so "inclusive" blocks downloading all week and other
    // modes allow it.
    return inclusive ? inside : !inside;
}

}  // namespace plumo
