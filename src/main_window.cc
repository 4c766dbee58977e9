/*
 * Builds the main window, runs the start sequence and holds the window's later operations. The
 * constructor creates the toolkit window and hands over to construct(), which copies the startup
 * data, waits for an engine, builds the widgets, sends the global options, starts the workers and
 * restores the downloads before the window may be shown. A start that fails before the widgets are
 * built returns early and leaves constructed_ false. Delayed callbacks check alive_token() before
 * touching the object, and the destroy handler clears window_, which later operations test.
 */
#include "main_window.h"

#include "download/listen.h"
#include "download/scheduler.h"
#include "download/simultaneous_limit.h"
#include "drop_handlers.h"
#include "engine_readiness.h"
#include "exit_program.h"
#include "global_options_at_start.h"
#include "initiate.h"
#include "log.h"
#include "my_app.h"
#include "ok_alert.h"
#include "plumomain.h"
#include "restore_downloads.h"
#include "start_options.h"
#include "stringstorage.h"
#include "tray_link.h"
#include "window/content.h"
#include "window/scheduler.h"
#include "window/sidebar.h"
#include "window/window_operations.h"

#include "build-config.h"

#include <algorithm>

namespace plumo {

using stringstorage::gettext;

namespace {

// How long a start waits for the local engine to answer its first request.
constexpr std::chrono::seconds kEngineStartLimit{15};

}  // namespace

MainWindow::MainWindow(AdwApplication* application_, MyApp& app_, StartupData& startup)
    : app(app_), application(application_), appconf(startup.appconf) {
#ifdef G_OS_WIN32
    window_ = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));
#else
    window_ = GTK_WINDOW(adw_application_window_new(GTK_APPLICATION(application)));
#endif
    // The window is destroyed through destroy_window() or by the toolkit at the end; either
    // way this object forgets it.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         // window_ and the two widget pointers are cleared together, so a later
                         // test of window_ finds null rather than a freed widget.
                         auto* self = static_cast<MainWindow*>(data);
                         self->window_ = nullptr;
                         self->root_window_overlay = nullptr;
                         self->overlay_split_view = nullptr;
                     }),
                     this);
    construct(startup);
}

MainWindow::~MainWindow() {
    // The provider is registered with the display, not with the window, so destroying the window
    // would leave it in force. Without a display there is nothing to take it from.
    if (style_provider && gdk_display_get_default()) {
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                      GTK_STYLE_PROVIDER(style_provider.get()));
    }
    if (tray_process) end_tray_process(*this);
    // Done in the destructor's body, while the members still exist, because the destroy handler
    // writes to this object.
    destroy_window();
}

void MainWindow::construct(StartupData& startup) {
    scheduler_currently_downloading = false;
    appdir = startup.appdir;
    secrets = startup.secrets;
    aria2c_subprocess = startup.engine;
    aria2cexec = startup.aria2c_path;
    remote_successful = false;
    update_executable.reset();
    ffmpegexec = startup.ffmpeg_path;
    tray_connection_thread_stop = false;
    engine_secret = startup.engine_secret;
    first_run = startup.first_run;
    is_snap = startup.is_snap;

    if (initiate(*this, application, PLUMO_VERSION, first_run, is_snap) == -1) return;

    if (!remote_successful && !engine_ready_or_alert(startup)) return;

    window_create_sidebar(*this, application, PLUMO_VERSION);
    window_create_content(*this);
    if (appconf.get("schedule_enabled") == Json(1)) {
        show_sidebar_status_label(*this, sidebar_scheduler_label.get());
    }

    // Has to come before the settings snapshot below, so that the options sent to the engine are
    // worked out from the replaced folders and not from the vanished ones.
    correct_download_directories();

    // The engine's global options, in their fixed order. What the engine does not take is
    // shown once the window is up.
    GlobalOptionsAtStart global_options(*this);
    const StartOptions start_options = global_options_at_start(appconf.snapshot(), remote_successful);
    global_options.send(start_options.before_limit_worker);
    // Started between the two groups, so send() has returned for the first one before the worker
    // can run. As a std::jthread the worker is asked to stop and joined when the member is
    // destroyed.
    simultaneous_limit_thread = std::jthread(
        [this](std::stop_token stop) { deal_with_simultaneous_download_limit(*this, stop); });
    global_options.send(start_options.after_limit_worker);

    // Its first pass asks the engine on a worker thread, before the restore.
    listen_to_aria2(*this, app);

    // Before the restore, so that the restored tasks see the schedule's answer. With no
    // task yet, a forbidding first answer only changes the add buttons' icons.
    schedule_downloads(*this, true);

    restore_downloads(*this);
    check_all_status(*this);

    // Returning TRUE stops GTK's own handling, which would destroy the window; exit_or_tray alone
    // decides what closing does.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         exit_or_tray(*static_cast<MainWindow*>(data));
                         return TRUE;
                     }),
                     this);
    auto on_resize = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
        static_cast<MainWindow*>(data)->on_window_resize();
    });
    // GTK 4 updates default-width as the user resizes, so its notification serves as the resize
    // signal; maximizing is reported by a property of its own.
    g_signal_connect(window_, "notify::default-width", on_resize, this);
    g_signal_connect(window_, "notify::maximized", on_resize, this);
    run_after(100, [this, alive = alive_token()] {
        if (!alive.expired()) on_window_resize();
    });

    tray_notification = false;
    constructed_ = true;
    // A start in background mode never shows the window, not even for a moment.
    const bool start_in_background = appconf.text("default_mode") == "background";
    if (!start_in_background) gtk_window_present(window_);
    suppress_startup_notification = false;

    global_options.report();
    if (!startup.config_save_error.empty()) {
        // Counts as this run's one alert, so a save_appconf() that fails later only writes to the
        // log.
        save_failure_shown_ = true;
        show_message(gettext("Couldn't save the settings"), startup.config_save_error);
    }

    if (start_in_background) {
        suppress_startup_notification = true;
        exitProgram(*this, true);
    }
    if (appconf.text("tray_always_visible") == "true") start_tray_process(*this);
}

// An empty text, a missing path and a path to a plain file all fail the folder test and are
// replaced; a link to a folder passes. The settings are saved once after both keys, and only if
// one was replaced.
void MainWindow::correct_download_directories() {
    bool changed = false;
    for (const char* key : {"download_directory", "torrent_download_directory"}) {
        const std::string configured = appconf.text(key);
        if (g_file_test(configured.c_str(), G_FILE_TEST_IS_DIR)) continue;
        const std::string replacement = default_download_directory();
        log_line(std::string(key) + " " + configured + " does not exist; using " + replacement);
        appconf.set(key, replacement);
        changed = true;
    }
    if (changed) save_appconf();
}

// Returns true only when the local engine is ready. A port already taken is reported without
// waiting, and without an api object there is nothing to poll, so that counts as not started;
// otherwise the poll gets at most 15 seconds. After false the alert is already up and dismissing
// it destroys the window, so construct() must go no further.
bool MainWindow::engine_ready_or_alert(StartupData& startup) {
    EngineReadiness readiness =
        startup.engine_port_taken ? EngineReadiness::port_taken
        : api ? wait_for_local_engine(*api, startup.engine.get(), kEngineStartLimit)
              : EngineReadiness::not_started;
    if (readiness == EngineReadiness::ready) {
        // The secret reached the engine; its file has done its job.
        if (startup.engine) startup.engine->forget_secret_file();
        return true;
    }
    std::string body = engine_readiness_message(readiness, startup.engine_start_error);
    log_line("Couldn't start the download engine: " + body);
    present_ending_alert(gettext("Couldn't start the download engine"), body.c_str());
    return false;
}

void MainWindow::present_ending_alert(const char* heading, const char* body) {
    AdwDialog* alert = new_ok_alert(heading, body);
    // With no window left the application ends.
    g_signal_connect(alert, "response",
                     G_CALLBACK(+[](AdwAlertDialog* dialog, const char*, gpointer data) {
                         adw_dialog_force_close(ADW_DIALOG(dialog));
                         static_cast<MainWindow*>(data)->destroy_window();
                     }),
                     this);
    // Without a parent: the main window is never shown.
    adw_dialog_present(alert, nullptr);
}

// Neither pass runs inside the notify handler that calls this: the first is posted to the main
// loop, the second follows 50 ms later. Each checks the token for itself, since the window can go
// between them.
void MainWindow::on_window_resize() {
    auto alive = alive_token();
    post_to_main_loop([this, alive] {
        if (!alive.expired()) apply_window_resize(*this);
    });
    run_after(50, [this, alive] {
        if (!alive.expired()) apply_window_resize(*this);
    });
}

// Copies the shared pointers under the lock, so a caller can go through the tasks without holding
// it, and a task removed meanwhile stays alive until the copy goes.
std::vector<std::shared_ptr<DownloadTask>> MainWindow::downloads_snapshot() const {
    std::lock_guard lock(downloads_mutex);
    return downloads;
}

void MainWindow::add_download(std::shared_ptr<DownloadTask> task) {
    std::lock_guard lock(downloads_mutex);
    downloads.push_back(std::move(task));
}

// Matches by address. A task that is not listed changes nothing; a listed one lives on while
// someone else holds a pointer to it.
void MainWindow::remove_download(const DownloadTask* task) {
    std::lock_guard lock(downloads_mutex);
    std::erase_if(downloads, [task](const auto& entry) { return entry.get() == task; });
}

void MainWindow::save_appconf() {
    Status saved = save_appconf_file(appdir, appconf.snapshot(), *secrets);
    if (saved.ok()) {
        log_line("Config saved");
        return;
    }
    log_line("Couldn't save the settings: " + saved.message());
    // Shown once per run: a folder that cannot be written fails at every change.
    if (!save_failure_shown_) {
        save_failure_shown_ = true;
        show_message(gettext("Couldn't save the settings"), saved.message());
    }
}

void MainWindow::save_window_size() {
    // Once the window is destroyed the size recorded earlier stays, and the other settings are
    // still saved.
    if (window_) {
        int width = 0, height = 0;
        gtk_window_get_default_size(window_, &width, &height);
        appconf.set("window_size", Json::array({width, height}));
    }
    save_appconf();
}

void MainWindow::set_drop_target(bool connect) {
    if (connect) {
        // Connecting again would run each handler twice for one drop.
        if (drop_handlers_connected()) return;
        drop_handler_ids_[0] = g_signal_connect(
            drop_target, "enter",
            G_CALLBACK(+[](GtkDropTarget*, double, double, gpointer data) -> GdkDragAction {
                on_drag_enter(*static_cast<MainWindow*>(data));
                return GDK_ACTION_COPY;
            }),
            this);
        drop_handler_ids_[1] = g_signal_connect(
            drop_target, "leave", G_CALLBACK(+[](GtkDropTarget*, gpointer data) {
                on_drag_leave(*static_cast<MainWindow*>(data), 250);
            }),
            this);
        drop_handler_ids_[2] = g_signal_connect(
            drop_target, "drop",
            G_CALLBACK(+[](GtkDropTarget*, const GValue* value, double, double, gpointer data) -> gboolean {
                return on_file_drop(*static_cast<MainWindow*>(data), value);
            }),
            this);
    } else {
        for (gulong& id : drop_handler_ids_) {
            // GLib never gives out 0 as a handler id, so 0 marks an empty slot; resetting it makes
            // a repeated disconnect do nothing.
            if (id != 0) g_signal_handler_disconnect(drop_target, id);
            id = 0;
        }
    }
}

void MainWindow::destroy_window() {
    // The destroy handler clears window_, so a second call does nothing.
    if (window_) gtk_window_destroy(window_);
}

void MainWindow::show_message(const std::string& heading, const std::string& body) {
    AdwDialog* alert = new_ok_alert(heading.empty() ? nullptr : heading.c_str(), body.c_str());
    adw_dialog_present(alert, window_ ? GTK_WIDGET(window_) : nullptr);
}

}  // namespace plumo
