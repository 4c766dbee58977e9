// The weekly schedule's loop: once a second it asks the schedule whether downloading is
// allowed, publishes the answer in `scheduler_currently_downloading`, and on a change pauses or
// resumes every download at once and shows the state on the sidebar's two add buttons.
#pragma once

namespace plumo {

struct DownloadContext;

// One evaluation; `previous_state` is the answer of the one before (true for the first). It
// queues the next evaluation itself, for as long as the window lives.
void schedule_downloads(DownloadContext& context, bool previous_state);

}  // namespace plumo
