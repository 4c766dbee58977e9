// The window's side of the download engine's events (download/download_events.h): alerts,
// notifications, new rows, the video probe, the header, the completion countdowns and the
// sidebar's schedule and remote-engine states.
//
// Threads: main loop, except report_record_failure (any thread).
#pragma once

#include "download/download_events.h"

namespace plumo {

class MainWindow;

class WindowDownloadEvents final : public DownloadEvents {
public:
    explicit WindowDownloadEvents(MainWindow& win) : win_(win) {}
    // The window these events are shown in.
    MainWindow& window() const { return win_; }

    bool window_open() const override;
    void show_message(const std::string& heading, const std::string& body) override;
    void show_toast(const std::string& text) override;
    void report_record_failure(const std::string& reason) override;
    void send_notification(const std::string& title, const std::string& body) override;
    std::shared_ptr<DownloadState> create_row_state(const std::string& address) override;
    void hand_over_video(const std::string& address) override;
    void choose_torrent_files(const TorrentContents& contents,
                              std::function<void(std::optional<std::vector<int>> chosen)> chosen) override;
    void check_all_status() override;
    void set_completion_actions_enabled(bool enabled) override;
    void raise_shutdown_countdown() override;
    void raise_exit_countdown() override;
    void show_schedule_state(bool allowed) override;
    void show_remote_engine_answering(bool answering) override;
    void download_ended(const HistoryEntry& entry) override;
    void download_forgotten(const std::string& history_id) override;

private:
    MainWindow& win_;
};

}  // namespace plumo
