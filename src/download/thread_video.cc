// The video branches of the download task: the media extractor instead of the engine.
#include "download/thread.h"

#include "log.h"

namespace plumo {

// Video downloads come with the media extractor; until then a video task ends at once.
void DownloadThread::run_video() {
    show_message("Video downloads are not available in this build.");
    cancelled = true;
}

void DownloadThread::pause_video() { video_pause_event_.clear(); }

bool DownloadThread::resume_video() {
    if (video_pause_event_.is_set()) return false;
    video_pause_event_.set();
    return true;
}

void DownloadThread::stop_video() {
    video_pause_event_.clear();
    video_stop_event_.set();
}

void DownloadThread::video_progress_step(const VideoProgressReport&) {}

void DownloadThread::video_remove_temp_files() {}

}  // namespace plumo
