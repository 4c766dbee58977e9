// The inspection of a video page without download: the media extractor, in a child process
// that a cancel kills at once, describes the page's streams as one JSON record.
#pragma once

#include "json_text.h"
#include "media_extractor.h"
#include "translate_hook.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct VideoProbeRequest {
    std::string url;
    // The Netscape-format cookie file to hand over, when the setting asks for one.
    std::optional<std::filesystem::path> cookie_file;
    std::string program = media_extractor_program();
};

struct VideoProbeResult {
    bool cancelled = false;
    // The page record, with the members the format choice reads; absent when the inspection
    // failed.
    std::optional<Json> data;
    std::string error;         // why it failed
};

// The extractor's command line: no configuration files, no playlist, one JSON record.
std::vector<std::string> video_probe_arguments(const std::string& program,
                                               const std::filesystem::path& batch_file,
                                               const std::optional<std::filesystem::path>& cookie_file);

class VideoProbe {
public:
    explicit VideoProbe(VideoProbeRequest request) : request_(std::move(request)) {}

    // Worker thread: runs the inspection to its end.
    VideoProbeResult run(const Translate& translate);
    // Any thread: kills the inspection's processes at once; `run` then returns `cancelled`.
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    const VideoProbeRequest request_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    ExtractorRun* running_ = nullptr;  // guarded by mutex_
};

}  // namespace plumo
