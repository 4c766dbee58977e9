// Video mode's driver: the media extractor, run by a worker thread of its own, instead of
// the engine. It keeps the pause gate, the stop signal and the extractor session; what the
// download shows and records stays the task's.
#pragma once

#include "download/download_driver.h"
#include "download/thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plumo {

struct VideoSession;

class ExtractorDriver final : public DownloadDriver {
public:
    explicit ExtractorDriver(DownloadThread& task) : task_(task) {}
    // Joins the extractor worker (detached when the last reference goes on that very thread).
    ~ExtractorDriver() override;

    void start() override { run_video(); }
    bool has_download() const override;
    // The pause gate is clear.
    bool is_paused() const override { return !video_pause_event_.is_set(); }
    std::shared_ptr<EngineDownload> engine_download() const override { return nullptr; }
    std::string video_status() const override;
    FilterSet filters() const override;
    void pause(bool change_pause_button_icon) override;
    void resume() override;
    void stop(StoppedDownload stopped) override;
    void end_worker() override;
    void progress_step(const VideoProgressReport* report, const Json* engine_peers) override;
    // The worker showed the extractor's reason already.
    FailureAdvice failure_advice() const override { return {}; }
    void complete_cleanup() override { video_remove_temp_files(); }

private:
    void run_video();
    void pause_video();
    bool resume_video();
    void stop_video();
    void video_progress_step(const VideoProgressReport& report);
    void video_remove_temp_files();
    std::shared_ptr<VideoSession> video_session() const;
    // The extractor worker's thread: runs the media extractor to its end.
    void run_extractor_worker(std::shared_ptr<VideoSession> session);
    // Adds a temporary file the extractor reported; true when it was new.
    bool record_temp_file(const std::string& path);

    DownloadThread& task_;
    Event video_stop_event_{false};
    Event video_pause_event_{true};
    std::atomic<bool> video_download_combined_{false};
    int video_download_stage_ = 0;             // the extractor worker's thread only
    double video_download_progress_previous_ = 0;
    mutable std::mutex video_status_mutex_;
    std::string video_status_ = "idle";
    std::shared_ptr<VideoSession> extractor_;  // the extractor session, guarded by the task's fields_mutex
    std::thread extractor_thread_;
};

}  // namespace plumo
