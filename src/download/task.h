// What the window-wide operations need of one download task: its mode, its state flags, its
// engine download, and the user's three operations on it. The download task
// itself implements this.
#pragma once

#include "rpc_client.h"

#include <atomic>
#include <memory>
#include <string>

namespace plumo {

// Who holds a paused task: the user (a pause its record keeps across a restart), or only the
// simultaneous limit or the schedule, which let it go on by themselves when its turn comes.
enum class PauseCause { user, hold };

class DownloadTask {
public:
    // mode: "regular" (through the engine) or "video" (through the media extractor).
    explicit DownloadTask(std::string mode_) : mode(std::move(mode_)) {}
    virtual ~DownloadTask() = default;
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    const std::string mode;

    // Written by the task's own threads, read by the window and its workers.
    std::atomic<bool> paused{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> is_complete{false};
    std::atomic<long long> speed{0};   // bytes per second

    // Whether the task has made its download yet: the engine download in regular mode, the
    // extractor session in video mode.
    virtual bool has_download() const = 0;
    // The engine download of a regular task as of its last refresh; null before it exists
    // and for video tasks.
    virtual std::shared_ptr<EngineDownload> engine_download() const = 0;
    // Video mode: "idle", "downloading", "finished" or "error".
    virtual std::string video_status() const = 0;

    // change_pause_button_icon: whether the row's pause button shows the change (the task
    // may change it anyway).
    virtual void pause(bool change_pause_button_icon, PauseCause cause = PauseCause::user) = 0;
    virtual void resume() = 0;
    // Removes the download for good: the task leaves the window's `downloads` (and so its
    // row the list) before this returns.
    virtual void stop() = 0;
    // Asks the task's own thread to end and waits for it. The window calls it before the
    // parts that thread uses (the engine session among them) go.
    virtual void end_thread() = 0;
};

}  // namespace plumo
