// What a download task asks of the way its download is made: through the engine (regular
// mode) or through the media extractor (video mode). The task chooses one at construction
// and keeps it; the user's operations, the progress step and the end states are the task's,
// and each calls its driver for the part that depends on the mode.
#pragma once

#include "existing_names.h"
#include "failure_advice.h"
#include "json_text.h"
#include "model/download_filter.h"
#include "rpc_client.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct VideoProgressReport;

// What a stopped task leaves behind for its driver to clear away: taken from the task under
// its lock as the stop begins.
struct StoppedDownload {
    std::shared_ptr<EngineDownload> download;
    std::vector<std::string> temp_files;
    std::string folder;
    std::shared_ptr<const ExistingNames> existing_before;
};

class DownloadDriver {
public:
    virtual ~DownloadDriver() = default;
    DownloadDriver() = default;
    DownloadDriver(const DownloadDriver&) = delete;
    DownloadDriver& operator=(const DownloadDriver&) = delete;

    // The task's own thread, once the address has been checked: makes the download and
    // hands it over to whatever follows it.
    virtual void start() = 0;
    // Whether the download has been made yet.
    virtual bool has_download() const = 0;
    // With a download: whether it is paused.
    virtual bool is_paused() const = 0;
    // The engine download, or null.
    virtual std::shared_ptr<EngineDownload> engine_download() const = 0;
    // "idle", "downloading", "finished" or "error" of the media extractor.
    virtual std::string video_status() const = 0;
    // The list filters the download passes.
    virtual FilterSet filters() const = 0;

    // The task has taken its part of a pause or a resume; these end with the task's
    // finish_pause and finish_resume.
    virtual void pause(bool change_pause_button_icon) = 0;
    virtual void resume() = 0;
    virtual void stop(StoppedDownload stopped) = 0;
    // The exit path: ends whatever the driver runs by itself, waiting a moment for it.
    virtual void end_worker() = 0;

    // The mode's part of the progress step: the engine's with the peers it reported, the
    // extractor's with its report (either null: as last reported, nothing new).
    virtual void progress_step(const VideoProgressReport* report, const Json* engine_peers) = 0;
    // What the row says and offers when the download failed (a headline "" when the driver
    // showed its reason already).
    virtual FailureAdvice failure_advice() const = 0;
    // What completion clears away.
    virtual void complete_cleanup() = 0;
};

}  // namespace plumo
