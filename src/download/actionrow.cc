/*
 * Builds the rows of the download list and carries out what their buttons do. A request becomes a
 * row, then a task that is given the row, then an entry in the window's list, and only then is the
 * task started. Row and button handlers hold weak pointers to their targets, so a late click finds
 * either a live object or nothing. The pause button starts with a handler that works on the row;
 * once the download ends in Retry or Open File, that handler is replaced by one that works on the
 * task.
 */
#include "download/actionrow.h"

#include "download/details.h"
#include "download/thread.h"
#include "json_parse.h"
#include "log.h"
#include "main_window.h"
#include "stringstorage.h"
#include "window/content.h"

#include <adwaita.h>

#include <algorithm>

namespace plumo {

using stringstorage::gettext;

namespace {

// What a row button's handler needs; it must not keep the row, the task or the window alive.
struct RowTarget {
    // Not owned, and to be followed only after `alive` has been found unexpired.
    MainWindow* win;
    std::weak_ptr<void> alive;
    std::weak_ptr<DownloadRow> row;
};

// The counterpart for the Retry and Open File faces, whose handlers need the task itself instead
// of its row.
struct TaskTarget {
    MainWindow* win;
    std::weak_ptr<void> alive;
    std::weak_ptr<DownloadThread> task;
};

// Deletes the target given to g_signal_connect_data. GLib calls it when the handler is
// disconnected or the button is destroyed, so no handler deletes its own data.
template <typename Target>
void free_target(gpointer data, GClosure*) {
    delete static_cast<Target*>(data);
}

using RowHandler = void (*)(MainWindow&, DownloadRow&);
using TaskHandler = void (*)(MainWindow&, const std::shared_ptr<DownloadThread>&);

// Returns the handler's id, which a caller needs only if it means to disconnect the handler later.
gulong connect_row_click(GtkButton* button, MainWindow& win, const std::shared_ptr<DownloadRow>& row,
                         void (*on_click)(GtkButton*, gpointer)) {
    return g_signal_connect_data(button, "clicked", G_CALLBACK(on_click),
                                 new RowTarget{&win, win.alive_token(), row}, free_target<RowTarget>,
                                 GConnectFlags(0));
}

// The handler is a template argument, so each one yields a plain function that GTK can call, and
// the data pointer stays free for the target.
template <RowHandler handler>
void on_row_click(GtkButton*, gpointer data) {
    auto* target = static_cast<RowTarget*>(data);
    if (target->alive.expired()) return;
    // The locked pointer keeps the row alive for the whole call, even if the handler takes it off
    // the list.
    if (auto row = target->row.lock()) handler(*target->win, *row);
}

template <TaskHandler handler>
void on_task_click(GtkButton*, gpointer data) {
    auto* target = static_cast<TaskTarget*>(data);
    if (target->alive.expired()) return;
    if (auto task = target->task.lock()) handler(*target->win, task);
}

// With force_pause false and run_pause_function true the click toggles: a paused task resumes, any
// other one pauses.
void on_pause_button(MainWindow& win, DownloadRow& row) { on_pause_clicked(win, row, false, true); }

// Not made from on_row_click, because the dialog also takes the button and the shared pointer to
// the row.
void on_info_button(GtkButton* button, gpointer data) {
    auto* target = static_cast<RowTarget*>(data);
    if (target->alive.expired()) return;
    if (auto row = target->row.lock()) show_download_details_dialog(button, *target->win, row);
}

GtkButton* round_button(const char* icon, const char* tooltip) {
    GtkButton* button = GTK_BUTTON(gtk_button_new_from_icon_name(icon));
    gtk_widget_set_valign(GTK_WIDGET(button), GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(GTK_WIDGET(button), "circular");
    gtk_widget_set_tooltip_text(GTK_WIDGET(button), tooltip);
    return button;
}

// Switches the pause button's click handler to `handler` for `task`.
void switch_pause_handler(MainWindow& win, DownloadRow& row, const std::shared_ptr<DownloadThread>& task,
                          void (*on_click)(GtkButton*, gpointer)) {
    // GLib's handler ids are above 0, so 0 means that nothing is connected. Without the disconnect
    // one click would run both the old and the new handler.
    if (row.connect_handler_id != 0) g_signal_handler_disconnect(row.pause_button, row.connect_handler_id);
    row.connect_handler_id = g_signal_connect_data(
        row.pause_button, "clicked", G_CALLBACK(on_click),
        new TaskTarget{&win, win.alive_token(), task}, free_target<TaskTarget>, GConnectFlags(0));
}

// Sets the icon through the idle queue, so it lands after any icon change posted before.
void set_icon_later(MainWindow& win, const std::shared_ptr<DownloadRow>& row, const char* icon) {
    // Only the pointer to the icon name is copied, so it must outlive the idle call; the callers
    // pass string literals.
    post_to_main_loop([weak = std::weak_ptr<DownloadRow>(row), alive = win.alive_token(), icon] {
        if (alive.expired()) return;
        if (auto held = weak.lock()) gtk_button_set_icon_name(held->pause_button, icon);
    });
}

// Builds the task for `url` with its row on top of the list, appended to `downloads`, not
// started yet.
std::shared_ptr<DownloadThread> create_download(MainWindow& win, const std::string& url,
                                                DownloadRequest request) {
    if (url.empty()) return nullptr;
    Json options = request.video_options;
    // Options may come as JSON text and are parsed here. Whatever is not an object after that,
    // such as a list or a number, is replaced by an empty object, so the task can count on one.
    if (options.is_string()) options = parse_json(options.get<std::string>());
    if (!options.is_object()) options = Json::object();

    // Until the engine names the file the row shows the address, never its user name and
    // password.
    auto row = create_actionrow(win, request.downloadname.empty() ? without_credentials(url)
                                                                  : request.downloadname);
    std::string dir = request.dir.value_or(win.appconf.text("download_directory"));
    auto task = std::make_shared<DownloadThread>(win, url, row, request.downloadname, request.download,
                                                 request.mode, std::move(options), request.paused,
                                                 std::move(dir));
    if (!request.restored_state_file.empty()) task->adopt_restored_state_file(request.restored_state_file);
    // The row's link back to its task is weak, so a row never keeps a finished task alive. It must
    // be set before the row's buttons can act: until then pause and stop find no task and do
    // nothing.
    row->download_thread = task;
    win.add_download(task);
    // One task that is not paused is enough to make "all paused" untrue; a paused one leaves the
    // flag as it was.
    if (!request.paused) win.all_paused = false;
    return task;
}

}  // namespace

// Null when the address is empty. A paused request is started as well: the task learned of the
// pause when it was constructed.
std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, const std::string& url,
                                                    DownloadRequest request) {
    auto task = create_download(win, url, std::move(request));
    if (task) task->start();
    return task;
}

std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, GtkEditable* entry,
                                                    DownloadRequest request) {
    // Copied first, because the text belongs to the entry and is gone once the entry is cleared.
    std::string url = gtk_editable_get_text(entry);
    gtk_editable_set_text(entry, "");
    return on_download_clicked(win, url, std::move(request));
}

std::shared_ptr<DownloadRow> create_actionrow(MainWindow& win, const std::string& filename) {
    auto row = std::make_shared<DownloadRow>();
    // A new widget has a floating reference. The row takes it over, so the card also survives
    // being removed from the list box.
    row->card = GObjectPtr<GtkWidget>::take_floating(adw_bin_new());
    gtk_widget_add_css_class(row->card.get(), "card");

    GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(main_box, 10);
    gtk_widget_set_margin_end(main_box, 10);
    gtk_widget_set_margin_top(main_box, 8);
    gtk_widget_set_margin_bottom(main_box, 10);
    adw_bin_set_child(ADW_BIN(row->card.get()), main_box);

    GtkWidget* top_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_bottom(top_box, 10);
    gtk_box_append(GTK_BOX(main_box), top_box);

    GtkWidget* text_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* name_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The number's place is up to the translation: "{number}%" becomes "0%", the 8 being the
    // length of "{number}". A translation without the placeholder is shown unchanged.
    std::string zero = gettext("{number}%");
    if (auto at = zero.find("{number}"); at != std::string::npos) zero.replace(at, 8, "0");
    row->percentage_label = GTK_LABEL(gtk_label_new(zero.c_str()));
    gtk_widget_set_halign(GTK_WIDGET(row->percentage_label), GTK_ALIGN_START);
    gtk_widget_add_css_class(GTK_WIDGET(row->percentage_label), "dim-label");
    gtk_widget_set_margin_end(GTK_WIDGET(row->percentage_label), 5);
    row->filename_label = GTK_LABEL(gtk_label_new(filename.c_str()));
    // Lets a long name shrink to the width at hand instead of widening the window.
    gtk_label_set_ellipsize(row->filename_label, PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(GTK_WIDGET(row->filename_label), GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(name_line), GTK_WIDGET(row->percentage_label));
    gtk_box_append(GTK_BOX(name_line), GTK_WIDGET(row->filename_label));
    row->speed_label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_ellipsize(row->speed_label, PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(GTK_WIDGET(row->speed_label), GTK_ALIGN_START);
    gtk_widget_add_css_class(GTK_WIDGET(row->speed_label), "dim-label");
    gtk_box_append(GTK_BOX(text_column), name_line);
    gtk_box_append(GTK_BOX(text_column), GTK_WIDGET(row->speed_label));
    gtk_box_append(GTK_BOX(top_box), text_column);

    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The empty box takes all the spare width, which pushes the buttons to the end of the row.
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(top_box), spacer);

    GtkWidget* button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_set_margin_start(button_box, 10);
    row->info_button = round_button("info-outline-symbolic", gettext("Download Details"));
    row->pause_button = round_button("media-playback-pause-symbolic", gettext("Pause"));
    row->stop_button = round_button("media-playback-stop-symbolic", gettext("Stop"));
    gtk_widget_add_css_class(GTK_WIDGET(row->stop_button), "destructive-action");
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->info_button));
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->pause_button));
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->stop_button));
    gtk_box_append(GTK_BOX(top_box), button_box);

    row->progress_bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
    gtk_progress_bar_set_fraction(row->progress_bar, 0.0);
    gtk_box_append(GTK_BOX(main_box), GTK_WIDGET(row->progress_bar));

    connect_row_click(row->info_button, win, row, on_info_button);
    // Only this id is kept, since the pause button alone changes its handler later, in
    // switch_pause_handler.
    row->connect_handler_id = connect_row_click(row->pause_button, win, row, on_row_click<on_pause_button>);
    connect_row_click(row->stop_button, win, row, on_row_click<on_stop_clicked>);

    if (win.download_list) gtk_box_prepend(win.download_list, row->card.get());
    hide_status_page(win);
    return row;
}

void set_pause_face(DownloadRow& row, PauseFace face) {
    PauseFace current = row.pause_face;
    // A pause or resume report can arrive after the download has ended. It must not put a Pause
    // icon on a button whose handler already retries or opens the file.
    if (current == PauseFace::retry || current == PauseFace::open_file) return;
    if (face == PauseFace::paused) {
        gtk_button_set_icon_name(row.pause_button, "media-playback-start-symbolic");
        gtk_widget_set_tooltip_text(GTK_WIDGET(row.pause_button), gettext("Resume"));
        row.pause_face = PauseFace::paused;
    } else if (face == PauseFace::running) {
        gtk_button_set_icon_name(row.pause_button, "media-playback-pause-symbolic");
        gtk_widget_set_tooltip_text(GTK_WIDGET(row.pause_button), gettext("Pause"));
        row.pause_face = PauseFace::running;
    }
}

void on_pause_clicked(MainWindow&, DownloadRow& row, bool force_pause, bool run_pause_function) {
    auto task = row.download_thread.lock();
    if (!task) return;
    // No value counts as not paused, so the click then asks for a pause. With force_pause a paused
    // task is not resumed but told to pause again.
    std::optional<bool> paused = task->return_is_paused();
    if (paused.value_or(false) && !force_pause) {
        task->resume();
    } else if (run_pause_function) {
        task->pause(false);
    }
}

void on_stop_clicked(MainWindow&, DownloadRow& row) {
    if (auto task = row.download_thread.lock()) task->stop();
}

void pause_button_set_retry_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    auto row = task ? task->row() : nullptr;
    if (!row) return;
    // Set at once, while the icon waits in the idle queue: from here on set_pause_face leaves the
    // button alone, and an icon change posted earlier is overwritten when the queue reaches this
    // one.
    row->pause_face = PauseFace::retry;
    set_icon_later(win, row, "view-refresh-symbolic");
    switch_pause_handler(win, *row, task, on_task_click<pause_button_on_retry_clicked>);
    gtk_widget_set_tooltip_text(GTK_WIDGET(row->pause_button), gettext("Retry"));
}

void pause_button_set_open_mode(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    auto row = task ? task->row() : nullptr;
    if (!row) return;
    // As for Retry, the face changes before the icon and the handler, so that no later pause
    // report can undo them.
    row->pause_face = PauseFace::open_file;
    set_icon_later(win, row, "application-x-executable-symbolic");
    switch_pause_handler(win, *row, task, on_task_click<pause_button_on_open_clicked>);
    gtk_widget_set_tooltip_text(GTK_WIDGET(row->pause_button), gettext("Open File"));
}

// Makes a new task from the failed one's settings, puts it in the same place on screen and in the
// task list, then stops the old one and starts the new.
void pause_button_on_retry_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& failed) {
    DownloadRequest request;
    request.downloadname = failed->downloadname();
    request.mode = failed->mode;
    request.video_options = failed->video_options();
    request.paused = false;
    // The failed task's own folder, so a download directory changed in the settings since then
    // does not move the file.
    request.dir = failed->downloaddir();
    // The failed task's state file goes over to the new task, which replaces it once it has
    // written its own: the download is never without one.
    request.restored_state_file = failed->release_state_file();

    auto fresh = create_download(win, failed->url(), std::move(request));
    if (!fresh) return;
    GtkWidget* failed_card = failed->actionrow();
    // create_download put the new card on top; it moves to just below the failed one. GTK wants
    // the sibling to be a child of the same box, hence the look at its parent.
    if (failed_card && gtk_widget_get_parent(failed_card) == GTK_WIDGET(win.download_list)) {
        gtk_box_reorder_child_after(win.download_list, fresh->actionrow(), failed_card);
    }
    {
        std::lock_guard lock(win.downloads_mutex);
        auto& list = win.downloads;
        // The new task was appended, so it is taken out and put in before the failed one: [A,
        // failed, B, fresh] becomes [A, fresh, failed, B]. If the failed task is no longer listed,
        // the search ends at the end and the new one stays last. `fresh` itself keeps the task
        // alive in between.
        std::erase_if(list, [&](const auto& entry) { return entry.get() == fresh.get(); });
        auto at = std::find_if(list.begin(), list.end(),
                               [&](const auto& entry) { return entry.get() == failed.get(); });
        list.insert(at, fresh);
    }
    // Stopped only now, because its card and its list entry marked the place for the new task. The
    // lock has been released by then, so neither call runs while holding it.
    failed->stop();
    fresh->start();
}

void pause_button_on_open_clicked(MainWindow&, const std::shared_ptr<DownloadThread>& task) {
    std::optional<std::string> path = task->filepath();
    // The file may have been moved or deleted since the download ended; the click then does
    // nothing.
    if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return;
    GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    // The conversion fails for a path that is not absolute, among others, and there is then
    // nothing to launch.
    if (!uri) return;
    GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, error.out())) {
        log_line(std::string("Couldn't open the downloaded file: ") + error.message());
    }
}

}  // namespace plumo
