#include "restore_downloads.h"

#include "download/actionrow.h"
#include "log.h"
#include "main_window.h"
#include "state_file.h"

#include <filesystem>

namespace plumo {

void restore_downloads(MainWindow& win) {
    const std::filesystem::path directory = win.appconf.text("download_directory");
    for (RestoredState& state : scan_state_files(directory, win.remote_successful)) {
        if (state.without_url()) {
            std::error_code ignored;
            std::filesystem::remove(state.file, ignored);
            continue;
        }
        DownloadRequest request;
        request.downloadname = std::move(state.record.filename);
        request.mode = std::move(state.record.type);
        request.video_options = std::move(state.record.video_options);
        request.paused = state.record.paused;
        request.dir = std::move(state.record.dir);
        request.restored_state_file = state.file;
        on_download_clicked(win, state.record.url, std::move(request));
    }
}

}  // namespace plumo
