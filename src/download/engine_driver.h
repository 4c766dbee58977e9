// Regular mode's driver: the engine makes the download, and the window's engine session
// follows it and runs its progress step on the main loop.
#pragma once

#include "download/download_driver.h"
#include "download/thread.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    FailureAdvice failure_advice() const override;
    void complete_cleanup() override {}

private:
    void regular_progress_step(const Json& peers);
    // A pause's `calls` through the session, `delay` from now, and its refresh after them.
    // The engine carries a pause out once its loop has gone round: a refresh that still finds
    // the download running or waiting is asked again, 100 ms later, up to `refreshes_left`
    // times, so that the row and the next click go by the paused state.
    static void pause_through_session(DownloadThread& task, std::shared_ptr<EngineDownload> download,
                                      std::vector<EngineCall> calls, bool change_pause_button_icon,
                                      unsigned taken_over_when_asked, int refreshes_left,
                                      std::chrono::milliseconds delay);
    // The start thread's own engine calls: made on the session's worker while it waits.
    template <typename Result>
    Result on_session_worker(std::function<Result(Aria2Client&)> call);

    DownloadThread& task_;
};

}  // namespace plumo
