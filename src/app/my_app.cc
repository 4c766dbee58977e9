/*
 * Owns the GApplication and turns requests from outside into downloads in one main window. The
 * first activation builds that window from startup_, which therefore has to be filled before
 * run(). Command lines, opened files and the items of later launches all end in add_downloads,
 * which sorts each item by its form. Items that a later launch sends before the window exists wait
 * in startup_.arguments until on_activate adds them.
 */
#include "app/my_app.h"

#include "app/exit_program.h"
#include "app/process_records.h"
#include "download/engine_session.h"
#include "log.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/dialog_parent_lock.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/renderer_choice.h"
#include "window/torrent_choice.h"

#include "build-config.h"

#include <cstdlib>

namespace plumo {

using stringstorage::gettext;

namespace {

// With position 0, rfind tries only the start of the text instead of searching all of it. Case
// counts: "MAGNET:" does not match "magnet:".
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix. For "a.torrent" and ".torrent" it gives 9 - 8 = 1, and the comparison starts
    // there.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A web address is added as a regular download, as if typed into the sidebar; the scheme is
// compared as the address check takes it, in any case.
bool is_web_address(const std::string& item) {
    auto scheme_is = [&](std::string_view scheme) {
        return item.size() > scheme.size() &&
               g_ascii_strncasecmp(item.c_str(), scheme.data(), scheme.size()) == 0;
    };
    return scheme_is("http://") || scheme_is("https://") || scheme_is("ftp://");
}

// A torrent handed over as a file URI is read from its local path.
std::string local_path_of(const std::string& item) {
    if (!starts_with(item, "file://")) return item;
    // The conversion gives null for a URI that names no local file; the item then goes on
    // unchanged.
    GCharPtr path(g_filename_from_uri(item.c_str(), nullptr, nullptr));
    return path ? std::string(path.get()) : item;
}

// A later launch's items as the running instance sees them: a relative torrent file is taken
// from that launch's own working folder.
std::vector<std::string> command_line_items(GApplicationCommandLine* command_line) {
    std::vector<std::string> items;
    gint count = 0;
    GStrv arguments = g_application_command_line_get_arguments(command_line, &count);
    // Index 0 is the program name, which hand_over puts there as "plumo".
    for (gint i = 1; i < count; ++i) {
        const std::string argument = arguments[i];
        if (starts_with(argument, "magnet:") || is_web_address(argument)) {
            items.push_back(argument);
            continue;
        }
        // Resolves against the folder of the launch that sent it: "a.torrent" sent from /home/u
        // becomes "/home/u/a.torrent". A file without a local path keeps the argument as it was
        // given.
        GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(
            g_application_command_line_create_file_for_arg(command_line, argument.c_str()));
        GCharPtr path(g_file_get_path(file.get()));
        items.push_back(path ? std::string(path.get()) : argument);
    }
    g_strfreev(arguments);
    return items;
}

// Ends a later launch whose running instance never answers.
constexpr guint kHandOverLimitSeconds = 30;

void show_torrenting_disabled(MainWindow* win) {
    AdwDialog* alert = new_ok_alert(nullptr, gettext("Torrenting is disabled."));
    adw_dialog_present(alert, win && win->window() ? GTK_WIDGET(win->window()) : nullptr);
}

}  // namespace

MyApp::MyApp(StartupData data, GApplicationFlags extra_flags)
    : application_(GObjectPtr<AdwApplication>::adopt(adw_application_new(
          PLUMO_APP_ID, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                       G_APPLICATION_HANDLES_COMMAND_LINE |
                                                       extra_flags)))),
      startup_(std::move(data)) {
    // The application's start-up opens the display; the toolkit's own handler runs first.
    hold_back_rasterizer_threads();
    g_signal_connect(application_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer) {
                         restore_rasterizer_threads();
                     }),
                     nullptr);
    g_signal_connect(application_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         static_cast<MyApp*>(self)->on_activate();
                     }),
                     this);
    // With G_APPLICATION_HANDLES_COMMAND_LINE a launch arrives here and not at "activate", so
    // on_command_line calls on_activate itself.
    g_signal_connect(application_.get(), "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                         return static_cast<MyApp*>(self)->on_command_line(line);
                     }),
                     this);
    g_signal_connect(application_.get(), "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, gint count, const char*, gpointer self) {
                         std::vector<std::string> uris;
                         for (gint i = 0; i < count; ++i) {
                             GCharPtr uri(g_file_get_uri(files[i]));
                             uris.emplace_back(uri.get());
                         }
                         static_cast<MyApp*>(self)->do_open(uris);
                     }),
                     this);

    // In the application's action map this is "app.quit", the name that the Quit button of the
    // background notification uses.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         static_cast<MyApp*>(self)->quit_action();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
    g_object_unref(quit);  // the action map holds it now

    process_records().app = this;
}

MyApp::~MyApp() {
    // Another MyApp may have put itself on record since, and its entry must stay. Clearing the
    // record before the window goes keeps stop_subprocesses_and_exit from reaching a window that
    // is being destroyed.
    if (process_records().app == this) process_records().app = nullptr;
    win_.reset();
}

int MyApp::run() {
    // No items are passed here; those of this launch wait in startup_.arguments.
    char* no_arguments[] = {nullptr};
    return g_application_run(gapplication(), 0, no_arguments);
}

int MyApp::hand_over(const std::vector<std::string>& items) {
    std::vector<std::string> storage{"plumo"};
    storage.insert(storage.end(), items.begin(), items.end());
    std::vector<char*> argv;
    // The pointers lead into storage, which must not grow from here on, or they would dangle. Two
    // items give three arguments and a closing null.
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The exchange waits for the running instance's answer without a limit of its own.
    guint limit = g_timeout_add_seconds(kHandOverLimitSeconds, +[](gpointer) -> gboolean {
        log_line("Couldn't contact existing instance.");
        // Ends the process without destructors or atexit handlers.
        std::_Exit(1);
    }, nullptr);
    const int status = g_application_run(gapplication(), static_cast<int>(storage.size()), argv.data());
    // The timeout still exists here, because its callback never returns; left in place it could
    // end the process later.
    g_source_remove(limit);
    return status;
}

int MyApp::on_activate() {
    if (!win_) win_ = std::make_unique<MainWindow>(application(), *this, startup_);
    if (!win_->constructed()) return -1;
    // The first activation shows the window only when default_mode is "visible". From the second
    // on, initiated_ is true and the window is presented whatever the mode, so starting Plumo
    // again brings it back.
    if (!win_->terminating() &&
        (win_->appconf().text("default_mode") == "visible" || initiated_) && win_->window()) {
        gtk_window_present(win_->window());
    }
    initiated_ = true;
    // This launch's own items, and those of later launches that came before the window, are
    // added once.
    if (!startup_.arguments.empty()) {
        // The list is emptied before the items are added, so a further activation can't add them
        // twice. add_downloads presents the window at its end, so a start with items shows it in
        // any default_mode.
        std::vector<std::string> items = std::move(startup_.arguments);
        startup_.arguments.clear();
        add_downloads(items);
    }
#ifdef G_OS_WIN32
    install_dialog_parent_lock();
#endif
    return 0;
}

int MyApp::on_command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        on_activate();
        return 0;
    }
    // The result becomes the exit status of the later launch, which hand_over returns there.
    return receive_items(command_line_items(command_line));
}

int MyApp::receive_items(const std::vector<std::string>& items) {
    for (const std::string& item : items) log_line(without_credentials(item));
    // Answering 0 makes this instance responsible for the items: the later launch ends, and
    // on_activate adds them.
    if (!win_) {  // the window is still being built
        startup_.arguments.insert(startup_.arguments.end(), items.begin(), items.end());
        return 0;
    }
    // The items are not taken, so the later launch keeps them; register_or_hand_over waits for
    // this instance to end and tries again.
    if (!win_->constructed() || win_->terminating()) return kInstanceEnding;
    // A launch without items only asks for the window.
    if (items.empty()) {
        on_activate();
    } else {
        add_downloads(items);
    }
    return 0;
}

void MyApp::do_open(const std::vector<std::string>& uris) {
    // Addresses can carry a user name and password, so they are logged through
    // without_credentials.
    for (const std::string& uri : uris) log_line(without_credentials(uri));
    // The desktop may open files before the first activation has built the window.
    if (!win_) on_activate();
    add_downloads(uris);
}

void MyApp::add_downloads(const std::vector<std::string>& items) {
    MainWindow* win = win_.get();
    if (!win || !win->constructed()) return;
    // One alert serves the whole call: three magnet links with torrents disabled show it once, and
    // the remaining items are still handled.
    bool error_shown = false;
    auto torrenting_disabled = [&] {
        if (!error_shown) show_torrenting_disabled(win);
        error_shown = true;
    };
    // The first form that fits decides. An item that fits none, such as "/home/u/notes.txt", is
    // passed over without a message.
    for (const std::string& item : items) {
        if (starts_with(item, "magnet:")) {
            if (win->appconf().text("torrent_enabled") == "0") {
                torrenting_disabled();
                continue;
            }
            log_line("Magnet link received.");
            on_download_clicked(*win, item);
        } else if (is_web_address(item)) {
            // Before the torrent files: a web address ending in ".torrent" is fetched, and the
            // engine watcher takes up the torrent it brings.
            log_line("Web address received.");
            on_download_clicked(*win, item);
        } else if (ends_with(item, ".torrent")) {
            if (win->appconf().text("torrent_enabled") == "0") {
                torrenting_disabled();
                continue;
            }
            Json options = Json::object();
            // Without the custom folder the options stay an empty object and name no directory.
            if (win->appconf().text("torrent_download_directory_custom_enabled") == "1") {
                options["dir"] = win->appconf().text("torrent_download_directory");
            }
            // The callback captures nothing and uses the window it is given, so it doesn't depend
            // on this call's locals. An empty refusal means there is nothing to report.
            add_torrent_file_with_choice(*win, local_path_of(item), options, [](MainWindow& win, const std::string& refusal) {
                if (!refusal.empty()) {
                    win.show_message("", std::string(gettext("Couldn't add the torrent file")) + "\n\n" + refusal);
                }
            });
        }
    }
    // Runs even when no item was taken, but never during the exit.
    if (win->window() && !win->terminating()) gtk_window_present(win->window());
}

void MyApp::quit_action() {
    // Before the window is built the action does nothing; once an exit is under way,
    // quit_action_received ignores it.
    if (win_ && win_->constructed()) quit_action_received(*win_);
}

void MyApp::send_notification(const std::string& id, const std::string& title,
                              const std::string& body) {
    GObjectPtr<GNotification> notification =
        GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
    if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());
    // With a null id the notification replaces no earlier one; with an id, a later one under the
    // same id takes its place.
    g_application_send_notification(gapplication(), id.empty() ? nullptr : id.c_str(),
                                    notification.get());
}

}  // namespace plumo
