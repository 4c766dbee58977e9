/*
 * Builds the details dialog over the main window and keeps its figures current.
 * show_download_details_dialog creates one shared DetailsDialog, hands it to the Adwaita dialog,
 * builds the groups, lays them out and posts the first update_details, which schedules its own
 * successor until the dialog has closed or its task is gone. State in the window's details() links
 * the parts: the shown flag keeps both the refresh and the geolocation worker going, and the cache
 * carries addresses to the worker and flags back. The refresh enters new addresses there and picks
 * up found flags on a later pass, so the worker touches no widget.
 */
#include "window/details.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "ip_geolocation.h"
#include "log.h"
#include "peer_client_name.h"
#include "progress_format.h"
#include "share_ratio.h"
#include "stringstorage.h"
#include "thread_name.h"
#include "window/details_digest.h"
#include "window/details_files.h"
#include "video_formats.h"
#include "window/main_window.h"
#include "window/speed_graph.h"
#include "window/speed_limit_dialog.h"
#include "window/peer.h"

#include <adwaita.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

// Under this key the dialog holds a heap-allocated shared_ptr to its DetailsDialog, from which
// signal handlers that receive only the dialog find it again.
constexpr const char* kContextKey = "plumo-details-dialog";
// The view's width at its last equalizing, stored as an integer in the pointer. An unset key reads
// as 0, which equals no positive width.
constexpr const char* kEqualizedWidthKey = "plumo-equalized-width";

// What one open dialog shows and updates. The dialog owns it; timers and idle work hold it
// weakly, so they end quietly once the dialog has gone.
struct DetailsDialog {
    std::optional<WindowRef> window;  // the main window it stands over
    // Weak, so an open dialog does not keep a download alive; refresh_once asks for the dialog to
    // close once this no longer locks.
    std::weak_ptr<DownloadThread> task;
    AdwDialog* dialog = nullptr;
    AdwPreferencesPage* page = nullptr;
    // Decided once, when the dialog opens. Without it the seeding label, the amounts rows, the
    // store and the column view stay null.
    bool torrent = false;       // built with the torrent groups
    // Set by on_closed. The struct can outlive the closing until the dialog itself is freed, so
    // late timers test this as well as the weak pointer.
    bool closed = false;
    // Ids of the main window's size handlers, in the order they were connected; 0 stands for none.
    std::array<gulong, 3> window_handlers{};

    // The groups are held by reference because arrange_groups takes them off the page and adds
    // them again; removal alone would otherwise free them. The bare label and row pointers belong
    // to these groups.
    GObjectPtr<AdwPreferencesGroup> message_group;
    GtkLabel* message_label = nullptr;
    GObjectPtr<AdwPreferencesGroup> main_group;
    GtkLabel* type_label = nullptr;
    GtkLabel* status_label = nullptr;
    GtkLabel* percentage_label = nullptr;
    GtkLabel* remaining_label = nullptr;
    GtkLabel* download_speed_label = nullptr;
    GtkLabel* seeding_speed_label = nullptr;

    GObjectPtr<AdwPreferencesGroup> amounts_group;
    AdwActionRow* downloaded_row = nullptr;
    AdwActionRow* uploaded_row = nullptr;
    AdwActionRow* ratio_row = nullptr;

    // The recent speeds, gathered while the dialog is open (window/speed_graph.h).
    GObjectPtr<AdwPreferencesGroup> graph_group;
    GtkWidget* speed_graph = nullptr;

    GObjectPtr<AdwPreferencesGroup> peers_group;
    std::shared_ptr<DigestGroup> digests;   // a finished download's, else null
    GObjectPtr<AdwPreferencesGroup> files_group;   // a torrent of several files', else null
    GObjectPtr<GListStore> store;
    GtkColumnView* column_view = nullptr;

    // After a normal close on_closed has already cleared the flag, and a newer dialog may have set
    // it again, so a closed one leaves it alone.
    ~DetailsDialog() {
        // A dialog that goes without closing (its window is destroyed) still ends the
        // refresh and the geolocation worker.
        if (MainWindow* win = closed || !window ? nullptr : window->get()) {
            win->details().download_details_dialog_shown = false;
        }
    }
};

using WeakDialog = std::weak_ptr<DetailsDialog>;

// Returns a copy, so the caller keeps the struct alive for its own run even if the dialog drops
// its data meanwhile; null when nothing is attached.
std::shared_ptr<DetailsDialog> context_of(gpointer dialog) {
    auto* held = static_cast<std::shared_ptr<DetailsDialog>*>(g_object_get_data(G_OBJECT(dialog), kContextKey));
    return held ? *held : nullptr;
}

// Depends on the moment: a regular task without an engine download counts as no torrent. Hence it
// is asked once for the layout and again at each refresh.
bool counts_as_torrent(const DownloadThread& task) {
    if (task.mode != "regular") return false;
    auto download = task.engine_download();
    return download && download->is_torrent();
}

// Accepts a value in either form: the string "20480" and the number 20480 both give 20480 as text.
// A missing key and a JSON null both give an empty text.
std::string text_field(const Json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    return found->dump();
}

// The engine's bytes per second of a peer as the rows write speeds; what is no number stays.
std::string speed_of_peer(const std::string& engine_text) {
    // The empty text needs its own test, since all_of is true for an empty range. Signs and
    // decimal points fail the digit test, so "-1" comes back unchanged.
    if (engine_text.empty() || !std::all_of(engine_text.begin(), engine_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return engine_text;
    }
    return speed_text(g_ascii_strtoull(engine_text.c_str(), nullptr, 10), gettext);
}

// The engine's "true" and "false" in words.
std::string yes_or_no(const std::string& engine_text) {
    if (engine_text == "true") return gettext("Yes");
    if (engine_text == "false") return gettext("No");
    return engine_text;
}

// --- building ---

GtkLabel* suffix_label(AdwActionRow* row) {
    GtkLabel* label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(label, 1.0);
    gtk_label_set_justify(label, GTK_JUSTIFY_RIGHT);
    adw_action_row_add_suffix(row, GTK_WIDGET(label));
    return label;
}

AdwActionRow* titled_row(AdwPreferencesGroup* group, const char* title) {
    AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // With markup off, a title containing & or < is shown literally instead of being parsed.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_group_add(group, GTK_WIDGET(row));
    return row;
}

// Returns the label at the row's end, so that callers can keep it and rewrite the value at each
// refresh.
GtkLabel* value_row(AdwPreferencesGroup* group, const char* title, const std::string& text = "") {
    GtkLabel* label = suffix_label(titled_row(group, title));
    gtk_label_set_text(label, text.c_str());
    return label;
}

// Outside texts (a file name, an address) may be long: they wrap anywhere, but a wrapping
// label would otherwise be squeezed to its longest word, so each keeps the room of a short
// line first.
void make_wrapping(GtkLabel* label) {
    gtk_label_set_wrap(label, TRUE);
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // Measures the text the label has now, in characters rather than bytes, so the text must be
    // set before the call. A name of 60 characters asks for a width of 24, one of 10 asks for 10.
    const glong length = g_utf8_strlen(gtk_label_get_text(label), -1);
    gtk_label_set_width_chars(label, static_cast<int>(std::min<glong>(length, 24)));
}

// Only builds the group. It joins the page through arrange_groups, at the opening or at the
// refresh in which a message first appears.
void build_message_group(DetailsDialog& d) {
    d.message_group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
    d.message_label = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_selectable(d.message_label, TRUE);
    make_wrapping(d.message_label);
    gtk_label_set_xalign(d.message_label, 0.0);
    gtk_widget_set_hexpand(GTK_WIDGET(d.message_label), TRUE);
    adw_action_row_add_prefix(row, GTK_WIDGET(d.message_label));
    adw_preferences_group_add(d.message_group.get(), GTK_WIDGET(row));
}

// Type, status and the figures start empty and are filled by refresh_once. File name and URL are
// written here only, so they keep the values the dialog opened with.
void build_main_group(DetailsDialog& d, const std::string& file_name, const std::string& url) {
    d.main_group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    AdwPreferencesGroup* group = d.main_group.get();
    d.type_label = value_row(group, gettext("Type"));
    d.status_label = value_row(group, gettext("Status"));
    // Until the engine names the file, the row shows the address it was given.
    make_wrapping(value_row(group, gettext("File Name"), without_credentials(file_name)));
    GtkLabel* url_label = value_row(group, gettext("URL"), without_credentials(url));
    make_wrapping(url_label);
    gtk_label_set_selectable(url_label, TRUE);
    d.percentage_label = value_row(group, gettext("Percentage Downloaded"));
    d.remaining_label = value_row(group, gettext("Remaining"));
    d.download_speed_label = value_row(group, gettext("Download Speed"));
    // refresh_torrent_parts writes to this label without a null test, which holds because it runs
    // only when d.torrent is set.
    if (d.torrent) d.seeding_speed_label = value_row(group, gettext("Seeding Speed"));
}

void build_graph_group(DetailsDialog& d) {
    d.graph_group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(d.graph_group.get(), gettext("Speed"));
    if (d.torrent) adw_preferences_group_set_description(d.graph_group.get(), gettext("Download in blue, upload in green"));
    d.speed_graph = speed_graph_new(d.torrent);
    gtk_widget_add_css_class(d.speed_graph, "card");
    adw_preferences_group_add(d.graph_group.get(), d.speed_graph);
    // The engine's downloads take a limit of their own.
    auto task = d.task.lock();
    // Reads d.task, d.window and d.torrent, so these must be set before the build. Any other mode
    // gets the graph without a limit row.
    if (!task || task->mode != "regular" || !d.window) return;
    GtkWidget* limit = adw_button_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(limit), gettext("Speed Limit…"));
    gtk_widget_set_margin_top(limit, 12);
    adw_preferences_group_add(d.graph_group.get(), limit);
    // The handler holds the task weakly, so the button does not prolong the download's life;
    // activating it after the task has gone does nothing.
    d.window->connect(limit, "activated", [weak = std::weak_ptr<DownloadThread>(task)](MainWindow& win) {
        if (auto task = weak.lock()) show_speed_limit_dialog(win, {task});
    });
}

// Each amount gets a preferences group of its own, so that the three stand side by side in the box
// as separate cards.
AdwActionRow* amount_row(GtkBox* box, const char* title, const char* icon) {
    AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    AdwActionRow* row = titled_row(group, title);
    adw_action_row_add_prefix(row, gtk_image_new_from_icon_name(icon));
    adw_action_row_set_subtitle(row, "0");
    gtk_box_append(box, GTK_WIDGET(group));
    return row;
}

// One of these at each end of the amounts box takes an equal part of the spare width, which
// centres the cards between them.
GtkWidget* expanding_space() {
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    return space;
}

void build_amounts_group(DetailsDialog& d) {
    d.amounts_group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    GtkBox* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10));
    gtk_box_append(box, expanding_space());
    d.downloaded_row = amount_row(box, gettext("Amount Downloaded"), "go-down-symbolic");
    d.uploaded_row = amount_row(box, gettext("Amount Uploaded"), "go-up-symbolic");
    d.ratio_row = amount_row(box, gettext("Ratio"), "radio-symbolic");
    // Replaces the "0" that amount_row gives each row, so the ratio starts with a decimal.
    adw_action_row_set_subtitle(d.ratio_row, "0.0");
    gtk_box_append(box, expanding_space());
    adw_preferences_group_add(d.amounts_group.get(), GTK_WIDGET(box));
}

// Makes the label once for each cell. The view reuses cells for other peers, and on_cell_bind then
// only changes the text.
void on_cell_setup(GtkSignalListItemFactory*, GObject* item, gpointer) {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    gtk_list_item_set_child(GTK_LIST_ITEM(item), label);
}

// The text is read once per binding and nothing watches the peer afterwards. New figures therefore
// reach the table through new Peer objects, as refresh_torrent_parts supplies them.
void on_cell_bind(GtkSignalListItemFactory*, GObject* item, gpointer property) {
    GtkWidget* label = gtk_list_item_get_child(GTK_LIST_ITEM(item));
    gpointer peer = gtk_list_item_get_item(GTK_LIST_ITEM(item));
    if (!GTK_IS_LABEL(label) || !PLUMO_IS_PEER(peer)) return;
    gtk_label_set_text(GTK_LABEL(label), peer_property(PLUMO_PEER(peer), static_cast<const char*>(property)).c_str());
}

// `property` is a static text: the factory keeps the pointer.
void add_column(GtkColumnView* view, const char* title, const char* property) {
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(on_cell_setup), nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(on_cell_bind), const_cast<char*>(property));
    // The column takes the factory's reference.
    GObjectPtr<GtkColumnViewColumn> column = GObjectPtr<GtkColumnViewColumn>::adopt(gtk_column_view_column_new(title, factory));
    // The view takes a reference of its own when the column is appended; the one held here is
    // released on return.
    gtk_column_view_column_set_resizable(column.get(), TRUE);
    gtk_column_view_append_column(view, column.get());
}

void apply_update_size(const WeakDialog& weak);

void equalize_when_realized(GtkWidget*, gpointer data) {
    // The view has no width yet while it is being realized; equalize once it has been laid out.
    WeakDialog weak = *static_cast<WeakDialog*>(data);
    // The post carries a copy of the weak pointer, because `data` is freed with the signal
    // handler, possibly before the post runs.
    post_to_main_loop([weak] {
        auto d = weak.lock();
        if (d && d->column_view) equalize_columns(d->column_view);
    });
}

// Runs at each frame while the view is shown. equalize_columns records the width it worked for, so
// a frame without a change costs one comparison.
gboolean equalize_on_new_width(GtkWidget* view, GdkFrameClock*, gpointer) {
    const int width = gtk_widget_get_width(view);
    const auto equalized_for = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kEqualizedWidthKey));
    if (width > 0 && width != equalized_for) equalize_columns(GTK_COLUMN_VIEW(view));
    // Any other answer would remove the callback after its first frame, and later width changes
    // would go unnoticed.
    return G_SOURCE_CONTINUE;
}

// `self` is the shared owner of `d`, needed for the weak pointer given to the signal. A strong one
// would form a cycle: the struct holds the group, the group the view, and the view the handler's
// data.
void build_peers_group(DetailsDialog& d, const std::shared_ptr<DetailsDialog>& self) {
    d.peers_group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(d.peers_group.get(), gettext("Torrent Peers"));
    // The struct keeps its own reference, since each refresh splices new peers into this store
    // directly.
    d.store = GObjectPtr<GListStore>::adopt(g_list_store_new(PLUMO_TYPE_PEER));
    // The selection model and the view each take the reference handed to them.
    GtkSingleSelection* selection = gtk_single_selection_new(G_LIST_MODEL(g_object_ref(d.store.get())));
    d.column_view = GTK_COLUMN_VIEW(gtk_column_view_new(GTK_SELECTION_MODEL(selection)));
    add_column(d.column_view, "Client", "peerId");
    add_column(d.column_view, "IP", "ip");
    add_column(d.column_view, "DL", "downloadSpeed");
    add_column(d.column_view, "UL", "uploadSpeed");
    add_column(d.column_view, "Seeder", "seeder");
    // The weak pointer lives on the heap as the handler's data, and the destroy notify deletes it
    // when the handler goes.
    g_signal_connect_data(d.column_view, "realize", G_CALLBACK(equalize_when_realized), new WeakDialog(self),
                          [](gpointer data, GClosure*) { delete static_cast<WeakDialog*>(data); }, GConnectFlags(0));
    // The size changes above are laid out when the toolkit gets to it, which may be after
    // their last equalizing: a width that changed since then is equalized at the next frame.
    gtk_widget_add_tick_callback(GTK_WIDGET(d.column_view), equalize_on_new_width, nullptr, nullptr);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    // Scrolls sideways only. With the vertical policy at NEVER the table asks for its full height
    // and the page does the vertical scrolling.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(d.column_view));
    adw_preferences_group_add(d.peers_group.get(), scrolled);
}

// Lays the page's groups out from the top: message (when shown), main, then the torrent
// groups. The page can only append, so a message group that comes up later is put first by
// taking the others off and adding them again.
void arrange_groups(DetailsDialog& d, bool with_message) {
    // The order on the page is main, graph, files, amounts and peers for a torrent, then digests.
    // This vector decides it, whatever the order in which the groups were built; optional groups
    // that are null are left out.
    std::vector<AdwPreferencesGroup*> groups{d.main_group.get()};
    if (d.graph_group) groups.push_back(d.graph_group.get());
    if (d.files_group) groups.push_back(d.files_group.get());
    if (d.torrent) {
        groups.push_back(d.amounts_group.get());
        groups.push_back(d.peers_group.get());
    }
    if (d.digests) groups.push_back(d.digests->group.get());
    // At the first call no group is on the page yet, and removing one that is not there is an
    // error to the toolkit, hence the parent test. The struct's references keep the removed groups
    // alive until they are added again.
    for (AdwPreferencesGroup* group : groups) {
        if (gtk_widget_get_parent(GTK_WIDGET(group))) adw_preferences_page_remove(d.page, group);
    }
    // Taken off even when it is about to be added, so that it ends up first and is never added
    // twice.
    if (gtk_widget_get_parent(GTK_WIDGET(d.message_group.get()))) adw_preferences_page_remove(d.page, d.message_group.get());
    if (with_message) adw_preferences_page_add(d.page, d.message_group.get());
    for (AdwPreferencesGroup* group : groups) adw_preferences_page_add(d.page, group);
}

// --- size following ---

void apply_update_size(const WeakDialog& weak) {
    auto d = weak.lock();
    // Null once the dialog has closed or the main window is gone; the delayed calls from
    // update_size can arrive after either.
    MainWindow* win = d && !d->closed ? d->window->get() : nullptr;
    if (!win || !win->window()) return;
    GtkWidget* window = GTK_WIDGET(win->window());
    int width = gtk_widget_get_width(window);
    int height = gtk_widget_get_height(window);
    // A window not laid out yet reports 0 by 0, and its default size stands in. A dimension that
    // is still not positive leaves the dialog's own unchanged.
    if (width <= 0 || height <= 0) gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    if (width > 0) adw_dialog_set_content_width(d->dialog, width);
    if (height > 0) adw_dialog_set_content_height(d->dialog, height);
    if (d->column_view) equalize_columns(d->column_view);
}

// Applies the size twice: when the main loop next gets to it, and 50 ms later for a size that had
// not settled by then. Both calls hold the dialog weakly.
void update_size(const std::shared_ptr<DetailsDialog>& d) {
    WeakDialog weak = d;
    post_to_main_loop([weak] { apply_update_size(weak); });
    run_after(50, [weak] { apply_update_size(weak); });
}

void on_window_size_changed(GObject*, GParamSpec*, gpointer dialog) {
    if (auto d = context_of(dialog)) {
        if (!d->closed) update_size(d);
    }
}

// --- refresh ---

// Peers from the engine's list, in its order; their addresses are entered into the cache.
std::vector<GObjectPtr<Peer>> peers_from(MainWindow& win, const Json& torrent_peers) {
    std::vector<GObjectPtr<Peer>> peers;
    if (!torrent_peers.is_array()) return peers;
    // The worker writes flags into the same cache. The lock covers the whole list, and the worker
    // makes its network calls outside it, so the main loop does not wait for the network here.
    std::lock_guard lock(win.details().ip_geolocation_mutex);
    for (const Json& record : torrent_peers) {
        if (!record.is_object()) continue;
        PeerTexts texts;
        texts.peerId = peer_client_text(text_field(record, "peerId"));
        const std::string address = text_field(record, "ip");
        std::string flag;
        // Inserts an empty flag for an address seen for the first time, and that empty value is
        // what makes the worker look it up. A known address keeps its flag. A record without an
        // address enters nothing.
        if (!address.empty()) flag = win.details().ip_geolocation_cache.try_emplace(address, "").first->second;
        texts.ip = flag + " " + address;
        texts.downloadSpeed = speed_of_peer(text_field(record, "downloadSpeed"));
        texts.uploadSpeed = speed_of_peer(text_field(record, "uploadSpeed"));
        texts.seeder = yes_or_no(text_field(record, "seeder"));
        peers.push_back(GObjectPtr<Peer>::adopt(peer_new(texts)));
    }
    return peers;
}

// Needs the widgets that only a torrent dialog has, so refresh_once tests d->torrent first.
// Negative lengths are shown as 0 bytes.
void refresh_torrent_parts(MainWindow& win, const std::shared_ptr<DetailsDialog>& d,
                           const DownloadDetails& details) {
    gtk_label_set_text(d->seeding_speed_label, details.torrent_seeding_speed.c_str());
    adw_action_row_set_subtitle(d->downloaded_row,
                                format_filesize(static_cast<double>(std::max(0LL, details.completed_length))).c_str());
    adw_action_row_set_subtitle(d->uploaded_row,
                                format_filesize(static_cast<double>(std::max(0LL, details.upload_length))).c_str());
    adw_action_row_set_subtitle(d->ratio_row,
                                share_ratio_text(details.completed_length, details.upload_length).c_str());

    // Owns the new peers until the splice is done: `items` only borrows their pointers, and the
    // store takes references of its own.
    std::vector<GObjectPtr<Peer>> peers = peers_from(win, details.torrent_peers);
    std::vector<gpointer> items;
    items.reserve(peers.size());
    for (auto& peer : peers) items.push_back(peer.get());
    GListModel* model = G_LIST_MODEL(d->store.get());
    const guint before = g_list_model_get_n_items(model);
    // Replaces the whole list in one step, so the view sees a single change instead of an empty
    // list in between. With no peers it simply clears the store.
    g_list_store_splice(d->store.get(), 0, before, items.data(), static_cast<guint>(items.size()));
    if (g_list_model_get_n_items(model) == 0) return;
    // The first two refreshes with peers resize, as does each change from none to some. For peer
    // counts 0, 3, 4, 5, 0, 2 that is at 3 and 4 through the counter, not at 5, and at 2 because
    // `before` is 0.
    if (win.details().peers_added_counter < 2) {
        ++win.details().peers_added_counter;
        update_size(d);
    }
    if (before == 0) update_size(d);
}

// One refresh; false when the dialog is to close.
bool refresh_once(MainWindow& win, const std::shared_ptr<DetailsDialog>& d) {
    auto task = d->task.lock();
    if (!task) return false;
    // Its row may be off screen, whose steps leave the texts to be made.
    task->bring_texts_up_to_date();
    // A copy, so all labels of one refresh show the same record.
    const DownloadDetails details = task->details();

    gtk_label_set_text(d->type_label, details.type.c_str());
    gtk_label_set_text(d->status_label, details.status.c_str());
    gtk_label_set_text(d->percentage_label, details.percentage.c_str());
    gtk_label_set_text(d->remaining_label, details.remaining.c_str());
    gtk_label_set_text(d->download_speed_label, details.download_speed.c_str());

    // The window's flag says whether the message group is on the page. It changes together with
    // the page, so the group is added once and removed only when present.
    if (!win.details().details_dialog_message_actionrow_added) {
        if (task->download_message_shown && !details.message.empty()) {
            gtk_label_set_text(d->message_label, details.message.c_str());
            arrange_groups(*d, true);
            win.details().details_dialog_message_actionrow_added = true;
        }
    } else if (!task->download_message_shown) {
        // Only leaves the page; message_group still holds it, so a later message can bring it
        // back.
        adw_preferences_page_remove(d->page, d->message_group.get());
        win.details().details_dialog_message_actionrow_added = false;
    }

    // The first test ensures the widgets exist, the second that the engine still knows the
    // torrent. If the second fails, the rows keep their last figures.
    if (d->torrent && counts_as_torrent(*task)) refresh_torrent_parts(win, d, details);
    if (d->speed_graph) {
        // The figures the engine session last brought; no request of its own.
        auto download = task->engine_download();
        // Anything but a running torrent adds 0, so a paused one draws a flat upload line instead
        // of repeating its last speed.
        const long long upload = d->torrent && download && !download->is_paused() ? download->upload_speed() : 0;
        speed_graph_add(d->speed_graph, task->speed.load(), upload);
    }
    return true;
}

// There is no timer to cancel: each run checks that the dialog lives, is open and is still marked
// as shown, and if not it returns without scheduling another.
void update_details(const WeakDialog& weak) {
    auto d = weak.lock();
    MainWindow* win = d && !d->closed ? d->window->get() : nullptr;
    if (!win || !win->details().download_details_dialog_shown) return;
    // Stays false when refresh_once throws, so a failed read is logged and closes the dialog just
    // as a vanished task does.
    bool keep_open = false;
    try {
        keep_open = refresh_once(*win, d);
    } catch (const std::exception& error) {
        log_line(std::string("Download details could not be read: ") + error.what());
    }
    if (!keep_open) {
        // Closes without asking whether closing is allowed. The "closed" signal then runs
        // on_closed, which clears the shared flag.
        adw_dialog_force_close(d->dialog);
        return;
    }
    // Scheduled only after this refresh is done, so two never overlap for one dialog; the period
    // is one second plus the refresh's own time.
    run_after(1000, [weak] { update_details(weak); });
}

// --- closing ---

void on_closed(AdwDialog* dialog, gpointer) {
    auto d = context_of(dialog);
    if (!d || d->closed) return;
    // Set before the window is looked up, so pending size updates and refreshes stop even if the
    // main window has already gone.
    d->closed = true;
    MainWindow* win = d->window->get();
    if (!win) return;
    // This also tells the geolocation worker to end after its current pass.
    win->details().download_details_dialog_shown = false;
    if (GtkWindow* window = win->window()) {
        for (gulong& handler : d->window_handlers) {
            if (handler != 0) g_signal_handler_disconnect(window, handler);
            handler = 0;
        }
    }
}

// --- geolocation worker ---

void start_geolocation_worker(MainWindow& win) {
    // The worker tests the shown flag and clears its running flag under this same mutex. So either
    // it has seen the new dialog and stays, or it has marked itself ended and a new one starts
    // here. The shown flag must therefore be set before this call.
    std::lock_guard lock(win.details().geolocation_worker_mutex);
    // A worker still running sees the dialog open again and goes on.
    if (win.details().geolocation_worker_running) return;
    // One that has ended, or is returning after it cleared its flag under this lock.
    if (win.details().geolocation_worker_thread.joinable()) win.details().geolocation_worker_thread.join();
    // Set here and not by the thread itself, so a second opening before the thread gets to run
    // does not start another.
    win.details().geolocation_worker_running = true;
    // The thread keeps a reference to the window's details state, which must outlive it.
    // std::jthread supplies the stop token as the last argument.
    win.details().geolocation_worker_thread =
        std::jthread([&details = win.details()](std::stop_token stop) { get_country_flags(details, stop); });
}

}  // namespace

void equalize_columns(GtkColumnView* view) {
    GListModel* columns = gtk_column_view_get_columns(view);
    const guint count = g_list_model_get_n_items(columns);
    // Also keeps the division below from dividing by zero.
    if (count == 0) return;
    const int width = gtk_widget_get_width(GTK_WIDGET(view));
    if (width <= 0) return;
    // Recorded for equalize_on_new_width, which compares the view's width with it at each frame.
    g_object_set_data(G_OBJECT(view), kEqualizedWidthKey, GINT_TO_POINTER(width));
    for (guint i = 0; i < count; ++i) {
        GObjectPtr<GtkColumnViewColumn> column =
            GObjectPtr<GtkColumnViewColumn>::adopt(GTK_COLUMN_VIEW_COLUMN(g_list_model_get_item(columns, i)));
        // Integer division: 503 pixels over five columns give 100 each, and 3 pixels stay unused.
        gtk_column_view_column_set_fixed_width(column.get(), width / static_cast<int>(count));
    }
}

void show_download_details_dialog(GtkButton*, MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    if (!task || !win.window()) return;

    // Set before the first update_details and before the worker starts, as both end at once when
    // it is false. These three fields belong to the window and carry over from the previous
    // dialog, so they are reset here.
    win.details().download_details_dialog_shown = true;
    win.details().details_dialog_message_actionrow_added = false;
    win.details().peers_added_counter = 0;

    auto d = std::make_shared<DetailsDialog>();
    // Window, task and torrent are set before any group is built, because the build functions read
    // them.
    d->window = win.ref();
    d->task = task;
    d->torrent = counts_as_torrent(*task);

    AdwPreferencesDialog* dialog = ADW_PREFERENCES_DIALOG(adw_preferences_dialog_new());
    d->dialog = ADW_DIALOG(dialog);
    adw_dialog_set_title(d->dialog, gettext("Download Details"));
    d->page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_dialog_add(dialog, d->page);
    // From here the dialog owns the struct through this copy, and the local `d` only lasts until
    // the function returns. Freeing the dialog deletes the copy.
    g_object_set_data_full(G_OBJECT(dialog), kContextKey, new std::shared_ptr<DetailsDialog>(d),
                           [](gpointer data) { delete static_cast<std::shared_ptr<DetailsDialog>*>(data); });

    const DownloadDetails details = task->details();
    build_message_group(*d);
    build_main_group(*d, task->row_state()->name(), task->url());
    if (d->torrent) {
        build_amounts_group(*d);
        build_peers_group(*d, d);
    }
    build_graph_group(*d);
    d->digests = build_digest_group(win, d->dialog, finished_files_of(*task));
    d->files_group = build_files_choice_group(win, task);
    // The same condition as in refresh_once. Setting the flag here keeps the first refresh from
    // adding the group a second time.
    const bool with_message = task->download_message_shown && !details.message.empty();
    if (with_message) {
        gtk_label_set_text(d->message_label, details.message.c_str());
        win.details().details_dialog_message_actionrow_added = true;
    }
    arrange_groups(*d, with_message);

    // Tied to the dialog as well, so no handler outlives it.
    GtkWindow* window = win.window();
    const std::array<const char*, 3> notifications{"notify::maximized", "notify::default-width",
                                                   "notify::default-height"};
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        // Passes the dialog to the handler as its last argument, from which context_of finds the
        // struct. The ids are kept so that on_closed can disconnect them.
        d->window_handlers[i] = g_signal_connect_object(window, notifications[i], G_CALLBACK(on_window_size_changed),
                                                        dialog, GConnectFlags(0));
    }
    update_size(d);

    g_signal_connect(dialog, "closed", G_CALLBACK(on_closed), nullptr);
    adw_dialog_present(d->dialog, GTK_WIDGET(window));
    // The first refresh waits for the main loop, after the dialog has been presented, and starts
    // the chain of one-second refreshes.
    post_to_main_loop([weak = WeakDialog(d)] { update_details(weak); });

    // Without this setting no lookup is made, and peers show only flags already in the cache.
    if (win.appconf().text("torrent_peers_ip_lookup") == "1") start_geolocation_worker(win);
}

void get_country_flags(DetailsDialogState& details, std::stop_token stop) {
    name_this_thread("plumo-flags");
    IpGeolocation service(geolocation_base());
    std::mutex rest_mutex;
    std::condition_variable_any rest;
    while (true) {
        if (details.download_details_dialog_shown) {
            // The addresses are copied under the lock so that it can be released before the slow
            // lookups, while the refresh may add entries to the cache.
            std::vector<std::string> unknown;
            {
                std::lock_guard lock(details.ip_geolocation_mutex);
                for (const auto& [address, flag] : details.ip_geolocation_cache) {
                    if (flag.empty()) unknown.push_back(address);
                }
            }
            for (const std::string& address : unknown) {
                // Leaves only the loop over addresses; the check under the worker mutex below then
                // clears the running flag and ends the thread.
                if (stop.stop_requested()) break;
                // The network call runs without the lock.
                const std::string flag = country_flag(service.country_code(address));
                // The entry stays empty, so the address is tried again on the next pass.
                if (flag.empty()) continue;
                std::lock_guard lock(details.ip_geolocation_mutex);
                details.ip_geolocation_cache[address] = flag;
            }
        }
        {
            std::lock_guard lock(details.geolocation_worker_mutex);
            // Test and clearing form one step under the mutex, so start_geolocation_worker cannot
            // find a running flag whose worker has already decided to end.
            if (!details.download_details_dialog_shown || stop.stop_requested()) {
                details.geolocation_worker_running = false;
                return;
            }
        }
        std::unique_lock lock(rest_mutex);
        // The predicate is always false, so the wait ends after 250 ms or as soon as a stop is
        // requested. New addresses do not wake it. The mutex guards no data and is there because
        // the wait needs one.
        rest.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
    }
}

}  // namespace plumo
