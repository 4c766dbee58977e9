// The main window, and the context record nearly every operation receives: the
// configuration, the engine handle, the download list, the widgets other modules update and
// the program's state flags.
#pragma once

#include "app_config.h"
#include "background_jobs.h"
#include "download/completion_state.h"
#include "download/details_state.h"
#include "drop_overlay.h"
#include "engine_link.h"
#include "gobject_ptr.h"
#include "model/download_list.h"
#include "record_names.h"
#include "record_writer.h"
#include "rpc_client.h"
#include "startup_data.h"
#include "tray_state.h"
#include "wake_signal.h"
#include "window/content_widgets.h"
#include "window/sidebar_widgets.h"
#include "window_ref.h"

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

    // A copy of the tasks in `downloads`, for any thread.
    std::vector<std::shared_ptr<DownloadTask>> downloads_snapshot() const { return downloads.snapshot(); }

    // --- fields ---
    MyApp& app;
    AdwApplication* application;
    AppConfig appconf;
    std::filesystem::path appdir;
    std::shared_ptr<SecretStore> secrets;
    EngineLink engine;
    std::string ffmpegexec;
    bool first_run = false;
    bool is_snap = false;

    std::atomic<bool> scheduler_currently_downloading{false};
    // The restored downloads are still being read or made (restore_downloads.h). Main loop only.
    bool restore_under_way = false;
    std::optional<std::string> update_executable;

    std::atomic<bool> terminating{false};
    std::string total_download_speed;
    std::atomic<bool> all_paused{false};
    // check_all_status is posted to the main loop and has not run yet.
    std::atomic<bool> status_check_posted{false};
    // Set by the video probe's Cancel (main loop), cleared when a probe starts.
    std::atomic<bool> video_loading_cancelled{false};
    CompletionState completion;

    EngineWatcherState engine_watcher;

    GtkOverlay* root_window_overlay = nullptr;
    AdwOverlaySplitView* overlay_split_view = nullptr;
    DropOverlay drop;
    GObjectPtr<GtkCssProvider> style_provider;

    const std::thread::id main_thread_id = std::this_thread::get_id();
    // Writes and deletes the downloads' records on a thread of its own, in order; a write
    // that fails is reported through report_record_failure. Declared before the tasks, so it
    // outlives them and writes what they queued before it goes; stop_subprocesses_and_exit
    // waits for it.
    std::unique_ptr<RecordWriter> record_writer;
    // Which task holds which video record (core/record_names.h).
    RecordNames record_names;
    // The tasks in order of creation with their rows' states, and the list filter.
    DownloadList downloads;
    // The rows and task starts of the downloads just added (download/add_queue.h); it goes
    // first in the destruction, while the list's widgets are still there.
    std::unique_ptr<AddQueue> add_queue;

    // The open preferences' torrent option rows, which follow "Enable Torrenting"; empty
    // while the dialog is closed.
    std::vector<GObjectPtr<GtkWidget>> group_3_options;
    // The scheduler page's working state while it is open (window/scheduler.h).
    std::unique_ptr<SchedulerPage> scheduler_page;

    SidebarWidgets sidebar;
    ContentWidgets content;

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

    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    GtkWindow* window_ = nullptr;
    bool constructed_ = false;
    bool save_failure_shown_ = false;
    bool secret_failure_shown_ = false;
    std::atomic<bool> record_failure_shown_{false};

public:
    // Its link thread is stopped and joined before the fields it reads go.
    TrayState tray;
    // Said on the main loop once a tick's changes are applied; the total-speed worker follows
    // it, so that the header changes in the same frame as the rows.
    WakeSignal session_tick_applied;
    // Declared last, so they are stopped and joined before anything they read goes.
    std::jthread exit_pause_thread;              // the full exit's pauses and engine shutdown
    std::jthread simultaneous_limit_thread;
    std::jthread total_download_speed_calculator_thread;
    // Its geolocation worker ends within the request it is making when the window goes.
    DetailsDialogState details;
    // Work for callbacks that outlive a call (window_ref.h), asked to stop and joined here.
    BackgroundJobs background_jobs;
    // Asks the engine for every followed download, makes the downloads' changes and the
    // watcher's listing (download/engine_session.h); stopped first, within its request's
    // time-outs.
    std::unique_ptr<EngineSession> engine_session;
    // Watches the engine and brings a local one back (download/engine_supervisor.h); made
    // once the engine first answered, stopped before the session.
    std::unique_ptr<EngineSupervisor> engine_supervisor;
};

}  // namespace plumo
