// A download task's own speed limits.
#include "download/thread.h"

#include "log.h"
#include "progress_format.h"
#include "stringstorage.h"

namespace plumo {

namespace {

// "Speed limit: ↓ 100  KB/s" (and "↑ …" for the upload), for the row.
std::string limit_text(const DownloadLimits& limits) {
    if (!limits.any()) return "";
    std::string text = stringstorage::gettext("Speed limit:");
    if (limits.download > 0) text += " \u2193 " + speed_text(static_cast<std::uint64_t>(limits.download), stringstorage::gettext);
    if (limits.upload > 0) text += " \u2191 " + speed_text(static_cast<std::uint64_t>(limits.upload), stringstorage::gettext);
    return text;
}

}  // namespace

bool DownloadThread::set_speed_limits(const DownloadLimits& limits) {
    row_state_->set_limit_text(limit_text(limits));
    std::shared_ptr<EngineDownload> download;
    {
        std::lock_guard lock(fields_mutex);
        speed_limits_ = limits;
        // An add or a hand-back after this gives the engine the limits with the download.
        engine_options_.update(engine_limit_options(limits));
        download = download_;
    }
    bool told = true;
    if (mode == "regular" && download && !download->gid().empty() && api) {
        try {
            api->call("aria2.changeOption", Json::array({download->gid(), engine_limit_options(limits)}));
        } catch (const std::exception& error) {
            log_line(std::string("Couldn't change the speed limits of a download: ") + error.what());
            told = false;
        }
    }
    save_state();
    return told;
}

DownloadLimits DownloadThread::speed_limits() const {
    std::lock_guard lock(fields_mutex);
    return speed_limits_;
}

}  // namespace plumo
