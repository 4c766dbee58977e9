#include "restore_downloads.h"

#include "download/actionrow.h"
#include "log.h"
#include "main_window.h"
#include "state_file.h"
#include "state_takeover.h"

#include <filesystem>

namespace plumo {

void prepare_state_files(MainWindow& win) {
    const std::string download_directory = win.appconf.text("download_directory");
    const Status ready = prepare_state_folder(
        state_folder(win.appdir), download_directory,
        {download_directory, win.appconf.text("torrent_download_directory")});
    // A failure is only logged, and the start goes on.
    if (!ready) log_line(ready.message());
}

void restore_downloads(MainWindow& win) {
    const std::filesystem::path default_dir = win.appconf.text("download_directory");
    // The rows reach the list as one insertion, however many there are.
    DownloadList::Batch batch(win.downloads);
    for (RestoredState& state : scan_state_files(state_folder(win.appdir), default_dir, win.engine.remote_successful)) {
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
