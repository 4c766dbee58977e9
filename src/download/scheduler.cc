#include "download/scheduler.h"

#include "download/download_context.h"
#include "download/pause_all.h"
#include "gobject_ptr.h"
#include "schedule.h"

#include <chrono>
#include <memory>

namespace plumo {

namespace {

// Just past the turn of the minute, so that the evaluation finds the new minute.
constexpr long long kPastTheMinuteMs = 50;

struct ScheduleLoop {
    bool previous_state = true;   // the last evaluation's answer
    guint next = 0;               // the evaluation at the next minute's turn
};

// How long until just after the next turn of a minute. Local time differs from UTC by whole
// minutes, so its minutes turn at the same moments.
unsigned milliseconds_to_next_minute() {
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return static_cast<unsigned>(60'000 - now % 60'000 + kPastTheMinuteMs);
}

bool is_schedule_setting(const std::string& key) {
    return key == "schedule_enabled" || key == "schedule_mode" || key == "schedule";
}

void evaluate(DownloadContext& context, const std::shared_ptr<ScheduleLoop>& loop) {
    if (loop->next) {
        g_source_remove(loop->next);
        loop->next = 0;
    }
    // The exit pauses and saves every download; the schedule must not resume one meanwhile.
    if (context.terminating) return;

    const bool allowed = schedule_allows_downloading(
        context.appconf.get("schedule_enabled"), context.appconf.get("schedule_mode"),
        context.appconf.get("schedule"), local_week_moment_now());
    context.scheduler_currently_downloading = allowed;

    if (allowed != loop->previous_state) {
        context.events.show_schedule_state(allowed);
        // pause_or_resume_all resumes everything while all_paused is set and pauses everything otherwise;
        // a transition acts on the tasks the user paused as much as on the others. What only
        // the schedule holds is not the user's pause: it comes back waiting after a restart.
        context.all_paused = allowed;
        pause_or_resume_all(context, PauseCause::hold);
    }
    loop->previous_state = allowed;

    loop->next = context.post_after(milliseconds_to_next_minute(), [&context, loop] {
        loop->next = 0;  // this source ends as it runs
        evaluate(context, loop);
    });
}

}  // namespace

void start_schedule_loop(DownloadContext& context) {
    auto loop = std::make_shared<ScheduleLoop>();
    context.appconf.on_change([&context, weak = std::weak_ptr<ScheduleLoop>(loop)](const std::string& key) {
        if (!is_schedule_setting(key)) return;
        context.post([&context, weak] {
            if (auto loop = weak.lock()) evaluate(context, loop);
        });
    });
    evaluate(context, loop);
}

}  // namespace plumo
