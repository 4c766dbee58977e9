#include "window/actionrow.h"

#include "download/thread.h"
#include "json_parse.h"
#include "log.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "undisguised_name.h"
#include "window/add_queue.h"
#include "window/details.h"
#include "window/history_rows.h"
#include "window/download_item.h"
#include "window/failure_actions.h"
#include "window/file_launch.h"
#include "window/main_window.h"
#include "window/stop_confirmation.h"

#include <adwaita.h>

#include <algorithm>
#include <utility>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr const char* kRowKey = "plumo-download-row";

using TaskHandler = void (*)(MainWindow&, const std::shared_ptr<DownloadThread>&);

template <TaskHandler handler>
void on_row_click(GtkButton*, gpointer data) {
    auto* row = static_cast<DownloadRow*>(data);
    MainWindow* win = row->window.get();
    if (auto task = win ? row->download_thread.lock() : nullptr) handler(*win, task);
}

void on_info_button(GtkButton* button, gpointer data) {
    auto* row = static_cast<DownloadRow*>(data);
    MainWindow* win = row->window.get();
    if (auto task = win ? row->download_thread.lock() : nullptr) show_download_details_dialog(button, *win, task);
}

// One handler for every face: the face says what a click does.
void on_pause_button(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    switch (task->row_state()->pause_face()) {
        case PauseFace::running:
        case PauseFace::paused:
            on_pause_clicked(win, *task, false, true);
            break;
        case PauseFace::retry:
            pause_button_on_retry_clicked(win, task);
            break;
        case PauseFace::open_file:
            pause_button_on_open_clicked(win, task);
            break;
        case PauseFace::show_existing:
        case PauseFace::use_existing:
        case PauseFace::change_folder:
            on_failure_action_clicked(win, task);
            break;
    }
}

void on_stop_button(MainWindow& win, const std::shared_ptr<DownloadThread>& task) { on_stop_clicked(win, *task); }

// The toolkit asks the display where the pointer is at every tooltip a visible widget is
// given (a round trip to an X server): a row bound anew keeps the tooltips it has, and one
// off screen takes a new one while hidden, since no pointer can be over it.
void set_tooltip(GtkWidget* widget, const char* text) {
    const char* current = gtk_widget_get_tooltip_text(widget);
    if (g_strcmp0(current, text) == 0) return;
    if (gtk_widget_get_mapped(widget) || !gtk_widget_get_visible(widget)) {
        gtk_widget_set_tooltip_text(widget, text);
        return;
    }
    gtk_widget_set_visible(widget, FALSE);
    gtk_widget_set_tooltip_text(widget, text);
    gtk_widget_set_visible(widget, TRUE);
}

GtkButton* round_button(const char* icon, const char* tooltip) {
    GtkButton* button = GTK_BUTTON(gtk_button_new_from_icon_name(icon));
    gtk_widget_set_valign(GTK_WIDGET(button), GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(GTK_WIDGET(button), "circular");
    set_tooltip(GTK_WIDGET(button), tooltip);
    return button;
}

// A button given its own icon again would load a new image for it.
void set_icon(GtkButton* button, const char* icon) {
    if (g_strcmp0(gtk_button_get_icon_name(button), icon) != 0) gtk_button_set_icon_name(button, icon);
}

void set_css_class(GtkWidget* widget, const char* css_class, bool on) {
    if (on) {
        gtk_widget_add_css_class(widget, css_class);
    } else {
        gtk_widget_remove_css_class(widget, css_class);
    }
}

struct FaceLook {
    const char* icon;
    const char* tooltip;   // translated
};

FaceLook face_look(PauseFace face) {
    switch (face) {
        case PauseFace::paused: return {"media-playback-start-symbolic", gettext("Resume")};
        case PauseFace::retry: return {"view-refresh-symbolic", gettext("Retry")};
        case PauseFace::open_file: return {"application-x-executable-symbolic", gettext("Open File")};
        case PauseFace::show_existing: return {"find-location-symbolic", gettext("Show Download")};
        case PauseFace::use_existing: return {"document-open-symbolic", gettext("Use the existing file")};
        case PauseFace::change_folder: return {"folder-open-symbolic", gettext("Change Folder")};
        case PauseFace::running: break;
    }
    return {"media-playback-pause-symbolic", gettext("Pause")};
}

// The row's widgets follow what `changed` names, and nothing else.
void apply(DownloadRow& row, const DownloadView& view, ChangeMask changed) {
    if (changed & change::name) gtk_label_set_text(row.filename_label, view.name.c_str());
    if (changed & change::status_line) gtk_label_set_text(row.speed_label, view.status_line.c_str());
    if (changed & change::status_tooltip) {
        // A long reason is cut short in the row: the whole of it on hover.
        set_tooltip(GTK_WIDGET(row.speed_label), view.status_tooltip.empty() ? nullptr : view.status_tooltip.c_str());
    }
    if (changed & change::fraction) gtk_progress_bar_set_fraction(row.progress_bar, view.fraction);
    if (changed & change::percentage) gtk_label_set_text(row.percentage_label, view.percentage.c_str());
    if (changed & change::pause_face) {
        const FaceLook look = face_look(view.pause_face);
        set_icon(row.pause_button, look.icon);
        set_tooltip(GTK_WIDGET(row.pause_button), look.tooltip);
        row.pause_face = view.pause_face;
    }
    if (changed & change::look) {
        const bool complete = view.look == RowLook::complete;
        set_css_class(GTK_WIDGET(row.progress_bar), "success", complete);
        set_css_class(GTK_WIDGET(row.progress_bar), "error", view.look == RowLook::failed);
        set_css_class(GTK_WIDGET(row.stop_button), "destructive-action", !complete);
        set_icon(row.stop_button, complete ? "process-stop-symbolic" : "media-playback-stop-symbolic");
        // A finished row's button takes it off the list and leaves its file alone.
        set_tooltip(GTK_WIDGET(row.stop_button), complete ? gettext("Remove from List") : gettext("Stop"));
        gtk_widget_set_visible(GTK_WIDGET(row.folder_button), complete);
    }
    if (changed & change::limit) {
        gtk_widget_set_visible(GTK_WIDGET(row.limit_icon), !view.limit_text.empty());
        set_tooltip(GTK_WIDGET(row.limit_icon), view.limit_text.empty() ? nullptr : view.limit_text.c_str());
    }
    if (changed & change::parts) {
        gtk_widget_set_visible(GTK_WIDGET(row.percentage_label), view.shows(RowPart::percentage));
        gtk_widget_set_visible(GTK_WIDGET(row.pause_button), view.shows(RowPart::pause_button));
        gtk_widget_set_visible(GTK_WIDGET(row.progress_bar), view.shows(RowPart::progress_bar));
        gtk_widget_set_visible(GTK_WIDGET(row.info_button), view.shows(RowPart::info_button));
    }
}

// The card with its widgets, as every row looks; the bound state fills it in.
DownloadRow* build_row(MainWindow& win) {
    auto* row = new DownloadRow(win.ref());
    row->card = adw_bin_new();
    gtk_widget_add_css_class(row->card, "card");
    // The list's rows stand 6 pixels apart, as the cards of a box with that spacing.
    gtk_widget_set_margin_bottom(row->card, 6);
    g_object_set_data_full(G_OBJECT(row->card), kRowKey, row,
                           [](gpointer data) { delete static_cast<DownloadRow*>(data); });

    GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(main_box, 10);
    gtk_widget_set_margin_end(main_box, 10);
    gtk_widget_set_margin_top(main_box, 8);
    gtk_widget_set_margin_bottom(main_box, 10);
    adw_bin_set_child(ADW_BIN(row->card), main_box);

    GtkWidget* top_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_bottom(top_box, 10);
    gtk_box_append(GTK_BOX(main_box), top_box);

    GtkWidget* text_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* name_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    row->percentage_label = GTK_LABEL(gtk_label_new(""));
    gtk_widget_set_halign(GTK_WIDGET(row->percentage_label), GTK_ALIGN_START);
    gtk_widget_add_css_class(GTK_WIDGET(row->percentage_label), "dim-label");
    gtk_widget_set_margin_end(GTK_WIDGET(row->percentage_label), 5);
    row->filename_label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_ellipsize(row->filename_label, PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(GTK_WIDGET(row->filename_label), GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(name_line), GTK_WIDGET(row->percentage_label));
    gtk_box_append(GTK_BOX(name_line), GTK_WIDGET(row->filename_label));
    row->limit_icon = GTK_IMAGE(gtk_image_new_from_icon_name("power-profile-power-saver-symbolic"));
    gtk_widget_add_css_class(GTK_WIDGET(row->limit_icon), "dim-label");
    gtk_widget_set_margin_start(GTK_WIDGET(row->limit_icon), 6);
    gtk_widget_set_visible(GTK_WIDGET(row->limit_icon), FALSE);
    gtk_box_append(GTK_BOX(name_line), GTK_WIDGET(row->limit_icon));
    row->speed_label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_ellipsize(row->speed_label, PANGO_ELLIPSIZE_END);
    gtk_widget_set_halign(GTK_WIDGET(row->speed_label), GTK_ALIGN_START);
    gtk_widget_add_css_class(GTK_WIDGET(row->speed_label), "dim-label");
    gtk_box_append(GTK_BOX(text_column), name_line);
    gtk_box_append(GTK_BOX(text_column), GTK_WIDGET(row->speed_label));
    gtk_box_append(GTK_BOX(top_box), text_column);

    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(top_box), spacer);

    GtkWidget* button_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_set_margin_start(button_box, 10);
    row->info_button = round_button("info-outline-symbolic", gettext("Download Details"));
    row->pause_button = round_button("media-playback-pause-symbolic", gettext("Pause"));
    row->stop_button = round_button("media-playback-stop-symbolic", gettext("Stop"));
    gtk_widget_add_css_class(GTK_WIDGET(row->stop_button), "destructive-action");
    row->folder_button = round_button("folder-documents-symbolic", gettext("Show in Folder"));
    gtk_widget_set_visible(GTK_WIDGET(row->folder_button), FALSE);
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->info_button));
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->folder_button));
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->pause_button));
    gtk_box_append(GTK_BOX(button_box), GTK_WIDGET(row->stop_button));
    gtk_box_append(GTK_BOX(top_box), button_box);

    row->progress_bar = GTK_PROGRESS_BAR(gtk_progress_bar_new());
    gtk_progress_bar_set_fraction(row->progress_bar, 0.0);
    gtk_box_append(GTK_BOX(main_box), GTK_WIDGET(row->progress_bar));

    // The row outlives none of its buttons: the handlers hold it plainly.
    g_signal_connect(row->info_button, "clicked", G_CALLBACK(on_info_button), row);
    g_signal_connect(row->pause_button, "clicked", G_CALLBACK(on_row_click<on_pause_button>), row);
    g_signal_connect(row->stop_button, "clicked", G_CALLBACK(on_row_click<on_stop_button>), row);
    g_signal_connect(row->folder_button, "clicked", G_CALLBACK(on_row_click<on_show_in_folder_clicked>), row);
    return row;
}

DownloadRow* row_of_item(GtkListItem* list_item) {
    GtkWidget* card = gtk_list_item_get_child(list_item);
    return card ? download_row_of(card) : nullptr;
}

// The list keeps rows bound well beyond the edges of what it shows (some two hundred): a
// row out of sight only notes what changed, and applies it when a layout brings it into
// view, so that a tick's changes lay out only the rows on screen.
void apply_noted(DownloadRow& row) {
    if (!row.state || !row.unapplied) return;
    apply(row, row.state->view(), std::exchange(row.unapplied, 0));
}

constexpr const char* kLayoutHandlerKey = "plumo-row-layout-handler";

// After each layout of the list: the rows it brought into view take what they noted.
void on_list_layout(GdkFrameClock*, gpointer data) {
    GtkWidget* list = GTK_WIDGET(data);

    for (GtkWidget* item = gtk_widget_get_first_child(list); item; item = gtk_widget_get_next_sibling(item)) {
        GtkWidget* card = gtk_widget_get_first_child(item);
        DownloadRow* row = card ? download_row_of(card) : nullptr;
        if (row && row->unapplied && download_row_in_view(*row)) apply_noted(*row);
    }
}

void on_list_realize(GtkWidget* list, gpointer) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(list);
    if (!clock) return;
    const gulong handler = g_signal_connect_object(clock, "layout", G_CALLBACK(on_list_layout), list, G_CONNECT_AFTER);
    g_object_set_data(G_OBJECT(list), kLayoutHandlerKey, reinterpret_cast<gpointer>(static_cast<guintptr>(handler)));
}

void on_list_unrealize(GtkWidget* list, gpointer) {
    // Through guintptr: a gulong is narrower than a pointer on Windows.
    const auto handler = static_cast<gulong>(reinterpret_cast<guintptr>(g_object_get_data(G_OBJECT(list), kLayoutHandlerKey)));
    GdkFrameClock* clock = gtk_widget_get_frame_clock(list);
    if (handler && clock) g_signal_handler_disconnect(clock, handler);
    g_object_set_data(G_OBJECT(list), kLayoutHandlerKey, nullptr);
}

// The window's download list follows its layouts, once.
void follow_layouts_of_list(MainWindow& win) {
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    if (!list || g_object_get_data(G_OBJECT(list), "plumo-row-layouts-followed")) return;
    g_object_set_data(G_OBJECT(list), "plumo-row-layouts-followed", GINT_TO_POINTER(1));
    g_signal_connect(list, "realize", G_CALLBACK(on_list_realize), nullptr);
    g_signal_connect(list, "unrealize", G_CALLBACK(on_list_unrealize), nullptr);
    if (gtk_widget_get_realized(list)) on_list_realize(list, nullptr);
}

void unbind_row(DownloadRow& row) {
    if (row.state) {
        row.state->unwatch(row.watch_id);
        row.state->row_unbound();
    }
    row.state.reset();
    row.watch_id = 0;
    row.unapplied = 0;
    row.download_thread.reset();
}

void setup_row(GtkSignalListItemFactory*, GObject* object, gpointer data) {
    auto* list_item = GTK_LIST_ITEM(object);
    gtk_list_item_set_activatable(list_item, FALSE);
    // Rows are selected for the list's menu (window/list_selection.h), and take the focus for
    // it.
    gtk_list_item_set_selectable(list_item, TRUE);
    gtk_list_item_set_focusable(list_item, TRUE);
    gtk_list_item_set_child(list_item, build_row(*static_cast<MainWindow*>(data))->card);
}

void bind_row(GtkSignalListItemFactory*, GObject* object, gpointer) {
    auto* list_item = GTK_LIST_ITEM(object);
    DownloadRow* row = row_of_item(list_item);
    auto* item = PLUMO_DOWNLOAD_ITEM(gtk_list_item_get_item(list_item));
    if (!row || !item) return;
    unbind_row(*row);
    row->state = download_item_state(item);
    row->state->row_bound();
    row->download_thread = std::dynamic_pointer_cast<DownloadThread>(download_item_task(item));
    row->watch_id = row->state->watch([row](ChangeMask changed) {
        if (!row->state) return;
        row->unapplied |= changed;
        if (download_row_in_view(*row)) apply_noted(*row);
    });
    row->unapplied = 0;
    // Off screen, its download's steps left the texts to be made now.
    if (auto task = row->download_thread.lock()) task->bring_texts_up_to_date();
    apply(*row, row->state->view(), change::everything);
    if (MainWindow* win = row->window.get()) follow_layouts_of_list(*win);
}

void unbind_item(GtkSignalListItemFactory*, GObject* object, gpointer) {
    if (DownloadRow* row = row_of_item(GTK_LIST_ITEM(object))) unbind_row(*row);
}

// Builds the task for `url` with its row on top of the list, appended to `downloads`, not
// started yet.
std::shared_ptr<DownloadThread> create_download(MainWindow& win, const std::string& url,
                                                DownloadRequest request) {
    if (url.empty()) return nullptr;
    Json options = request.video_options;
    if (options.is_string()) options = parse_json(options.get<std::string>());
    if (!options.is_object()) options = Json::object();

    // Until the engine names the file the row shows the address, never its user name and
    // password.
    auto state = create_row_state(win, request.downloadname.empty() ? without_credentials(url)
                                                                    : request.downloadname);
    std::string dir = request.dir.value_or(win.appconf().text("download_directory"));
    auto task = std::make_shared<DownloadThread>(win.download_context(), url, state, request.downloadname,
                                                 request.download, request.mode, std::move(options),
                                                 request.paused, std::move(dir));
    if (!request.checksum.empty()) task->expect_checksum(request.checksum);
    if (!request.selected_files.empty()) task->choose_files(request.selected_files);
    if (!request.restored_state_file.empty() || !request.earlier_state_files.empty()) {
        task->adopt_restored_state_file(request.restored_state_file, std::move(request.earlier_state_files));
    }
    if (!request.torrent_metadata.empty()) task->keep_torrent_metadata(std::move(request.torrent_metadata));
    // Not in the engine yet: the limits only go into the options it is added with.
    if (request.limits.any()) task->set_speed_limits(request.limits);
    win.downloads().add(task, state);
    if (!request.paused) win.all_paused() = false;
    return task;
}

}  // namespace

std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, const std::string& url,
                                                    DownloadRequest request) {
    if (url.empty()) return nullptr;
    win.add_queue()->hold_rows();
    auto task = create_download(win, url, std::move(request));
    if (task) win.add_queue()->start_soon(task);
    return task;
}

std::shared_ptr<DownloadThread> on_download_clicked(MainWindow& win, GtkEditable* entry,
                                                    DownloadRequest request) {
    std::string url = gtk_editable_get_text(entry);
    gtk_editable_set_text(entry, "");
    return on_download_clicked(win, url, std::move(request));
}

std::shared_ptr<DownloadState> create_row_state(MainWindow& win, const std::string& filename) {
    std::string zero = gettext("{number}%");
    zero = with_placeholder(std::move(zero), "{number}", "0");
    // A restored download's name is its file's, which the engine may have taken disguised.
    return win.downloads().make_state(undisguised_name(filename), zero);
}

GtkListItemFactory* download_row_factory(MainWindow& win) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(setup_row), &win);
    g_signal_connect(factory, "bind", G_CALLBACK(bind_row), nullptr);
    g_signal_connect(factory, "unbind", G_CALLBACK(unbind_item), nullptr);
    // A row torn down while still bound must not stay a watcher of its state.
    g_signal_connect(factory, "teardown", G_CALLBACK(unbind_item), nullptr);
    return factory;
}

DownloadRow* download_row_of(GtkWidget* card) {
    return static_cast<DownloadRow*>(g_object_get_data(G_OBJECT(card), kRowKey));
}

bool download_row_in_view(const DownloadRow& row) {
    // The list hides the items it keeps beyond what it shows from their layout; one not laid
    // out yet counts as in view.
    GtkWidget* item = row.card ? gtk_widget_get_parent(row.card) : nullptr;
    return !item || gtk_widget_get_child_visible(item);
}

void on_pause_clicked(MainWindow&, DownloadThread& task, bool force_pause, bool run_pause_function) {
    std::optional<bool> paused = task.return_is_paused();
    if (paused.value_or(false) && !force_pause) {
        task.resume();
    } else if (run_pause_function) {
        task.pause(false);
    }
}

void on_stop_clicked(MainWindow& win, DownloadThread& task) { ask_stop(win, task.shared_from_this()); }

void pause_button_set_retry_mode(MainWindow&, const std::shared_ptr<DownloadThread>& task) {
    if (task) task->row_state()->set_pause_face(PauseFace::retry);
}

void pause_button_set_open_mode(MainWindow&, const std::shared_ptr<DownloadThread>& task) {
    if (task) task->row_state()->set_pause_face(PauseFace::open_file);
}

void pause_button_on_retry_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& failed) {
    retry_download(win, failed);
}

std::shared_ptr<DownloadThread> retry_download(MainWindow& win, const std::shared_ptr<DownloadThread>& failed,
                                               const RetryChange& change) {
    DownloadRequest request;
    request.downloadname = failed->downloadname();
    request.mode = failed->mode;
    request.video_options = failed->video_options();
    request.paused = false;
    request.dir = change.dir.value_or(failed->downloaddir());
    request.checksum = failed->expected_checksum();
    // The failed task's state file goes over to the new task, which replaces it once it has
    // written its own: the download is never without one.
    request.restored_state_file = failed->release_state_file();
    request.earlier_state_files = failed->release_earlier_state_files();
    request.torrent_metadata = failed->kept_torrent_metadata();
    request.limits = failed->speed_limits();

    auto fresh = create_download(win, failed->address_as_typed(), std::move(request));
    if (!fresh) return nullptr;
    if (change.use_existing_files) fresh->use_existing_files();
    // The new task takes the failed one's place in the list, and so on screen.
    win.downloads().move_before(fresh.get(), failed.get());
    failed->stop();
    fresh->start();
    return fresh;
}

void pause_button_on_open_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    // Opened here: the desktop's word about it has been heard.
    withdraw_download_notification(win, task->history_id());
    std::optional<std::string> path = task->filepath();
    if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return;
    open_downloaded_file(win, *path);
}

void on_show_in_folder_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    std::optional<std::string> path = task->filepath();
    if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) return;
    show_in_folder(win, *path);
}

}  // namespace plumo
