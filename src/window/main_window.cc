#include "window/main_window.h"
#ifdef G_OS_WIN32
#include "window/windows_steps.h"
#endif

#include "app/exit_program.h"
#include "app/my_app.h"
#include "app/plumomain.h"
#include "app/restore_downloads.h"
#include "placeholder_text.h"
#include "window/history_rows.h"
#include "app/tray_link.h"
#include "download/engine_readiness.h"
#include "download/engine_session.h"
#include "download/engine_supervisor.h"
#include "download/listen.h"
#include "download/scheduler.h"
#include "download/simultaneous_limit.h"
#include "log.h"
#include "own_folder.h"
#include "start_options.h"
#include "stringstorage.h"
#include "window/add_queue.h"
#include "window/content.h"
#include "window/drop_handlers.h"
#include "window/global_options_at_start.h"
#include "window/initiate.h"
#include "window/ok_alert.h"
#include "window/renderer_choice.h"
#include "window/scheduler.h"
#include "window/sidebar.h"
#include "window/toolkit_main_loop.h"
#include "window/window_operations.h"
#include "writable_folder.h"

#include "build-config.h"

#include <algorithm>

namespace plumo {

using stringstorage::gettext;

namespace {

// How long a start waits for the local engine to answer its first request.
constexpr std::chrono::seconds kEngineStartLimit{15};

// A text with its "{folder}" and "{replacement}" put in.
std::string with_values(std::string text, const std::string& folder, const std::string& replacement) {
    for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"{folder}", folder},
                                     {"{replacement}", replacement}}) {
        text = with_placeholder(std::move(text), key, value);
    }
    return text;
}

}  // namespace

MainWindow::MainWindow(AdwApplication* application, MyApp& app, StartupData& startup)
    : app_(app),
      application_(application),
      appconf_(startup.appconf, startup.secret_states),
      downloads_(std::make_shared<ToolkitMainLoop>()),
      download_context_{appconf_, appdir_, ffmpegexec_, engine_, downloads_, record_writer_, record_names_, engine_session_,
                        engine_supervisor_, engine_watcher_, completion_, terminating_,
                        scheduler_currently_downloading_, all_paused_, restore_under_way_, session_tick_applied_,
                        download_events_, alive_token(), main_thread_id_} {
    record_writer_ = std::make_unique<RecordWriter>([window = ref()](const std::filesystem::path&, const Status& failure) {
        // The download goes on without it; an older file, if any, stays as it was.
        log_line("Couldn't save the state of a download: " + failure.message());
        window.post([message = failure.message()](MainWindow& win) { win.report_record_failure(message); });
    });
    engine_session_ = std::make_unique<EngineSession>(download_context_);
    add_queue_ = std::make_unique<AddQueue>(*this);
    prefer_cairo_without_gpu(gdk_display_get_default());
#ifdef G_OS_WIN32
    window_ = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application_)));
#else
    window_ = GTK_WINDOW(adw_application_window_new(GTK_APPLICATION(application_)));
#endif
    // The window is destroyed through destroy_window() or by the toolkit at the end; either
    // way this object forgets it.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<MainWindow*>(data);
                         self->window_ = nullptr;
                         self->root_window_overlay_ = nullptr;
                         self->overlay_split_view_ = nullptr;
                     }),
                     this);
    // Hidden (background mode), the rows are not read: the engine session ticks less often.
    g_signal_connect(window_, "notify::visible", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
                         auto* self = static_cast<MainWindow*>(data);
                         if (self->engine_session_) {
                             self->engine_session_->set_window_shown(gtk_widget_get_visible(GTK_WIDGET(window)));
                         }
                     }),
                     this);
    construct(startup);
}

MainWindow::~MainWindow() {
    add_queue_.reset();
    // A task's thread may still be starting its download: it ends before the engine session
    // and the other parts it asks go with the fields below.
    for (const auto& task : downloads_snapshot()) task->end_thread();
    if (style_provider_ && gdk_display_get_default()) {
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                      GTK_STYLE_PROVIDER(style_provider_.get()));
    }
    if (tray_.tray_process) end_tray_process(*this);
    destroy_window();
}

void MainWindow::construct(StartupData& startup) {
    scheduler_currently_downloading_ = false;
    appdir_ = startup.appdir;
    secrets_ = startup.secrets;
    use_late_secrets(startup);
    engine_.aria2c_subprocess = startup.engine;
    engine_.aria2cexec = startup.aria2c_path;
    engine_.remote_successful = false;
    update_executable_.reset();
    ffmpegexec_ = startup.ffmpeg_path;
    tray_.tray_connection_thread_stop = false;
    engine_.secret = startup.engine_secret;
    first_run_ = startup.first_run;
    is_snap_ = startup.is_snap;

    if (initiate(*this, application_, PLUMO_VERSION, first_run_, is_snap_) == -1) return;

    if (!engine_.remote_successful && !engine_ready_or_alert(startup)) return;

    window_create_sidebar(*this, application_, PLUMO_VERSION);
    window_create_content(*this);
    if (appconf_.get("schedule_enabled") == Json(1)) {
        show_sidebar_status_label(*this, sidebar_.sidebar_scheduler_label.get());
    }

    const std::vector<std::string> folder_problems = download_folder_problems(correct_download_directories());
    // Before the engine watcher and the limit worker, either of which may save a state.
    prepare_state_files(*this);

    // The engine's global options, in their fixed order. What the engine does not take is
    // shown once the window is up.
    GlobalOptionsAtStart global_options(*this);
    const StartOptions start_options = global_options_at_start(appconf_.snapshot(), engine_.remote_successful);
    global_options.send(start_options.before_limit_worker);
    downloads_.watch([changed = rows_changed_](const ListChange&) { changed->notify(); });
    simultaneous_limit_thread_ = std::jthread(
        [this](std::stop_token stop) { deal_with_simultaneous_download_limit(download_context_, stop, *rows_changed_); });
    global_options.send(start_options.after_limit_worker);

    // Its first pass asks the engine on a worker thread, before the restore.
    listen_to_aria2(download_context_);

    // Before the restore, so that the restored tasks see the schedule's answer. With no
    // task yet, a forbidding first answer only changes the add buttons' icons.
    start_schedule_loop(download_context_);
#ifdef G_OS_WIN32
    // Client-side decorations off, the icons folder, the quiet update check.
    apply_windows_construction_steps(*this);
#endif

    // The downloads that ended in earlier runs, below the restored ones; they start nothing.
    show_download_history(*this);
    // Read on a worker; the rows come once the window is up.
    restore_downloads(*this);
    check_all_status(*this);
    engine_supervisor_ = std::make_unique<EngineSupervisor>(download_context_, runtime_directory());

    ref().connect(window_, "close-request", [](MainWindow& win, GtkWindow*) -> gboolean {
        exit_or_tray(win);
        return TRUE;
    });
    auto on_resize = [](MainWindow& win, GObject*, GParamSpec*) { win.on_window_resize(); };
    ref().connect(window_, "notify::default-width", on_resize);
    ref().connect(window_, "notify::maximized", on_resize);
    ref().post_after(100, [](MainWindow& win) { win.on_window_resize(); });

    tray_.tray_notification = false;
    constructed_ = true;
    // A start in background mode never shows the window, not even for a moment.
    const bool start_in_background = appconf_.text("default_mode") == "background";
    if (!start_in_background) gtk_window_present(window_);
    tray_.suppress_startup_notification = false;

    global_options.report();
    if (!folder_problems.empty()) {
        std::string body;
        for (const std::string& line : folder_problems) body += (body.empty() ? "" : "\n\n") + line;
        show_message(gettext("A download folder can't be used"), body);
    }
    if (!startup.config_save_error.empty()) {
        save_failure_shown_ = true;
        show_message(gettext("Couldn't save the settings"), startup.config_save_error);
    }

    if (start_in_background) {
        tray_.suppress_startup_notification = true;
        exitProgram(*this, true);
    }
    if (appconf_.text("tray_always_visible") == "true") start_tray_process(*this);
}

std::vector<std::string> MainWindow::correct_download_directories() {
    bool changed = false;
    std::vector<std::string> replaced;
    std::set<std::string> named;
    for (const char* key : {"download_directory", "torrent_download_directory"}) {
        const std::string configured = appconf_.text(key);
        // A download there could be read back as Plumo's settings or one of its states.
        const bool own = is_within_own_folder(configured, appdir_);
        if (!own && g_file_test(configured.c_str(), G_FILE_TEST_IS_DIR)) continue;
        std::string replacement = default_download_directory();
        if (is_within_own_folder(replacement, appdir_)) replacement = g_get_home_dir();
        log_line(std::string(key) + " " + configured + (own ? " is Plumo's own folder" : " does not exist") +
                 "; using " + replacement);
        appconf_.set(key, replacement);
        changed = true;
        // An empty setting is a first start's, not a folder that went away.
        if (!configured.empty() && named.insert(configured).second) {
            replaced.push_back(with_values(
                own ? gettext("“{folder}” holds Plumo's own files; downloads go to “{replacement}” now.")
                    : gettext("“{folder}” doesn't exist any more; downloads go to “{replacement}” now."),
                configured, replacement));
        }
    }
    if (changed) save_appconf();
    return replaced;
}

std::vector<std::string> MainWindow::download_folder_problems(std::vector<std::string> problems) {
    // A remote engine saves on its own machine.
    if (engine_.remote_successful) return problems;
    std::vector<std::string> folders = {appconf_.text("download_directory")};
    if (appconf_.text("torrent_enabled") == "1" &&
        appconf_.text("torrent_download_directory") != folders.front()) {
        folders.push_back(appconf_.text("torrent_download_directory"));
    }
    bool unwritable = false;
    for (const std::string& folder : folders) {
        Status writable = check_writable_folder(folder);
        if (writable.ok()) continue;
        log_line("Downloads can't be saved in " + folder + ": " + writable.message());
        problems.push_back(unwritable_folder_text(folder, writable.message(), gettext));
        unwritable = true;
    }
    if (unwritable) problems.push_back(gettext("Choose another folder in the preferences."));
    return problems;
}

void MainWindow::use_late_secrets(StartupData& startup) {
    for (auto& [key, pending] : startup.late_secrets) {
        pending->when_done([window = ref(), key](const SecretRead& answer) {
            // On the secret store's worker.
            window.post([key, answer](MainWindow& win) {
                if (win.appconf_.take_late_secret(key, answer)) {
                    log_line("The secret store answered: " + key + " is in use now");
                }
            });
        });
    }
    startup.late_secrets.clear();
}

bool MainWindow::engine_ready_or_alert(StartupData& startup) {
    EngineReadiness readiness =
        startup.engine_port_taken ? EngineReadiness::port_taken
        : engine_.api ? wait_for_local_engine(*engine_.api, startup.engine.get(), kEngineStartLimit)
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

void MainWindow::on_window_resize() {
    ref().post([](MainWindow& win) { apply_window_resize(win); });
    ref().post_after(50, [](MainWindow& win) { apply_window_resize(win); });
}

void MainWindow::save_appconf() {
    const ConfigSaveResult saved = appconf_.save(appdir_, *secrets_);
    if (!saved.file.ok()) {
        log_line("Couldn't save the settings: " + saved.file.message());
        // Shown once per run: a folder that cannot be written fails at every change.
        if (!save_failure_shown_) {
            save_failure_shown_ = true;
            show_message(gettext("Couldn't save the settings"), saved.file.message());
        }
    }
    // Told once per run as well: a keyring that is locked or missing fails at every save.
    if (!saved.secrets_not_stored.empty() && !secret_failure_shown_) {
        secret_failure_shown_ = true;
        std::string keys;
        for (const std::string& key : saved.secrets_not_stored) keys += (keys.empty() ? "" : ", ") + key;
        log_line("Kept " + keys + " where they were: " + saved.secret_trouble);
        if (!terminating_) {
            show_message(gettext("Couldn't store the passwords in the keyring"),
                         gettext("The keyring did not take the HTTP password or the remote RPC secret. "
                                 "Plumo keeps using them in this session and leaves what the keyring "
                                 "and plumo.conf hold as it was."));
        }
    }
}

void MainWindow::save_window_size() {
    if (window_) {
        int width = 0, height = 0;
        gtk_window_get_default_size(window_, &width, &height);
        appconf_.set("window_size", Json::array({width, height}));
    }
    save_appconf();
}

void MainWindow::set_drop_target(bool connect) {
    std::array<gulong, 3>& ids = drop_.handler_ids;
    if (connect) {
        if (drop_.handlers_connected()) return;
        ids[0] = ref().connect(drop_.drop_target, "enter",
                               [](MainWindow& win, GtkDropTarget*, double, double) -> GdkDragAction {
                                   on_drag_enter(win);
                                   return GDK_ACTION_COPY;
                               });
        ids[1] = ref().connect(drop_.drop_target, "leave",
                               [](MainWindow& win, GtkDropTarget*) { on_drag_leave(win, 250); });
        ids[2] = ref().connect(drop_.drop_target, "drop",
                               [](MainWindow& win, GtkDropTarget*, const GValue* value, double, double) -> gboolean {
                                   return on_file_drop(win, value);
                               });
    } else {
        for (gulong& id : ids) {
            if (id != 0) g_signal_handler_disconnect(drop_.drop_target, id);
            id = 0;
        }
    }
}

void MainWindow::destroy_window() {
    if (window_) gtk_window_destroy(window_);
}

void MainWindow::report_record_failure(const std::string& reason) {
    if (record_failure_shown_.exchange(true)) return;
    ref().post([reason](MainWindow& win) {
        if (!win.window() || win.terminating_) return;
        win.show_message(gettext("Couldn't save a download's state"),
                         reason + "\n\n" +
                             gettext("The download goes on, but it won't come back after Plumo restarts."));
    });
}

BackgroundJobs& window_jobs(MainWindow& win) { return win.background_jobs(); }

void MainWindow::show_message(const std::string& heading, const std::string& body) {
    AdwDialog* alert = new_ok_alert(heading.empty() ? nullptr : heading.c_str(), body.c_str());
    adw_dialog_present(alert, window_ ? GTK_WIDGET(window_) : nullptr);
}

}  // namespace plumo
