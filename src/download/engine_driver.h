// Regular mode's driver: the engine makes the download, and the window's engine session
// follows it and runs its progress step on the main loop.
#pragma once

#include "download/download_driver.h"
#include "download/thread.h"

#include <functional>
#include <memory>
#include <string>

namespace plumo {

class EngineDriver final : public DownloadDriver {
public:
    explicit EngineDriver(DownloadThread& task) : task_(task) {}

    // Adds the download to the engine (or takes the adopted one) and hands it to the session.
    void start() override;
    bool has_download() const override;
    // As the engine last reported.
    bool is_paused() const override;
    std::shared_ptr<EngineDownload> engine_download() const override;
    std::string video_status() const override { return "idle"; }
    FilterSet filters() const override;
    void pause(bool change_pause_button_icon) override;
    void resume() override;
    void stop(StoppedDownload stopped) override;
    void end_worker() override {}
    void progress_step(const VideoProgressReport* report, const Json* engine_peers) override;
    std::string failure_text() const override;
    void complete_cleanup() override {}

private:
    void regular_progress_step(const Json& peers);
    // The start thread's own engine calls: made on the session's worker while it waits.
    template <typename Result>
    Result on_session_worker(std::function<Result(Aria2Client&)> call);

    DownloadThread& task_;
};

}  // namespace plumo
