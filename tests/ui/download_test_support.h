// Helpers for the window tests of download tasks and rows: the real window, the real engine,
// the project's HTTP test server.
#pragma once

#include "main_context_owner.h"
#include "app_harness.h"
#include "window/actionrow.h"
#include "download/thread.h"
#include "http_test_server.h"
#include "window/main_window.h"
#include "sandbox.h"
#include "shown_rows.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

// The main loop owns the default context for the whole program, as it does in the running
// program, so posted work always waits for the main thread.
inline std::filesystem::path downloads_dir() { return home_dir() / "Downloads"; }
// Plumo's own folder of state files.
inline std::filesystem::path records_dir() { return home_dir() / ".plumo" / "state"; }

inline std::vector<std::filesystem::path> state_files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 6 && name.ends_with(".plumo")) files.push_back(entry.path());
    }
    return files;
}

// Leaves `text` as the state file `name` in the state folder, as an earlier run would have.
inline std::filesystem::path leave_state_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(records_dir());
    std::filesystem::permissions(records_dir().parent_path(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(records_dir(), std::filesystem::perms::owner_all);
    const std::filesystem::path file = records_dir() / name;
    write_file(file, text);
    return file;
}

inline std::shared_ptr<DownloadThread> task_at(MainWindow& win, std::size_t index) {
    auto tasks = win.downloads_snapshot();
    if (index >= tasks.size()) return nullptr;
    return std::dynamic_pointer_cast<DownloadThread>(tasks[index]);
}

inline std::vector<GtkWidget*> list_children(GtkWidget* parent) {
    std::vector<GtkWidget*> list;
    for (GtkWidget* child = gtk_widget_get_first_child(parent); child;
         child = gtk_widget_get_next_sibling(child)) {
        list.push_back(child);
    }
    return list;
}

// The row widgets bound to `task` right now, or null.
inline DownloadRow* bound_row(MainWindow& win, const DownloadTask& task) {
    for (GtkWidget* item = gtk_widget_get_first_child(GTK_WIDGET(win.content().download_list)); item;
         item = gtk_widget_get_next_sibling(item)) {
        GtkWidget* card = gtk_widget_get_first_child(item);
        DownloadRow* row = card ? download_row_of(card) : nullptr;
        if (row && row->download_thread.lock().get() == &task) return row;
    }
    return nullptr;
}

// The row on screen that shows one task. The list binds rows only around what is on screen
// and may bind them anew as the list changes, and a row out of sight applies its changes
// only once it comes into view, so the row is looked up at every use; a task off screen is
// scrolled to first.
class RowProbe {
public:
    explicit RowProbe(const DownloadThread& task) : task_(&task) {}
    DownloadRow* operator->() const { return &row(); }
    DownloadRow& operator*() const { return row(); }

    DownloadRow& row() const {
        MainWindow& win = dynamic_cast<WindowDownloadEvents&>(task_->app.events).window();
        auto on_screen = [&]() -> DownloadRow* {
            DownloadRow* row = bound_row(win, *task_);
            return row && download_row_in_view(*row) ? row : nullptr;
        };
        if (DownloadRow* row = on_screen()) return *row;
        const auto shown = shown_tasks(win);
        const auto at = std::find(shown.begin(), shown.end(), static_cast<const DownloadTask*>(task_));
        if (at != shown.end()) {
            gtk_grid_view_scroll_to(win.content().download_list, static_cast<guint>(at - shown.begin()),
                                    GTK_LIST_SCROLL_NONE, nullptr);
        }
        DownloadRow* found = nullptr;
        spin_until([&] { return (found = on_screen()) != nullptr; }, std::chrono::seconds(5));
        if (found) return *found;
        ADD_FAILURE() << "no row on screen shows the task";
        static DownloadRow none(win.ref());
        return none;
    }

private:
    const DownloadThread* task_;
};

inline RowProbe row_of(const DownloadThread& task) { return RowProbe(task); }
inline RowProbe row_of(const std::shared_ptr<DownloadThread>& task) { return RowProbe(*task); }

inline std::string label_of(GtkLabel* label) { return label ? gtk_label_get_text(label) : ""; }
inline std::string tooltip_of(GtkButton* button) {
    if (!button) return "";
    const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(button));
    return text ? text : "";
}
inline std::string tooltip_of(GtkLabel* label) {
    if (!label) return "";
    const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(label));
    return text ? text : "";
}
inline std::string icon_of(GtkButton* button) {
    if (!button) return "";
    const char* icon = gtk_button_get_icon_name(button);
    return icon ? icon : "";
}
inline bool has_class(void* widget, const char* name) {
    return gtk_widget_has_css_class(GTK_WIDGET(widget), name);
}
inline void click(GtkButton* button) { g_signal_emit_by_name(button, "clicked"); }

// The engine's current record of the task's download.
inline Json engine_status(DownloadThread& task) {
    auto download = task.engine_download();
    if (!download) return nullptr;
    return task.api->call("aria2.tellStatus", Json::array({download->gid()}));
}

// The gids of the engine's active ("aria2.tellActive") or waiting ("aria2.tellWaiting")
// downloads, in the engine's order: the waiting ones are the queue.
inline std::vector<std::string> engine_gids(MainWindow& win, const char* method) {
    std::vector<std::string> gids;
    Json params = std::string(method) == "aria2.tellActive" ? Json::array({Json::array({"gid"})})
                                                            : Json::array({0, 100, Json::array({"gid"})});
    for (const Json& entry : win.engine().api->call(method, params)) gids.push_back(entry.value("gid", ""));
    return gids;
}
inline std::vector<std::string> waiting_gids(MainWindow& win) { return engine_gids(win, "aria2.tellWaiting"); }
inline std::vector<std::string> active_gids(MainWindow& win) { return engine_gids(win, "aria2.tellActive"); }

// The byte pattern of the test server's /generate/ route.
inline std::string generated_content(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
    return content;
}

// Waits until the window's record writer has done what was queued so far: the records on
// disk as the last action left them.
inline void records_written(MainWindow& win) { win.record_writer()->flush(); }

// The task's state file as it stands once its writes are done, or null when there is none.
inline Json state_of(DownloadThread& task) {
    task.app.record_writer->flush();
    std::filesystem::path file = task.state_file();
    if (file.empty() || !std::filesystem::exists(file)) return nullptr;
    return Json::parse(read_file(file));
}

// One of the engine's options for the task's download, "(none)" when the engine has no such
// option, "" when there is no download or the engine does not answer.
inline std::string engine_option(DownloadThread& task, const char* option) {
    auto download = task.engine_download();
    if (!download) return "";
    try {
        Json options = task.api->call("aria2.getOption", Json::array({download->gid()}));
        return options.value(option, std::string("(none)"));
    } catch (const std::exception&) {
        return "";
    }
}

inline GtkEditable* url_entry(MainWindow& win) {
    return GTK_EDITABLE(find_descendant(GTK_WIDGET(win.sidebar().sidebar_content_box),
                                        [](GtkWidget* w) { return GTK_IS_ENTRY(w); }));
}

// Types the address into the sidebar's entry and presses Download, as the user does.
inline std::shared_ptr<DownloadThread> download_from_entry(MainWindow& win, const std::string& url) {
    gtk_editable_set_text(url_entry(win), url.c_str());
    click(win.sidebar().download_button);
    return task_at(win, win.downloads_snapshot().size() - 1);
}

class RegularDownload : public ::testing::Test {
protected:
    // Settings and stored secrets for the start; before the window is built.
    virtual void prepare() {}
    void SetUp() override {
        // Each test starts with an empty download folder.
        std::error_code ignored;
        std::filesystem::remove_all(downloads_dir(), ignored);
        std::filesystem::create_directories(downloads_dir());
        prepare();
        harness = std::make_unique<AppHarness>();
        // The schedule allows downloading (no schedule is set).
        win().scheduler_currently_downloading() = true;
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }

    TempDir served;
    HttpTestServer server{served.path(), {"--user", "alice", "--password", "s3cret-Pa55"}};
    std::unique_ptr<AppHarness> harness;
};

// One try at making the engine forget `gid` as another client does once it removed it: its
// result goes too. Whether the engine no longer knows it (to be asked until it holds).
inline bool forgotten_by_engine(Aria2Client& engine, const std::string& gid) {
    try {
        engine.call("aria2.removeDownloadResult", Json::array({gid}));
        engine.call("aria2.tellStatus", Json::array({gid}));
        return false;
    } catch (const RpcError&) {
        return true;
    }
}

inline bool shows_retry(const RowProbe& probe) {
    DownloadRow& row = *probe;
    return row.pause_face == PauseFace::retry && tooltip_of(row.pause_button) == "Retry" &&
           icon_of(row.pause_button) == "view-refresh-symbolic";
}

// The alerts over the window.
inline std::vector<AdwAlertDialog*> alerts(MainWindow& win) {
    return descendants<AdwAlertDialog>(GTK_WIDGET(win.window()), ADW_TYPE_ALERT_DIALOG);
}

inline bool engine_knows_no_download(MainWindow& win) { return win.engine().api->get_downloads().empty(); }

// The settings of remote mode with an engine on 127.0.0.1 at `port` that takes `secret`. A
// location, as Preferences ask before remote mode can be switched on: with none, the window
// gives the remote an empty folder and the remote saves into its working folder.
inline Json remote_engine_settings(int port, const std::string& secret, const std::filesystem::path& location) {
    return {{"remote", "1"},
            {"remote_protocol", "http://"},
            {"remote_ip", "127.0.0.1"},
            {"remote_port", std::to_string(port)},
            {"remote_secret", secret},
            {"remote_location", location.string()}};
}

}  // namespace plumo::test
