// "Pause All" and "Resume All" over every task, for the header's button and the schedule.
//
// Threads: main loop.
#pragma once

#include "download/task.h"

namespace plumo {

struct DownloadContext;

// Resumes every task when `all_paused` is set, otherwise pauses every task for `cause`.
void pause_or_resume_all(DownloadContext& context, PauseCause cause);

}  // namespace plumo
