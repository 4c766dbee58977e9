// The application object: creates the main window at its first activation and takes the
// download requests that arrive from outside the window (command line, desktop "open").
#pragma once

#include "app/startup_data.h"
#include "gobject_ptr.h"

#include <adwaita.h>
#include <memory>
#include <string>
#include <vector>

namespace plumo {

class MainWindow;

class MyApp {
public:
    // extra_flags: tests add G_APPLICATION_NON_UNIQUE to run several instances in one process.
    MyApp(StartupData data, GApplicationFlags extra_flags = G_APPLICATION_DEFAULT_FLAGS);
    ~MyApp();
    MyApp(const MyApp&) = delete;
    MyApp& operator=(const MyApp&) = delete;

    AdwApplication* application() const { return application_.get(); }
    GApplication* gapplication() const { return G_APPLICATION(application_.get()); }
    MainWindow* win() const { return win_.get(); }
    StartupData& startup() { return startup_; }
    bool initiated() const { return initiated_; }

    // What a running instance answers a later launch while it is ending (or could not build
    // its window): that launch waits for it to end and starts anew.
    static constexpr int kInstanceEnding = 75;

    // Runs the application without command-line arguments, so its first request is always
    // an activation; returns when it has ended.
    int run();
    // In a later launch, registered while another instance holds the application's name:
    // hands `items` to that instance as a command line and returns its answer (0 once it took
    // them, kInstanceEnding, or 1 when it could not be reached).
    int hand_over(const std::vector<std::string>& items);

    int on_activate();
    // The command line of this launch (an activation) or of a later one (its items).
    int on_command_line(GApplicationCommandLine* command_line);
    void do_open(const std::vector<std::string>& uris);
    // The items of a later launch: added, and the window presented; kept for the window when
    // it is not built yet. Returns kInstanceEnding when this instance is ending.
    int receive_items(const std::vector<std::string>& items);
    void add_downloads(const std::vector<std::string>& items);
    void quit_action();

    // Sends a desktop notification (no id when `id` is empty, no body when `body` is).
    void send_notification(const std::string& id, const std::string& title, const std::string& body);

private:
    GObjectPtr<AdwApplication> application_;
    StartupData startup_;
    std::unique_ptr<MainWindow> win_;
    bool initiated_ = false;
};

}  // namespace plumo
