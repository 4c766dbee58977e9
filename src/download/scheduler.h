// The weekly schedule's loop: it asks the schedule whether downloading is allowed, publishes
// the answer in `scheduler_currently_downloading`, and on a change pauses or resumes every
// download at once and shows the state on the sidebar's two add buttons. The schedule's spans
// begin and end on whole minutes, so it asks again just after each minute's turn (a clock
// set meanwhile is caught up with within the minute), and at once when a setting of the
// schedule changes; nothing runs in between.
#pragma once

namespace plumo {

struct DownloadContext;

// Starts the loop with a first evaluation (whose previous answer counts as "allowed"). It
// runs for as long as the window lives. Main loop.
void start_schedule_loop(DownloadContext& context);

}  // namespace plumo
