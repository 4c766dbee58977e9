// The main window, which the window's and the shell's operations receive. It keeps its state
// in private parts reached through accessors named after them: the configuration, the engine
// link, the download list, the tray, completion, details, the sidebar's and the content
// area's widgets, the workers it joins, and the program's state flags. The download engine
// gets only its DownloadContext (download/download_context.h), never the window.
#pragma once

#include "app/startup_data.h"
#include "app/tray_state.h"
#include "app_config.h"
#include "background_jobs.h"
#include "download/download_context.h"
#include "download_history.h"
#include "download/engine_link.h"
#include "gobject_ptr.h"
#include "model/download_list.h"
#include "record_names.h"
#include "record_writer.h"
#include "rpc_client.h"
#include "wake_signal.h"
#include "window/completion_state.h"
#include "window/content_widgets.h"
#include "window/details_state.h"
#include "window/drop_overlay.h"
#include "window/sidebar_widgets.h"
#include "window/window_download_events.h"
#include "window/window_ref.h"

#include <adwaita.h>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plumo {

class MyApp;
class AddQueue;
class DownloadTask;
class EngineSession;
class EngineSupervisor;
class ChildProcess;
class TrayLink;
struct SchedulerPage;

class MainWindow {
public:
    MainWindow(AdwApplication* application, MyApp& app, StartupData& startup);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The toolkit window; null once destroyed.
    GtkWindow* window() const { return window_; }
    // False when the construction stopped early (remote engine unreachable).
    bool constructed() const { return constructed_; }

    void save_appconf();
    void save_window_size();
    // Connects (true) or disconnects (false) the drop target's three handlers.
    void set_drop_target(bool connect);
    void destroy_window();

    // An alert without a parent whose dismissal destroys the window, so the program ends.
    void present_ending_alert(const char* heading, const char* body);

    // Shows an alert with one "OK" response over the window.
    void show_message(const std::string& heading, const std::string& body);

    // A download's state file could not be written, so it would not come back after a
    // restart: said once per run in an alert, from any thread.
    void report_record_failure(const std::string& reason);

    // Expires when this window object goes; deferred main-loop work checks it first.
    std::weak_ptr<void> alive_token() const { return alive_; }
    // For callbacks that outlive a call: they run only while this window lives.
    WindowRef ref() { return WindowRef(*this, alive_token()); }

    // Runs the narrow-window rule now and once more when the change has been laid out.
    void on_window_resize();

    // What the download engine is handed instead of the window (download/download_context.h).
    DownloadContext& download_context() { return download_context_; }

    // A copy of the tasks in `downloads`, for any thread.
    std::vector<std::shared_ptr<DownloadTask>> downloads_snapshot() const { return downloads_.snapshot(); }

    // --- its parts, each with the thread rule stated where it is declared below ---
    MyApp& app() const { return app_; }
    AdwApplication* application() const { return application_; }
    AppConfig& appconf() { return appconf_; }
    const AppConfig& appconf() const { return appconf_; }
    const std::filesystem::path& appdir() const { return appdir_; }
    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
    EngineLink& engine() { return engine_; }
    const EngineLink& engine() const { return engine_; }
    // The FFmpeg the media extractor is handed; the tests put one of their own.
    std::string& ffmpegexec() { return ffmpegexec_; }
    std::thread::id main_thread_id() const { return main_thread_id_; }

    std::atomic<bool>& scheduler_currently_downloading() { return scheduler_currently_downloading_; }
    // The installer to run when the program has ended (Windows updater); main loop only.
    std::optional<std::string>& update_executable() { return update_executable_; }
    bool& restore_under_way() { return restore_under_way_; }
    std::atomic<bool>& terminating() { return terminating_; }
    std::string& total_download_speed() { return total_download_speed_; }
    std::atomic<bool>& all_paused() { return all_paused_; }
    std::atomic<bool>& status_check_posted() { return status_check_posted_; }
    std::atomic<bool>& video_loading_cancelled() { return video_loading_cancelled_; }

    CompletionState& completion() { return completion_; }
    EngineWatcherState& engine_watcher() { return engine_watcher_; }
    GtkOverlay*& root_window_overlay() { return root_window_overlay_; }
    AdwOverlaySplitView*& overlay_split_view() { return overlay_split_view_; }
    DropOverlay& drop() { return drop_; }
    GObjectPtr<GtkCssProvider>& style_provider() { return style_provider_; }
    std::unique_ptr<RecordWriter>& record_writer() { return record_writer_; }
    // The finished and failed downloads kept across restarts (window/history_rows.h).
    DownloadHistory& download_history() { return download_history_; }
    DownloadList& downloads() { return downloads_; }
    const DownloadList& downloads() const { return downloads_; }
    std::unique_ptr<AddQueue>& add_queue() { return add_queue_; }
    std::vector<GObjectPtr<GtkWidget>>& group_3_options() { return group_3_options_; }
    std::unique_ptr<SchedulerPage>& scheduler_page() { return scheduler_page_; }
    SidebarWidgets& sidebar() { return sidebar_; }
    const SidebarWidgets& sidebar() const { return sidebar_; }
    ContentWidgets& content() { return content_; }
    const ContentWidgets& content() const { return content_; }
    TrayState& tray() { return tray_; }
    WakeSignal& session_tick_applied() { return session_tick_applied_; }
    // Said whenever the list or one of its rows changes (and when the limit setting does):
    // the workers that have nothing to do in between sleep until then.
    WakeSignal& rows_changed() { return *rows_changed_; }
    std::jthread& exit_pause_thread() { return exit_pause_thread_; }
    std::jthread& total_download_speed_calculator_thread() { return total_download_speed_calculator_thread_; }
    DetailsDialogState& details() { return details_; }
    BackgroundJobs& background_jobs() { return background_jobs_; }
    std::unique_ptr<EngineSession>& engine_session() { return engine_session_; }
    std::unique_ptr<EngineSupervisor>& engine_supervisor() { return engine_supervisor_; }

private:
    void construct(StartupData& startup);
    bool engine_ready_or_alert(StartupData& startup);
    // The secrets the store answers for only after the start: taken into appconf when they come.
    void use_late_secrets(StartupData& startup);
    // A download folder that has gone becomes the Downloads folder (else home), and is saved.
    // Returns one line for each folder replaced.
    std::vector<std::string> correct_download_directories();
    // The lines of the alert about download folders that cannot be used: the replaced ones,
    // and those that cannot be written (local engine only).
    std::vector<std::string> download_folder_problems(std::vector<std::string> replaced);

    MyApp& app_;
    AdwApplication* application_;
    AppConfig appconf_;
    std::filesystem::path appdir_;
    std::shared_ptr<SecretStore> secrets_;
    EngineLink engine_;
    std::string ffmpegexec_;
    bool first_run_ = false;
    bool is_snap_ = false;

    std::atomic<bool> scheduler_currently_downloading_{false};
    // The restored downloads are still being read or made (restore_downloads.h). Main loop only.
    bool restore_under_way_ = false;
    std::optional<std::string> update_executable_;

    std::atomic<bool> terminating_{false};
    std::string total_download_speed_;
    std::atomic<bool> all_paused_{false};
    // check_all_status is posted to the main loop and has not run yet.
    std::atomic<bool> status_check_posted_{false};
    // Set by the video probe's Cancel (main loop), cleared when a probe starts.
    std::atomic<bool> video_loading_cancelled_{false};
    CompletionState completion_;

    EngineWatcherState engine_watcher_;

    GtkOverlay* root_window_overlay_ = nullptr;
    AdwOverlaySplitView* overlay_split_view_ = nullptr;
    DropOverlay drop_;
    GObjectPtr<GtkCssProvider> style_provider_;

    const std::thread::id main_thread_id_ = std::this_thread::get_id();
    // Writes and deletes the downloads' records on a thread of its own, in order; a write
    // that fails is reported through report_record_failure. Declared before the tasks, so it
    // outlives them and writes what they queued before it goes; stop_subprocesses_and_exit
    // waits for it.
    std::unique_ptr<RecordWriter> record_writer_;
    // Which task holds which video record; outlives the tasks, which let go of theirs.
    RecordNames record_names_;
    DownloadHistory download_history_;
    // The tasks in order of creation with their rows' states, and the list filter.
    DownloadList downloads_;
    // The rows and task starts of the downloads just added (window/add_queue.h); it goes
    // first in the destruction, while the list's widgets are still there.
    std::unique_ptr<AddQueue> add_queue_;

    // The open preferences' torrent option rows, which follow "Enable Torrenting"; empty
    // while the dialog is closed.
    std::vector<GObjectPtr<GtkWidget>> group_3_options_;
    // The scheduler page's working state while it is open (window/scheduler.h).
    std::unique_ptr<SchedulerPage> scheduler_page_;

    SidebarWidgets sidebar_;
    ContentWidgets content_;

    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    GtkWindow* window_ = nullptr;
    bool constructed_ = false;
    bool save_failure_shown_ = false;
    bool secret_failure_shown_ = false;
    std::atomic<bool> record_failure_shown_{false};
    WindowDownloadEvents download_events_{*this};
    DownloadContext download_context_;

    // Its link thread is stopped and joined before the fields it reads go.
    TrayState tray_;
    // Said on the main loop once a tick's changes are applied; the total-speed worker follows
    // it, so that the header changes in the same frame as the rows.
    WakeSignal session_tick_applied_;
    // Shared with the list's watcher that says it, which may outlive this field.
    std::shared_ptr<WakeSignal> rows_changed_ = std::make_shared<WakeSignal>();
    // Declared last, so they are stopped and joined before anything they read goes.
    std::jthread exit_pause_thread_;              // the full exit's pauses and engine shutdown
    std::jthread simultaneous_limit_thread_;
    std::jthread total_download_speed_calculator_thread_;
    // Its geolocation worker ends within the request it is making when the window goes.
    DetailsDialogState details_;
    // Work for callbacks that outlive a call (window_ref.h), asked to stop and joined here.
    BackgroundJobs background_jobs_;
    // Asks the engine for every followed download, makes the downloads' changes and the
    // watcher's listing (download/engine_session.h); stopped first, within its request's
    // time-outs.
    std::unique_ptr<EngineSession> engine_session_;
    // Watches the engine and brings a local one back (download/engine_supervisor.h); made
    // once the engine first answered, stopped before the session.
    std::unique_ptr<EngineSupervisor> engine_supervisor_;
};

}  // namespace plumo
