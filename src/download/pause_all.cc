/*
 * Walks a snapshot of the task list, whose shared pointers keep each task alive during the loop.
 */
#include "download/pause_all.h"

#include "download/download_context.h"

#include <memory>
#include <vector>

namespace plumo {

void pause_or_resume_all(DownloadContext& context, PauseCause cause) {
    std::vector<std::shared_ptr<DownloadTask>> tasks = context.downloads_snapshot();
    if (tasks.empty()) return;
    // Only read here: the schedule sets it just before calling, true to resume and false to pause.
    if (context.all_paused) {
        for (const auto& task : tasks) task->resume();
    } else {
        for (const auto& task : tasks) task->pause(false, cause);
    }
}

}  // namespace plumo
