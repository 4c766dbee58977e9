#include "app/exit_program.h"

#include "app/background_mode.h"
#include "app/my_app.h"
#include "app/process_records.h"
#include "app/tray_link.h"
#ifdef G_OS_WIN32
#include "platform/windows/pending_installer.h"
#endif
#include "download/engine_session.h"
#include "download/task.h"
#include "download/thread.h"
#include "gobject_ptr.h"
#include "log.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/window_operations.h"

#include <thread>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr unsigned kFirstEngineCheckMs = 3000;
constexpr unsigned kEngineCheckIntervalMs = 250;
constexpr int kLastEngineCheck = 20;
// How long an engine that outlived its wait has to end once the system was asked to end it.
constexpr std::chrono::milliseconds kEngineTerminateGrace{500};
// How long the exit's pauses may take in all.
constexpr std::chrono::seconds kExitPausesLimit{30};
// How long the emergency stop waits for an engine that was asked to end.
constexpr std::chrono::milliseconds kEmergencyEngineWait{5000};
// How long the emergency stop may ask the engine what it holds.
constexpr HttpTimeouts kEngineQuestionTimeouts{std::chrono::milliseconds(300),
                                               std::chrono::milliseconds(500)};

AdwDialog* present_exiting_dialog(MainWindow& self) {
    AdwDialog* dialog = new_spinner_alert(gettext("Exiting Plumo..."));
    adw_dialog_set_can_close(dialog, FALSE);
    adw_dialog_present(dialog, self.window() ? GTK_WIDGET(self.window()) : nullptr);
    return dialog;
}

void end_video_workers(MainWindow& self) {
    for (const auto& task : self.downloads_snapshot()) {
        if (task->mode != "video") continue;
        if (auto video = std::dynamic_pointer_cast<DownloadThread>(task)) video->end_video_worker();
    }
}

void finish_exit(MainWindow& self) {
    self.save_window_size();
    self.destroy_window();
    g_application_quit(G_APPLICATION(self.application()));
#ifdef G_OS_WIN32
    // The updater's installer, downloaded and verified, runs now that the window is gone.
    if (const std::optional<std::string> installer = self.update_executable()) start_pending_installer(*installer);
#endif
}

void aria2c_exiting_check(MainWindow& self, int counter, GObjectPtr<AdwDialog> dialog) {
    log_line(std::to_string(counter));
    StartedEngine* engine = self.engine().aria2c_subprocess.get();
    bool running = engine && engine->process && engine->process->running();
    if (counter <= kLastEngineCheck && running) {
        self.ref().post_after(kEngineCheckIntervalMs, [counter, dialog](MainWindow& self) {
            aria2c_exiting_check(self, counter + 1, dialog);
        });
        return;
    }
    if (running) {
        engine->process->terminate();
        // An engine that ignored the shutdown request may ignore this too (or be stopped).
        if (!engine->process->wait_for(kEngineTerminateGrace)) engine->process->kill();
        engine->process->wait();
    }
    // With the engine gone the pauses still under way fail at once; every state file is
    // written when the thread has ended.
    if (self.exit_pause_thread().joinable()) self.exit_pause_thread().join();
    if (dialog) adw_dialog_force_close(dialog.get());
    finish_exit(self);
}

// Whether the engine has a download whose progress its shutdown would save; when it cannot
// tell quickly, it assumes so.
bool engine_holds_unfinished_downloads(MainWindow* window) {
    if (!window || !window->engine().api) return true;
    try {
        auto quick = window->engine().api->with_timeouts(kEngineQuestionTimeouts);
        for (const auto& download : quick->get_all_downloads()) {
            const std::string status = download->status();
            if (status == "active" || status == "waiting" || status == "paused") return true;
        }
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

void exit_or_tray(MainWindow& self) {
    if (self.terminating()) return;
    if (self.appconf().text("use_tray") == "true") {
        enter_background_mode(self, BackgroundEntry::window_closed);
    } else {
        exitProgram(self, false);
    }
}

void exitProgram(MainWindow& self, bool background) {
    if (background) {
        enter_background_mode(self, BackgroundEntry::asked);
        return;
    }

    if (self.terminating()) return;  // the exit is under way already
    self.terminating() = true;
    self.all_paused() = false;
    if (self.engine().remote_successful) {
        finish_exit(self);
        return;
    }
    // Every task pauses, which writes its state file with the user's own `paused` value and
    // ends its loop, and then the engine is asked to shut down. These are engine requests,
    // one per task: they run beside the main loop, so an engine that stalls never freezes the
    // exiting dialog, and the exit wait below ends such an engine all the same.
    auto api = self.engine().api;
    self.exit_pause_thread() = std::jthread([&self, api] {
        pause_all(self);
        // The pauses go to the engine together, through the session, and their records are
        // queued as the answers come; an engine that stalls is ended by the exit's own wait,
        // after which they fail at once.
        if (self.engine_session() && !self.engine_session()->wait_until_served(kExitPausesLimit)) {
            log_line("The engine did not answer every pause before the exit went on.");
        }
        try {
            if (api) api->shutdown();
        } catch (const std::exception& failure) {
            log_line(std::string("The engine did not take the shutdown request: ") + failure.what());
        }
        // A paused video holds its extractor at the pause gate: open it and end the extractor,
        // so no worker runs on into the end of the process.
        end_video_workers(self);
        // The records the pauses queued are on disk once this thread has ended.
        self.record_writer()->flush();
    });
    if (self.window() && !gtk_widget_get_visible(GTK_WIDGET(self.window()))) {
        gtk_window_present(self.window());
    }
    if (self.tray().tray_process) end_tray_process(self);
    auto dialog = GObjectPtr<AdwDialog>::retain(present_exiting_dialog(self));
    self.ref().post_after(kFirstEngineCheckMs,
                          [dialog](MainWindow& self) { aria2c_exiting_check(self, 0, dialog); });
}

void quit_action_received(MainWindow& self) {
    if (!self.terminating()) exitProgram(self, false);
}

void stop_subprocesses_and_exit() {
    log_line("*** Plumo has stopped ***");

    ProcessRecords& records = process_records();
    MainWindow* window = records.app ? records.app->win() : nullptr;
    if (window) {
        // The workers and every task's loops end; the state files stay as last written.
        window->terminating() = true;
        for (const auto& task : window->downloads_snapshot()) task->cancelled = true;
        end_video_workers(*window);
        // Whatever ends the process next (the system's shut-down included), the records
        // queued so far are on disk.
        if (window->record_writer()) window->record_writer()->flush();
    }
    if (records.tray_process && records.tray_process->running()) {
        records.tray_process->kill();
        records.tray_process->wait();
        if (window) window->tray().tray_connection_thread_stop = true;
    }
    StartedEngine* engine = records.aria2c_subprocess.get();
    if (engine && engine->process && engine->process->running()) {
        if (engine_holds_unfinished_downloads(window)) {
            // SIGTERM starts the engine's own orderly shutdown, which writes its control files
            // as the shutdown request does, in about a second; after the request it lingers
            // for seconds more, keeping its port from the next start.
            engine->process->terminate();
            if (!engine->process->wait_for(kEmergencyEngineWait)) engine->process->kill();
        } else {
            engine->process->kill();  // nothing to save: no need to wait for its shutdown
        }
        engine->process->wait();
    }
    if (engine) engine->forget_secret_file();
    if (window) window->destroy_window();
    if (records.app && g_main_context_is_owner(g_main_context_default())) {
        g_application_quit(records.app->gapplication());
    }
}

}  // namespace plumo
