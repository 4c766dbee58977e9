#include "download/scheduler.h"

#include "download/download_context.h"
#include "download/pause_all.h"
#include "gobject_ptr.h"
#include "schedule.h"

namespace plumo {

namespace {

constexpr unsigned kEvaluationPeriodMs = 1000;

}  // namespace

void schedule_downloads(DownloadContext& context, bool previous_state) {
    // The exit pauses and saves every download; the schedule must not resume one meanwhile.
    if (context.terminating) return;

    const bool allowed = schedule_allows_downloading(
        context.appconf.get("schedule_enabled"), context.appconf.get("schedule_mode"),
        context.appconf.get("schedule"), local_week_moment_now());
    context.scheduler_currently_downloading = allowed;

    if (allowed != previous_state) {
        context.events.show_schedule_state(allowed);
        // pause_or_resume_all resumes everything while all_paused is set and pauses everything otherwise;
        // a transition acts on the tasks the user paused as much as on the others. What only
        // the schedule holds is not the user's pause: it comes back waiting after a restart.
        context.all_paused = allowed;
        pause_or_resume_all(context, PauseCause::hold);
    }

    context.post_after(kEvaluationPeriodMs, [&context, allowed] { schedule_downloads(context, allowed); });
}

}  // namespace plumo
