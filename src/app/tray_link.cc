#include "app/tray_link.h"

#include "app/background_mode.h"
#include "app/exit_program.h"
#include "app/process_records.h"
#include "child_process.h"
#include "gobject_ptr.h"
#include "log.h"
#include "platform/tray_program.h"
#include "stringstorage.h"
#include "thread_name.h"
#include "tray_channel.h"
#include "window/main_window.h"

#include "build-config.h"

namespace plumo {

using stringstorage::gettext;

namespace fs = std::filesystem;

namespace {

// A tray program that ended by itself (it found no session bus, or crashed) is forgotten, so
// the next switch to background mode starts a new one.
void forget_ended_tray(MainWindow& self, const std::shared_ptr<ChildProcess>& tray) {
    if (!tray || self.tray().tray_process != tray || tray->running()) return;
    log_line("The tray icon process has ended.");
    self.tray().tray_link.reset();
    self.tray().tray_process.reset();
    if (process_records().tray_process == tray) process_records().tray_process.reset();
    offer_way_back(self);
}

}  // namespace

void show_from_tray(MainWindow& self) {
    if (self.terminating() || !self.window()) return;
    gtk_window_unminimize(self.window());
    gtk_widget_set_visible(GTK_WIDGET(self.window()), TRUE);
    gtk_window_present(self.window());
    if (self.appconf().text("tray_always_visible") != "true") end_tray_process(self);
}

void start_tray_process(MainWindow& self) {
    if (self.tray().tray_process || self.terminating()) return;
    // A link whose program was forgotten cannot be running, but is never left behind.
    self.tray().tray_link.reset();

    const std::string key = make_tray_key();
    std::string error;
    auto server = TrayChannelServer::open(key, &error);
    if (!server) {
        log_line("The tray icon can't be shown: " + error);
        return;
    }
    ChildOptions options;
    options.die_with_parent = true;
    // The key goes in the environment, which only this user can read, never on the command
    // line; the tray program removes it at once.
    options.extra_environment[kTrayKeyEnvironment] = key;
    std::shared_ptr<ChildProcess> tray = ChildProcess::start(
        {tray_program_path().string(), gettext("Show"), gettext("Quit")}, options, &error);
    if (!tray) {
        log_line("The tray icon can't be shown: " + error);
        return;
    }
    self.tray().tray_connection_thread_stop = false;
    self.tray().tray_process = tray;
    process_records().tray_process = tray;
    self.tray().tray_link = std::make_unique<TrayLink>(self, std::move(server), tray);
}

void end_tray_process(MainWindow& self) {
    self.tray().tray_connection_thread_stop = true;
    if (self.tray().tray_link) self.tray().tray_link->stop();
    if (self.tray().tray_process) {
        self.tray().tray_process->kill();
        self.tray().tray_process->wait();
    }
    self.tray().tray_link.reset();
    if (process_records().tray_process == self.tray().tray_process) process_records().tray_process.reset();
    self.tray().tray_process.reset();
}

TrayLink::TrayLink(MainWindow& win, std::unique_ptr<TrayChannelServer> server, std::shared_ptr<ChildProcess> tray)
    : win_(win), server_(std::move(server)), tray_(std::move(tray)) {
    thread_ = std::thread([this] { tray_process_connection(); });
}

TrayLink::~TrayLink() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void TrayLink::stop() { server_->stop(); }

void TrayLink::tray_process_connection() {
    name_this_thread("plumo-tray");
    const WindowRef window = win_.ref();
    std::shared_ptr<ChildProcess> tray = tray_;
    auto on_main_loop = [&window](auto work) { window.post(std::move(work)); };
    // Whatever ends the link, a tray program that has ended by itself is forgotten.
    auto forget_if_ended = [&] {
        if (!win_.tray().tray_connection_thread_stop) {
            on_main_loop([tray](MainWindow& self) { forget_ended_tray(self, tray); });
        }
    };

    log_line("Waiting for tray process connection...");
    const bool accepted = server_->accept_peer(
        [&] { return !win_.tray().tray_connection_thread_stop && tray->running(); });
    if (!accepted) {
        forget_if_ended();
        return;
    }
    linked_ = true;
    log_line("Connected to the tray icon process.");

    while (!win_.tray().tray_connection_thread_stop) {
        std::optional<std::string> message = server_->receive();
        if (!message) break;
        log_line("Tray icon pressed function:  " + *message);
        if (*message == "show") {
            on_main_loop([](MainWindow& self) { show_from_tray(self); });
        } else if (*message == "quit") {
            on_main_loop([](MainWindow& self) {
                if (!self.terminating()) exitProgram(self, false);
            });
            return;
        }
    }
    // The program may still be on its way out when its connection closes.
    if (!win_.tray().tray_connection_thread_stop) tray->wait_for(std::chrono::seconds(2));
    forget_if_ended();
}

}  // namespace plumo
