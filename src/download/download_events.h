// What the download engine asks of whoever shows it: the things only the window can do. The
// window implements this (WindowDownloadEvents); the engine never sees a widget.
//
// Threads: main loop only, except report_record_failure, which any thread may call.
#pragma once

#include "download_history.h"
#include "torrent_files.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

class DownloadState;

class DownloadEvents {
public:
    virtual ~DownloadEvents() = default;

    // Whether the window is still there; deferred work that finds it gone does nothing.
    virtual bool window_open() const = 0;

    // An alert with one "OK" response over the window.
    virtual void show_message(const std::string& heading, const std::string& body) = 0;
    // A message that needs no decision, which goes by itself (a toast).
    virtual void show_toast(const std::string& text) = 0;
    // A download's record could not be written, so it would not come back after a restart.
    virtual void report_record_failure(const std::string& reason) = 0;
    // A desktop notification.
    virtual void send_notification(const std::string& title, const std::string& body) = 0;

    // The state of a new row for a download the engine watcher adopts.
    virtual std::shared_ptr<DownloadState> create_row_state(const std::string& address) = 0;
    // A video page the browser extension handed over: the video probe opens on it, and the
    // window comes to the front.
    virtual void hand_over_video(const std::string& address) = 0;
    // The files of a torrent that waits paused for the user's choice: `chosen` gets the
    // 1-based numbers of the files to download, or nothing when the user declined.
    virtual void choose_torrent_files(const TorrentContents& contents,
                                      std::function<void(std::optional<std::vector<int>> chosen)> chosen) = 0;
    // The header's pause state and the empty-list page follow the downloads.
    virtual void check_all_status() = 0;

    // The completion actions can be switched only while something downloads.
    virtual void set_completion_actions_enabled(bool enabled) = 0;
    // The completion countdowns; the watcher sets their raised flag before it asks.
    virtual void raise_shutdown_countdown() = 0;
    virtual void raise_exit_countdown() = 0;

    // The schedule allows downloading now (or no longer): the add buttons say so.
    virtual void show_schedule_state(bool allowed) = 0;
    // The remote engine answers again (or stopped answering): the sidebar says so.
    virtual void show_remote_engine_answering(bool answering) = 0;

    // A download finished or failed: the history keeps it, and the desktop may be told.
    virtual void download_ended(const HistoryEntry&) {}
    // A finished or failed download (`history_id`) left the list: the history lets it go.
    virtual void download_forgotten(const std::string& /*history_id*/) {}
};

}  // namespace plumo
