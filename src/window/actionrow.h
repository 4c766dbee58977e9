// The download row, and on_download_clicked: the one entry that creates a download's state
// and its task from an address (the URL entry, the restore at start, the video format
// choice, Retry).
//
// Rows are made by the download list's factory for the downloads on screen only: a row is built
// once, then bound to one download's state after another. While bound it applies every
// change of that state, and only the setters whose values changed; the list keeps rows bound
// beyond its edges, and those apply their changes when they come into view.
#pragma once

#include "download_limits.h"
#include "gobject_ptr.h"
#include "json_text.h"
#include "model/download_state.h"
#include "rpc_client.h"
#include "window/window_ref.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

class MainWindow;
class DownloadThread;

// One row's widgets, with the download bound to them. Main loop only.
struct DownloadRow {
    explicit DownloadRow(WindowRef window) : window(std::move(window)) {}
    WindowRef window;                      // the main window the row stands in
    GtkWidget* card = nullptr;             // the AdwBin; owned by its list item
    GtkLabel* percentage_label = nullptr;
    GtkLabel* filename_label = nullptr;
    GtkImage* limit_icon = nullptr;        // shown while the download's own speed limit holds
    GtkLabel* speed_label = nullptr;
    GtkProgressBar* progress_bar = nullptr;
    GtkButton* info_button = nullptr;
    GtkButton* pause_button = nullptr;
    GtkButton* stop_button = nullptr;
    GtkButton* folder_button = nullptr;    // "Show in Folder", on a finished row only
    PauseFace pause_face = PauseFace::running;   // the face the pause button shows
    std::weak_ptr<DownloadThread> download_thread;
    std::shared_ptr<DownloadState> state;        // null while unbound
    std::size_t watch_id = 0;
    // What changed while the row was out of sight, applied when it comes into view.
    ChangeMask unapplied = 0;
};

// What on_download_clicked takes besides the window and the address.
struct DownloadRequest {
    std::string downloadname;                    // "" : the engine or the extractor decides
    std::shared_ptr<EngineDownload> download;    // an engine download to adopt, or null
    std::string mode = "regular";                // "regular" or "video"
    Json video_options = Json::object();         // an object, or the JSON text of one
    bool paused = false;
    std::optional<std::string> dir;              // absent: the configured download directory
    // The digest the engine checks the file against, as its "checksum" option takes it
    // ("sha-256=<hex>"); "" for none.
    std::string checksum;
    // A torrent's chosen files, as the engine's "select-file" option takes them; "" for all.
    std::string selected_files;
    // A restored download's old state file: it stays until the new task has written its own,
    // so a crash during the start loses nothing.
    std::filesystem::path restored_state_file;
    // Files of the same record before that one, which a write that failed may have left.
    std::vector<std::filesystem::path> earlier_state_files;
    // A restored torrent's metadata (DownloadThread::keep_torrent_metadata), or "".
    std::string torrent_metadata;
    // The download's own speed limits, given to the engine with the download.
    DownloadLimits limits;
};

// Creates a download (its row at the top of the list) and a task, appends the task to
// `downloads` and has it started (window/add_queue.h): the rows added in one turn of the
// main loop reach the list when the turn is over, and the tasks start a few per turn, in
// order. An empty `url` creates nothing and returns null. Main loop only.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, const std::string& url,
                                                    DownloadRequest request = {});
// The URL entry form: takes the entry's text and clears the entry first, whatever it held.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, GtkEditable* entry,
                                                    DownloadRequest request = {});

// The state of a new row showing `filename` at "0%".
std::shared_ptr<DownloadState> create_row_state(MainWindow& win, const std::string& filename);

// The download list's row factory (a full reference): setup builds a row, bind attaches it to an
// item's download and applies its whole state, unbind detaches it.
GtkListItemFactory* download_row_factory(MainWindow& win);
// The row built on `card`, or null.
DownloadRow* download_row_of(GtkWidget* card);
// Whether the row is, as last laid out, among those its list shows (or has not been laid out
// yet). A row out of sight applies its state's changes only once it comes into view.
bool download_row_in_view(const DownloadRow& row);

// The pause button's click in its first two faces: resumes a paused task unless
// `force_pause`, otherwise pauses it when `run_pause_function`.
void on_pause_clicked(MainWindow& win, DownloadThread& task, bool force_pause, bool run_pause_function);
// Stops the task, which takes it off the list; one that would lose a partial file asks first
// (window/stop_confirmation.h).
void on_stop_clicked(MainWindow& win, DownloadThread& task);

// Main loop. The task's row switches its pause button to Retry or Open File.
void pause_button_set_retry_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task);
void pause_button_set_open_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

// The click handlers of those two faces.
void pause_button_on_retry_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

// What a failed row's action changes in the download it makes anew.
struct RetryChange {
    std::optional<std::string> dir;   // another folder
    bool use_existing_files = false;  // DownloadThread::use_existing_files
};
// Retry: a fresh task in the failed one's place, started; it returns the fresh one (null when
// none was made).
std::shared_ptr<DownloadThread> retry_download(MainWindow& win, const std::shared_ptr<DownloadThread>& failed,
                                               const RetryChange& change = {});
void pause_button_on_open_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task);
// A finished row's "Show in Folder": the file selected in the file manager.
void on_show_in_folder_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task);

}  // namespace plumo
