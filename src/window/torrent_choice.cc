/*
 * Puts a choice of files between a torrent file on disk and the engine.
 * add_torrent_file_with_choice reads and parses the file, then either adds it directly or opens
 * the dialog, whose Download button leads to the same add step. One ChoiceState, owned by the
 * dialog, is shared by its signal handlers as a raw pointer. The file checks alone hold the
 * choice: folder checks, the total and the Download button are worked out from them by
 * refresh_total after each change. Rows are built first, handlers connected next, and the first
 * refresh comes last.
 */
#include "window/torrent_choice.h"

#include "download/engine_session.h"
#include "gobject_ptr.h"
#include "log.h"
#include "magnet_metadata.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "undisguised_name.h"
#include "video_formats.h"
#include "window/main_window.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;
namespace {

// The dialog owns its ChoiceState as object data under this key, so the state is freed along with
// the dialog.
constexpr const char* kChoiceKey = "plumo-torrent-choice";

// One file row. Its place in `files` follows the order of the rows and skips padding files, so it
// is not interchangeable with `index`, the file's number in the torrent.
struct FileItem {
    int index = 0;
    std::int64_t length = 0;
    GtkCheckButton* check = nullptr;
};

// One folder row. Places stay valid while `files` grows during building, where pointers to its
// elements would not.
struct FolderItem {
    GtkCheckButton* check = nullptr;
    std::vector<std::size_t> files;   // every file below it, as places in `files`
};

// The widget pointers are borrowed from the dialog's tree, so they are of use only while the
// dialog lives.
struct ChoiceState {
    WindowRef window;
    TorrentChoiceMade done;
    std::vector<FileItem> files;
    std::vector<FolderItem> folders;
    GtkLabel* total = nullptr;
    GtkButton* download = nullptr;
    AdwDialog* dialog = nullptr;
    bool updating = false;   // the checks are being set from code: no handler reacts
    std::function<void()> declined;
    bool answered = false;   // Download was pressed
};

// For display only: the choice goes back as file numbers, so changing a name here cannot change
// which file is meant.
std::string shown_name(const std::string& name) { return without_terminal_escapes(undisguised_name(name)); }

// Recounts from the file checks, then sets each folder's check to match. It needs `total` and
// `download` to be set already.
void refresh_total(ChoiceState& state) {
    std::size_t count = 0;
    std::int64_t size = 0;
    for (const FileItem& file : state.files) {
        if (gtk_check_button_get_active(file.check)) {
            ++count;
            size += file.length;
        }
    }
    // The numbers go in after translation, so a translation may put the placeholders in another
    // order.
    std::string text = gettext("{count} of {total} files chosen, {size}");
    auto put = [&text](const std::string& key, const std::string& value) {
        text = with_placeholder(std::move(text), key, value);
    };
    put("{count}", std::to_string(count));
    put("{total}", std::to_string(state.files.size()));
    put("{size}", format_filesize(static_cast<double>(size)));
    gtk_label_set_text(state.total, text.c_str());
    // Nothing chosen would read as "everything" to the engine.
    gtk_widget_set_sensitive(GTK_WIDGET(state.download), count > 0);

    // Setting a check emits "toggled". Without the flag, a folder losing its tick because one file
    // went off would run its own handler and switch off the rest of its files.
    state.updating = true;
    for (FolderItem& folder : state.folders) {
        std::size_t on = 0;
        for (std::size_t place : folder.files) on += gtk_check_button_get_active(state.files[place].check) ? 1 : 0;
        // With 2 of 3 files on, the folder shows as inconsistent and is not ticked; with 3 of 3 it
        // is ticked. A folder with no shown files has 0 of 0, which the test for zero keeps
        // unticked.
        gtk_check_button_set_inconsistent(folder.check, on != 0 && on != folder.files.size());
        gtk_check_button_set_active(folder.check, on == folder.files.size() && on != 0);
    }
    state.updating = false;
}

// Sets many checks with a single recount at the end, instead of one for each file. The flag is a
// plain bool that refresh_total also clears, so the two uses must follow each other and not nest.
void set_files(ChoiceState& state, const std::vector<std::size_t>& places, bool active) {
    state.updating = true;
    for (std::size_t place : places) gtk_check_button_set_active(state.files[place].check, active);
    state.updating = false;
    refresh_total(state);
}

std::vector<std::size_t> all_places(const ChoiceState& state) {
    std::vector<std::size_t> places(state.files.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    return places;
}

// Appends one row to `list`, which then owns it; the returned pointer is borrowed. The margin on
// the check indents the row: depth 2 gives 48 pixels.
AdwActionRow* tree_row(GtkListBox* list, const std::string& title, std::int64_t length, int depth,
                       GtkCheckButton* check) {
    AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
    // Names come from the torrent and may hold "&" or "<", which must show as they are.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), shown_name(title).c_str());
    adw_action_row_set_subtitle(row, format_filesize(static_cast<double>(length)).c_str());
    gtk_widget_set_margin_start(GTK_WIDGET(check), depth * 24);
    gtk_widget_set_valign(GTK_WIDGET(check), GTK_ALIGN_CENTER);
    adw_action_row_add_prefix(row, GTK_WIDGET(check));
    // A click anywhere on the row toggles the check.
    adw_action_row_set_activatable_widget(row, GTK_WIDGET(check));
    gtk_list_box_append(list, GTK_WIDGET(row));
    return row;
}

// The rows of `folder` and everything below it; returns the places of its files.
std::vector<std::size_t> add_folder(ChoiceState& state, GtkListBox* list, const TorrentFolder& folder, int depth,
                                    const std::set<int>& ticked, bool with_row) {
    // A place and not a reference: the recursion below appends to state.folders, which may move
    // its elements.
    std::size_t folder_place = 0;
    if (with_row) {
        folder_place = state.folders.size();
        state.folders.push_back({GTK_CHECK_BUTTON(gtk_check_button_new()), {}});
        AdwActionRow* row = tree_row(list, folder.name, folder.length, depth, state.folders.back().check);
        gtk_widget_add_css_class(GTK_WIDGET(row), "heading");
        ++depth;
    }
    // Subfolders come before the folder's own files. A folder with one subfolder of two files and
    // one file of its own gets places 0, 1 and 2, while the subfolder keeps 0 and 1.
    std::vector<std::size_t> places;
    for (const TorrentFolder& sub : folder.folders) {
        std::vector<std::size_t> below = add_folder(state, list, sub, depth, ticked, true);
        places.insert(places.end(), below.begin(), below.end());
    }
    for (const TorrentFileEntry* file : folder.files) {
        // Padding files get no row and no item, so they count neither in the total nor in the
        // choice.
        if (file->padding) continue;
        GtkCheckButton* check = GTK_CHECK_BUTTON(gtk_check_button_new());
        // An empty `ticked` means that every file starts ticked, not none.
        gtk_check_button_set_active(check, ticked.empty() || ticked.count(file->index) != 0);
        places.push_back(state.files.size());
        state.files.push_back({file->index, file->length, check});
        tree_row(list, file->path.empty() ? std::string() : file->path.back(), file->length, depth, check);
    }
    if (with_row) state.folders[folder_place].files = places;
    return places;
}

GtkWidget* flat_button(const char* label) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_add_css_class(button, "flat");
    return button;
}

}  // namespace

// Only the exact text "0" turns the dialog off; an empty setting leaves it on.
bool torrent_choice_wanted(MainWindow& win) { return win.appconf().text("torrent_choose_files") != "0"; }

AdwDialog* show_torrent_choice_dialog(MainWindow& win, const TorrentContents& contents,
                                      const std::vector<int>& chosen, TorrentChoiceMade done,
                                      std::function<void()> declined) {
    auto* state = new ChoiceState{win.ref(), std::move(done)};
    state->declined = std::move(declined);
    AdwDialog* dialog = adw_dialog_new();
    state->dialog = dialog;
    // From here the dialog frees the state; nothing else may delete it.
    g_object_set_data_full(G_OBJECT(dialog), kChoiceKey, state,
                           [](gpointer data) { delete static_cast<ChoiceState*>(data); });
    adw_dialog_set_title(dialog, gettext("Choose Files"));
    adw_dialog_set_content_width(dialog, 560);
    adw_dialog_set_content_height(dialog, 520);

    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(list, "boxed-list");
    // Needed only while the rows are made: the state copies each file's number and length out of
    // it.
    const TorrentFolder tree = torrent_file_tree(contents);
    const std::set<int> ticked(chosen.begin(), chosen.end());
    // A single file stands alone; a folder torrent shows its folder as the top of the tree.
    add_folder(*state, GTK_LIST_BOX(list), tree, 0, ticked, !contents.single_file);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                        gtk_widget_set_margin_end}) {
        margin(box, 12);
    }
    gtk_box_append(GTK_BOX(box), list);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), box);
    gtk_widget_set_vexpand(scrolled, TRUE);

    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                        gtk_widget_set_margin_end}) {
        margin(bottom, 6);
    }
    GtkWidget* select_all = flat_button(gettext("Select All"));
    GtkWidget* select_none = flat_button(gettext("Select None"));
    state->total = GTK_LABEL(gtk_label_new(nullptr));
    gtk_widget_add_css_class(GTK_WIDGET(state->total), "dim-label");
    gtk_widget_set_hexpand(GTK_WIDGET(state->total), TRUE);
    state->download = GTK_BUTTON(gtk_button_new_with_label(gettext("Download")));
    gtk_widget_add_css_class(GTK_WIDGET(state->download), "suggested-action");
    for (GtkWidget* part : {select_all, select_none, GTK_WIDGET(state->total), GTK_WIDGET(state->download)}) {
        gtk_box_append(GTK_BOX(bottom), part);
    }

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), adw_header_bar_new());
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), scrolled);
    adw_toolbar_view_add_bottom_bar(ADW_TOOLBAR_VIEW(toolbar), bottom);
    adw_dialog_set_child(dialog, toolbar);

    // Connected only after add_folder has set the first ticks, which would otherwise call
    // refresh_total before the label and the button exist.
    for (FileItem& file : state->files) {
        g_signal_connect(file.check, "toggled", G_CALLBACK(+[](GtkCheckButton*, gpointer data) {
                             auto* state = static_cast<ChoiceState*>(data);
                             if (!state->updating) refresh_total(*state);
                         }),
                         state);
    }
    for (std::size_t i = 0; i < state->folders.size(); ++i) {
        // Place 0 is stored as a null pointer, which reads back as 0, so the first folder needs no
        // special case.
        g_object_set_data(G_OBJECT(state->folders[i].check), "plumo-folder", GSIZE_TO_POINTER(i));
        g_signal_connect(state->folders[i].check, "toggled", G_CALLBACK(+[](GtkCheckButton* check, gpointer data) {
                             auto* state = static_cast<ChoiceState*>(data);
                             if (state->updating) return;
                             const std::size_t place = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(check), "plumo-folder"));
                             // The check already has its new value here. A partly chosen folder is
                             // unticked underneath, so a click on it switches all its files on.
                             set_files(*state, state->folders[place].files, gtk_check_button_get_active(check));
                         }),
                         state);
    }
    g_signal_connect(select_all, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* state = static_cast<ChoiceState*>(data);
                         set_files(*state, all_places(*state), true);
                     }),
                     state);
    g_signal_connect(select_none, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* state = static_cast<ChoiceState*>(data);
                         set_files(*state, all_places(*state), false);
                     }),
                     state);
    g_signal_connect(state->download, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* state = static_cast<ChoiceState*>(data);
                         std::vector<int> chosen;
                         // Collected in row order, so the numbers need not be ascending.
                         for (const FileItem& file : state->files) {
                             if (gtk_check_button_get_active(file.check)) chosen.push_back(file.index);
                         }
                         // Keeps the promise that `done` never gets an empty choice, whatever the
                         // button's state.
                         if (chosen.empty()) return;
                         // The dialog (and this state) goes with the close; keep what is needed.
                         TorrentChoiceMade done = state->done;
                         WindowRef window = state->window;
                         // Set before the close, so that the "closed" handler does not take it for
                         // a refusal and run `declined`.
                         state->answered = true;
                         adw_dialog_close(state->dialog);
                         // Uses only the local copies, and does nothing if the window has gone.
                         if (MainWindow* win = window.get()) done(*win, std::move(chosen));
                     }),
                     state);
    g_signal_connect(dialog, "closed", G_CALLBACK(+[](AdwDialog*, gpointer data) {
                         auto* state = static_cast<ChoiceState*>(data);
                         if (state->answered || !state->declined) return;
                         // Keeps `declined` from running a second time should "closed" be emitted
                         // again.
                         state->answered = true;
                         if (state->window.get()) state->declined();
                     }),
                     state);
    // Fills the label and sets the folder checks and the button for the starting choice, before
    // anything shows.
    refresh_total(*state);
    adw_dialog_present(dialog, GTK_WIDGET(win.window()));
    return dialog;
}

void add_torrent_file_with_choice(MainWindow& win, const std::string& path, Json options,
                                  std::function<void(MainWindow&, const std::string& refusal)> added) {
    // Holds copies of `path` and `added`, as the dialog may call it long after this function has
    // returned.
    auto add = [path, added](MainWindow& win, Json options) {
        // Without an engine api nothing is added and `added` is not called.
        if (!win.engine().api) return;
        win.engine_session()->add_torrent(win.engine().api, path, options,
                                          [ref = win.ref(), added](const std::string& refusal) {
                                              // The answer may come after the window has closed;
                                              // it is then dropped.
                                              if (MainWindow* win = ref.get()) added(*win, refusal);
                                          });
    };
    TorrentContents contents;
    std::string bytes;
    // When the dialog is not wanted, `bytes` stays empty and the test below sends the file
    // straight to the engine.
    if (torrent_choice_wanted(win) && win.window()) {
        std::ifstream in(path, std::ios::binary);
        // Read no further than the largest torrent taken.
        bytes.resize(kMaxTorrentFileSize + 1);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A full read means the file is over the limit, so the bytes are dropped. A shorter file
        // ends early and fails the stream: 1000 bytes give a count of 1000, which is kept. A file
        // that does not open counts 0.
        bytes.resize(in ? 0 : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    // A file that cannot be read as a torrent goes to the engine as it is, which says why; a
    // torrent of one file leaves nothing to choose.
    const auto shown_files = [&contents] {
        return std::count_if(contents.files.begin(), contents.files.end(),
                             [](const TorrentFileEntry& file) { return !file.padding; });
    };
    // The order matters: parsing fills `contents` before shown_files counts it. Two files of which
    // one is padding count as 1, so no dialog opens.
    if (bytes.empty() || !read_torrent_contents(bytes, contents).ok() || shown_files() < 2) {
        add(win, std::move(options));
        return;
    }
    // Counts padding files too, so it can be higher than the total the dialog shows.
    const int file_count = static_cast<int>(contents.files.size());
    // The empty list ticks every file. No `declined` is given, so closing the dialog adds nothing
    // and `added` is not called.
    show_torrent_choice_dialog(win, contents, {}, [add, options, file_count](MainWindow& win, std::vector<int> chosen) {
        // A copy, because the captured `options` is const inside the lambda.
        Json with_choice = options;
        with_choice.update(chosen_files_options(chosen, file_count));
        add(win, std::move(with_choice));
    });
}

}  // namespace plumo
