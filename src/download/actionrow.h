// The download row, and on_download_clicked: the one entry that creates a row and a task
// from an address (the URL entry, the restore at start, the video format choice, Retry).
#pragma once

#include "gobject_ptr.h"
#include "json_text.h"
#include "rpc_client.h"

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace plumo {

class MainWindow;
class DownloadThread;

// The pause button's four faces.
enum class PauseFace { running, paused, retry, open_file };

// One row of the download list. Its widgets are touched on the main loop only; `pause_face`
// mirrors the pause button's face for readers on other threads (the limit loop).
struct DownloadRow {
    GObjectPtr<GtkWidget> card;            // the AdwBin; held while the row is in the list
    GtkLabel* percentage_label = nullptr;
    GtkLabel* filename_label = nullptr;
    GtkLabel* speed_label = nullptr;
    GtkProgressBar* progress_bar = nullptr;
    GtkButton* info_button = nullptr;
    GtkButton* pause_button = nullptr;
    GtkButton* stop_button = nullptr;
    gulong connect_handler_id = 0;         // the pause button's current "clicked" handler
    std::atomic<PauseFace> pause_face{PauseFace::running};
    std::weak_ptr<DownloadThread> download_thread;
};

// What on_download_clicked takes besides the window and the address.
struct DownloadRequest {
    std::string downloadname;                    // "" : the engine or the extractor decides
    std::shared_ptr<EngineDownload> download;    // an engine download to adopt, or null
    std::string mode = "regular";                // "regular" or "video"
    Json video_options = Json::object();         // an object, or the JSON text of one
    bool paused = false;
    std::optional<std::string> dir;              // absent: the configured download directory
    // A restored download's old state file: it stays until the new task has written its own,
    // so a crash during the start loses nothing.
    std::filesystem::path restored_state_file;
};

// Creates a row (at the top of the list) and a task, appends the task to `downloads` and
// starts it. An empty `url` creates nothing and returns null.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, const std::string& url,
                                                    DownloadRequest request = {});
// The URL entry form: takes the entry's text and clears the entry first, whatever it held.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, GtkEditable* entry,
                                                    DownloadRequest request = {});

// A new row showing `filename`, already at the top of the download list.
std::shared_ptr<DownloadRow> create_actionrow(MainWindow& win, const std::string& filename);

// Main loop. The pause button's two first faces: running ("Pause") and paused ("Resume").
// The final faces Retry and Open File are left alone.
void set_pause_face(DownloadRow& row, PauseFace face);

// The pause button's click in its first two faces: resumes a paused task unless
// `force_pause`, otherwise pauses it when `run_pause_function`.
void on_pause_clicked(MainWindow& win, DownloadRow& row, bool force_pause, bool run_pause_function);
// Stops the row's task, which takes the row off the list.
void on_stop_clicked(MainWindow& win, DownloadRow& row);

// Main loop. The task's row switches its pause button to Retry or Open File.
void pause_button_set_retry_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task);
void pause_button_set_open_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

// The click handlers of those two faces.
void pause_button_on_retry_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task);
void pause_button_on_open_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

}  // namespace plumo
