/*
 * Builds the pane shown beside the download list and carries out what its controls ask for.
 * window_create_sidebar is the entry point: it registers the actions, then the shortcuts, then
 * assembles the header bar, the address box and the filter buttons and hands the pane to the split
 * view. The widgets made on the way are stored in win.sidebar(), and the completion actions and
 * label in win.completion(); the handlers and the show, hide and set functions find them there
 * later, so a widget must be stored before a handler that reads it can run. Menu items and
 * shortcuts reach the code through action names, buttons through their signals, and several of
 * them end in the same functions.
 */
#include "window/sidebar.h"

#include "app/exit_program.h"
#include "app/tray_link.h"
#include "download/engine_session.h"
#include "gobject_ptr.h"
#include "log.h"
#include "platform/folder_opener.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/add_options.h"
#include "window/content.h"
#include "window/duplicate_add.h"
#include "window/history_rows.h"
#include "window/main_window.h"
#include "window/preferences.h"
#include "window/shortcuts.h"
#include "window/stop_confirmation.h"
#include "window/torrent_choice.h"
#include "window/videos.h"
#include "window/window_operations.h"

#include "build-config.h"

#include <memory>
#include <optional>

namespace plumo {

using stringstorage::gettext;

namespace {

// Compares the tail of the text byte for byte, so the case of letters counts. "a.torrent" has 9
// bytes and the suffix ".torrent" 8, so the comparison starts at position 1.
bool ends_with(const std::string& text, const std::string& suffix) {
    // The length test comes first because the sizes are unsigned: for a text shorter than the
    // suffix the subtraction below would wrap to a huge position and compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Creates one action without a parameter, ties it to a function and adds it to the map. The name
// goes in without the "app." that menus and accelerators put before it. Since run is a plain
// function pointer, a lambda given for it cannot capture anything; whatever it needs must come
// from the window or the version.
GObjectPtr<GSimpleAction> add_window_action(MainWindow& win, GActionMap* actions,
                                            const std::string& version, const char* name,
                                            bool enabled,
                                            void (*run)(MainWindow&, const std::string&)) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
    g_simple_action_set_enabled(action.get(), enabled);
    // The version is copied into the handler, because the caller's string need not live as long as
    // the action.
    win.ref().connect(action.get(), "activate",
                      [version, run](MainWindow& win, GSimpleAction*, GVariant*) { run(win, version); });
    // The map takes a reference of its own, so a caller may drop the returned pointer and the
    // action stays registered. An action already in the map under the same name is replaced.
    g_action_map_add_action(actions, G_ACTION(action.get()));
    return action;
}

namespace {

// Choosing a completion mode switches the other one off; choosing the active one again
// switches it off.
void toggle_completion_mode(MainWindow& win, bool shutdown) {
    // The two references let one body serve both modes. With exit_mode on and shutdown chosen,
    // chosen is shutdown_mode (false) and other is exit_mode (true); the function ends with them
    // swapped and the label reading "Shutdown on Completion".
    bool& chosen = shutdown ? win.completion().shutdown_mode : win.completion().exit_mode;
    bool& other = shutdown ? win.completion().exit_mode : win.completion().shutdown_mode;
    GtkLabel* label = win.completion().sidebar_exit_on_completion_label.get();
    // One label serves both modes, so it is taken down before the branch: switching off then needs
    // no more than clearing the flag.
    hide_sidebar_status_label(win, label);
    if (chosen) {
        chosen = false;
        return;
    }
    chosen = true;
    // Keeps at most one mode on. The early return above can rely on this: when the chosen mode was
    // on, the other was already off.
    other = false;
    gtk_label_set_text(label, shutdown ? gettext("Shutdown on Completion")
                                       : gettext("Exit on Completion"));
    show_sidebar_status_label(win, label);
}

// The names given here are the ones build_menu_model refers to with "app." in front. A menu item
// whose action is not registered is greyed out by GTK without any error, so a name has to be
// changed in both places.
void register_actions(MainWindow& win, GActionMap* actions, const std::string& version) {
    add_window_action(win, actions, version, "background_mode", true,
                      [](MainWindow& w, const std::string&) { exitProgram(w, true); });
    // The way back from background mode that the background notification offers.
    add_window_action(win, actions, version, "show-window", true,
                      [](MainWindow& w, const std::string&) { show_from_tray(w); });
    add_window_action(win, actions, version, "cancel_all_downloads", true,
                      [](MainWindow& w, const std::string&) { ask_cancel_all(w); });
    register_history_actions(win, actions);
    add_window_action(win, actions, version, "downloads_folder", true,
                      [](MainWindow& w, const std::string&) { open_downloads_folder(w); });
    add_window_action(win, actions, version, "quit_plumo", true, [](MainWindow& w, const std::string&) {
        // Quitting can be asked for again while the exit is under way; the second request is
        // dropped. The false asks for the full exit, where background_mode above passes true.
        if (!w.terminating()) exitProgram(w, false);
    });
    add_window_action(win, actions, version, "about", true,
                      [](MainWindow& w, const std::string& v) { show_about(w, v); });
    // Enabled by the engine watcher only while something downloads.
    win.completion().shutdown_action = add_window_action(
        win, actions, version, "shutdown_on_completion", false,
        [](MainWindow& w, const std::string&) { toggle_completion_mode(w, true); });
    // Starts disabled like the shutdown action, which greys its menu item, and is kept in
    // win.completion() so that it can be enabled after this function has returned.
    win.completion().exit_action = add_window_action(
        win, actions, version, "exit_on_completion", false,
        [](MainWindow& w, const std::string&) { toggle_completion_mode(w, false); });
}

// The downloads' items first; then, as GNOME applications have them, Preferences, Keyboard
// Shortcuts and About; Quit last. The completion modes are in a submenu of their own.
GObjectPtr<GMenu> build_menu_model() {
    // Each menu is adopted by a local pointer and released on return; the parent model holds its
    // own reference to every section and submenu linked into it.
    auto downloads = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(downloads.get(), gettext("Background Mode"), "app.background_mode");
    g_menu_append(downloads.get(), gettext("Cancel All"), "app.cancel_all_downloads");
    g_menu_append(downloads.get(), gettext("Clear Finished"), "app.clear_finished");
    g_menu_append(downloads.get(), gettext("Open Download Folder"), "app.downloads_folder");
    auto completion = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(completion.get(), gettext("Exit on Completion"), "app.exit_on_completion");
    g_menu_append(completion.get(), gettext("Shutdown on Completion"),
                  "app.shutdown_on_completion");
    g_menu_append_submenu(downloads.get(), gettext("Completion Options"), G_MENU_MODEL(completion.get()));
    auto application = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(application.get(), gettext("Preferences"), "app.preferences");
    g_menu_append(application.get(), gettext("Keyboard Shortcuts"), "app.shortcuts");
    g_menu_append(application.get(), gettext("About Plumo"), "app.about");
    auto ending = GObjectPtr<GMenu>::adopt(g_menu_new());
    // The action's name cannot carry an accelerator; the item shows the one of "app.quit",
    // the same exit.
    auto quit = GObjectPtr<GMenuItem>::adopt(g_menu_item_new(gettext("Quit"), "app.quit_plumo"));
    // This attribute only makes the menu draw the key; it binds nothing. The binding comes from
    // the "quit" entry of keyboard_shortcuts(), so a new key there must be repeated here.
    g_menu_item_set_attribute(quit.get(), "accel", "s", "<Control>q");
    // Appending copies the item's attributes into the menu, so the accelerator has to be set
    // before this call; a later change to the item would not show.
    g_menu_append_item(ending.get(), quit.get());

    auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
    // Sections without a label are set apart by a separator line and carry no heading.
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(downloads.get()));
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(application.get()));
    g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(ending.get()));
    return menu;
}

// --- widgets ---

// A horizontal box of an icon and a label.
GtkWidget* icon_and_label(const char* icon_name, const char* text, int spacing,
                          GtkImage** icon_out = nullptr, GtkLabel** label_out = nullptr) {
    // The pointers handed out through icon_out and label_out are borrowed: the box owns both
    // widgets, and they are valid only while it keeps them. A caller that needs neither leaves the
    // arguments out.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    GtkWidget* icon = gtk_image_new_from_icon_name(icon_name);
    GtkWidget* label = gtk_label_new(text);
    gtk_box_append(GTK_BOX(box), icon);
    gtk_box_append(GTK_BOX(box), label);
    if (icon_out) *icon_out = GTK_IMAGE(icon);
    if (label_out) *label_out = GTK_LABEL(label);
    return box;
}

GtkWidget* build_header_bar(MainWindow& win, const std::string& version) {
    GtkWidget* header_bar = adw_header_bar_new();
    gtk_widget_add_css_class(header_bar, "flat");

    GtkWidget* preferences = gtk_button_new_from_icon_name("applications-system-symbolic");
    gtk_widget_set_tooltip_text(preferences, gettext("Preferences"));
    // The button passes itself to show_preferences, while the shortcut's open_preferences passes
    // null there; both lead to the same dialog.
    win.ref().connect(preferences, "clicked", [version](MainWindow& win, GtkButton* button) {
        show_preferences(button, win, win.app(), version);
    });

    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_widget_set_tooltip_text(menu_button, gettext("Other"));
    // GTK opens the menu of a primary menu button on F10.
    gtk_menu_button_set_primary(GTK_MENU_BUTTON(menu_button), TRUE);
    GObjectPtr<GMenu> menu = build_menu_model();
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(menu.get()));
    // Kept for open_main_menu, which pops up this same button when the action is run from a
    // shortcut.
    win.sidebar().main_menu_button = GTK_MENU_BUTTON(menu_button);
    // Widgets packed at the end fill from the edge inwards, so the menu button, packed first, sits
    // outermost and the preferences button lands on its inner side. Swapping the two calls swaps
    // the buttons.
    adw_header_bar_pack_end(ADW_HEADER_BAR(header_bar), menu_button);
    // Beside the menu, not at the start: over a narrow window the sidebar slides in where the
    // button that showed it was, and a second click must not open the preferences.
    adw_header_bar_pack_end(ADW_HEADER_BAR(header_bar), preferences);
    return header_bar;
}

// The address is taken out of the entry before the download starts.
void connect_start_button(MainWindow& win, GtkButton* button, GtkWidget* entry,
                          void (*start)(MainWindow&, const std::string&)) {
    win.ref().connect(button, "clicked", [editable = GTK_EDITABLE(entry), start](MainWindow& win, GtkButton*) {
        // The text must be copied before the entry is cleared, because the pointer GTK returns
        // belongs to the entry and does not survive the change. Clearing also emits "changed", so
        // both start buttons are already insensitive when start runs, and a second click cannot
        // submit the same address again.
        std::string url = gtk_editable_get_text(editable);
        gtk_editable_set_text(editable, "");
        start(win, url);
    });
}

// on_download_entry_changed: any text, blanks included, can be submitted.
void connect_url_entry(MainWindow& win, GtkWidget* entry) {
    win.ref().connect(entry, "changed", [](MainWindow& win, GtkEditable* editable) {
        // GTK gives an empty string, not null, for an empty entry, so looking at the first byte is
        // enough.
        bool has_text = *gtk_editable_get_text(editable) != '\0';
        gtk_widget_set_sensitive(GTK_WIDGET(win.sidebar().download_button), has_text);
        gtk_widget_set_sensitive(GTK_WIDGET(win.sidebar().video_button), has_text);
    });
    // Enter in the entry is the Download button.
    win.ref().connect(entry, "activate", [](MainWindow& win, GtkEntry*) {
        // Emitting "clicked" by name runs the handlers even on an insensitive button. Without this
        // test, Enter in an empty entry would start a download with an empty address.
        if (gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().download_button))) {
            g_signal_emit_by_name(win.sidebar().download_button, "clicked");
        }
    });
}

// Starts insensitive because the entry beside it starts empty; from then on the entry's "changed"
// handler decides. The icon and the label are handed out so that they can be altered without
// rebuilding the button.
GtkButton* build_start_button(const char* icon_name, const char* text, GtkImage** icon,
                              GtkLabel** label) {
    GtkButton* button = GTK_BUTTON(gtk_button_new());
    gtk_widget_add_css_class(GTK_WIDGET(button), "suggested-action");
    gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
    gtk_button_set_child(button, icon_and_label(icon_name, text, 8, icon, label));
    return button;
}

// Receives the chooser's answer; the dialog comes back as the source object. The finish call gives
// a new reference to the file, which adopt takes over.
void on_add_torrent(MainWindow& win, GObject* source, GAsyncResult* result) {
    GErrorSlot error;
    auto file = GObjectPtr<GFile>::adopt(
        gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), result, error.out()));
    // Cancelled or failed: nothing to say.
    if (!file) return;
    // A file that has no local path, such as one on some remote locations, yields null here, and
    // nothing is added.
    GCharPtr path(g_file_get_path(file.get()));
    if (path) add_torrent_file(win, path.get());
}

}  // namespace

// Opens the file chooser and returns at once; the choice arrives in on_add_torrent. The button and
// the "add-torrent" shortcut both come here.
void on_add_torrent_clicked(MainWindow& win) {
    if (!win.window()) return;
    auto filter = GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), gettext("Torrent Files"));
    // The same ending that add_torrent_file tests for. If another kind of file is to be accepted,
    // both have to change.
    gtk_file_filter_add_pattern(filter.get(), "*.torrent");
    auto dialog = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
    gtk_file_dialog_set_title(dialog.get(), gettext("Open Torrent File"));
    // Only torrent files can be chosen; the filter is the list's one entry.
    auto filters = GObjectPtr<GListStore>::adopt(g_list_store_new(GTK_TYPE_FILE_FILTER));
    g_list_store_append(filters.get(), filter.get());
    gtk_file_dialog_set_filters(dialog.get(), G_LIST_MODEL(filters.get()));
    gtk_file_dialog_set_default_filter(dialog.get(), filter.get());
    // Where a browser leaves the torrent files it fetched.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) {
        // The starting folder is set only if GLib names a download directory and it exists;
        // otherwise the chooser picks its own.
        auto folder = GObjectPtr<GFile>::adopt(g_file_new_for_path(downloads));
        gtk_file_dialog_set_initial_folder(dialog.get(), folder.get());
    }
    // The starter captures the local dialog by reference, so it has to run before this function
    // returns. The dialog itself may outlive the local pointer, as GTK holds a reference to it
    // until the operation is finished.
    win.ref().call_async(
        [&](GAsyncReadyCallback answered, gpointer data) {
            gtk_file_dialog_open(dialog.get(), win.window(), nullptr, answered, data);
        },
        on_add_torrent);
}

namespace {

// The order matters in two places: the options button is built from the entry, and the handlers
// connected below read both start buttons from win.sidebar(), so those are created and stored
// first. The returned frame owns everything inside it.
GtkWidget* build_add_download_box(MainWindow& win) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_margin_top(box, 8);
    gtk_widget_set_margin_bottom(box, 8);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);

    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), gettext("URL"));
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_URL);
    win.sidebar().url_entry = GTK_ENTRY(entry);
    gtk_box_append(GTK_BOX(box), entry);

    win.sidebar().download_button = build_start_button("folder-download-symbolic", gettext("Download"),
                                             &win.sidebar().download_button_icon, &win.sidebar().download_button_text);
    // The Download button, with the options of the address beside it.
    GtkWidget* download_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_hexpand(GTK_WIDGET(win.sidebar().download_button), TRUE);
    gtk_box_append(GTK_BOX(download_line), GTK_WIDGET(win.sidebar().download_button));
    win.sidebar().add_options_button = build_add_options_button(win, GTK_EDITABLE(entry));
    gtk_box_append(GTK_BOX(download_line), GTK_WIDGET(win.sidebar().add_options_button));
    gtk_box_append(GTK_BOX(box), download_line);
    win.sidebar().video_button = build_start_button("camera-video-symbolic", gettext("Video / Audio"),
                                          &win.sidebar().video_button_icon, &win.sidebar().video_button_text);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(win.sidebar().video_button));
    connect_url_entry(win, entry);
    connect_start_button(win, win.sidebar().download_button, entry,
                         add_from_entry);
    connect_start_button(win, win.sidebar().video_button, entry, on_video_clicked);

    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_margin_top(separator, 8);
    gtk_widget_set_margin_bottom(separator, 8);
    gtk_box_append(GTK_BOX(box), separator);

    win.sidebar().add_torrent_button = GTK_BUTTON(gtk_button_new());
    // The button is created empty and gets its content, style and sensitivity here, from the same
    // function that redraws it later. That function does nothing until add_torrent_button is
    // stored.
    set_torrent_button_form(win);
    win.ref().connect(win.sidebar().add_torrent_button, "clicked",
                      [](MainWindow& win, GtkButton*) { on_add_torrent_clicked(win); });
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(win.sidebar().add_torrent_button));

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_set_margin_bottom(frame, 8);
    gtk_frame_set_child(GTK_FRAME(frame), box);
    return frame;
}

// One row of the filter table. The label is already translated, the name is the filter handed to
// filter_download_list, and the member pointer says which field of SidebarWidgets receives the
// button, so one loop can fill them all.
struct FilterButtonEntry {
    const char* label;
    const char* icon;
    const char* name;
    GtkToggleButton* SidebarWidgets::*button;
};

// The table is built anew on each call, because its labels are looked up through gettext at that
// moment.
GtkWidget* build_filter_box(MainWindow& win) {
    const FilterButtonEntry buttons[] = {
        {gettext("All"), "radio-symbolic", "show_all", &SidebarWidgets::filter_button_show_all},
        {gettext("In Progress"), "content-loading-symbolic", "show_downloading",
         &SidebarWidgets::filter_button_show_downloading},
        {gettext("Completed"), "object-select-symbolic", "show_completed",
         &SidebarWidgets::filter_button_show_completed},
        {gettext("Seeding"), "go-up-symbolic", "show_seeding", &SidebarWidgets::filter_button_show_seeding},
        {gettext("Failed"), "process-stop-symbolic", "show_failed",
         &SidebarWidgets::filter_button_show_failed},
    };
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    for (const auto& [label_text, icon, name, member] : buttons) {
        GtkLabel* label = nullptr;
        GtkWidget* content = icon_and_label(icon, label_text, 10, nullptr, &label);
        gtk_widget_add_css_class(GTK_WIDGET(label), "body");
        gtk_widget_set_margin_top(content, 8);
        gtk_widget_set_margin_bottom(content, 8);

        GtkToggleButton* button = GTK_TOGGLE_BUTTON(gtk_toggle_button_new());
        gtk_widget_add_css_class(GTK_WIDGET(button), "flat");
        gtk_button_set_child(GTK_BUTTON(button), content);
        // Set before "toggled" is connected, so that pressing "All" in advance does not run the
        // filter while the window is still being built. The string conversion makes this a
        // comparison of text; two plain char pointers would be compared by address.
        gtk_toggle_button_set_active(button, std::string(name) == "show_all");
        win.sidebar().*member = button;
        // The buttons are not joined in a GTK group, so GTK does not release the others when one
        // is pressed; the handler gets the clicked button and its filter name to work with. The
        // connection is stored under the button so it can be looked up from it.
        win.sidebar().filter_button_handlers[button] = win.ref().connect(
            button, "toggled", [name = std::string(name)](MainWindow& win, GtkToggleButton* clicked) {
                filter_download_list(win, clicked, name);
            });
        gtk_box_append(GTK_BOX(box), GTK_WIDGET(button));
    }
    return box;
}

// Makes a label that is not yet in any container. Taking the floating reference gives the caller
// real ownership, which lets the label be put into the sidebar and removed again many times;
// without it, the first removal would destroy the label.
GObjectPtr<GtkLabel> status_label(const char* text) {
    auto label = GObjectPtr<GtkLabel>::take_floating(GTK_LABEL(gtk_label_new(text)));
    gtk_widget_add_css_class(GTK_WIDGET(label.get()), "dim-label");
    return label;
}

// --- outside actions ---

void show_failure(MainWindow& win, const std::string& heading, const std::string& reason) {
    // The line is written to the log as "heading: reason". The headings passed in this code come
    // from gettext, so the log carries them in the user's language.
    log_line(heading + ": " + reason);
    win.show_message(heading, reason);
}

// Turns the translated notes into the list markup the About dialog accepts. Each note is escaped
// because a translation may contain markup characters: "a & b" becomes "<li>a &amp; b</li>",
// whereas a bare ampersand would make the markup invalid.
std::string release_notes_markup() {
    const char* notes[] = {
        gettext("New download details window added for details like individual download "
                "speed, torrent peers etc."),
        gettext("New open file button added for completed downloads."),
        gettext("Retrying failed downloads is now more reliable."),
    };
    std::string markup = "<ul>";
    for (const char* note : notes) {
        GCharPtr escaped(g_markup_escape_text(note, -1));
        markup += std::string("<li>") + escaped.get() + "</li>";
    }
    return markup + "</ul>";
}

// Joins the translated sentences with the names of the dependencies, which stay untranslated, one
// per line as "- aria2". A new dependency needs only a new entry in the array.
std::string copyright_text() {
    constexpr const char* kDependencies[] = {
        "aria2",   "yt-dlp",  "FFmpeg", "GTK 4",   "libadwaita",     "GLib",
        "Meson",   "OpenSSL", "libcurl", "libsecret", "nlohmann/json",
    };
    std::string text = "© 2025 ";
    text += gettext("The Plumo developers");
    text += "\n\n";
    text += gettext("This application relies on the following pieces of software:");
    text += "\n\n";
    for (const char* dependency : kDependencies) text += std::string("- ") + dependency + "\n";
    text += "\n";
    text += gettext("The licenses of all of these pieces of software can be found in the "
                    "dependencies_information directory in this application's app directory.");
    return text;
}

// Desktop programs that go well with a download manager, each with its application ID so the
// dialog can offer its page.
void add_other_applications(AdwAboutDialog* about) {
    const struct {
        const char* id;
        const char* name;
        const char* summary;
    } others[] = {
        {"org.gnome.Nautilus", gettext("Files"), gettext("Access and organize files")},
        {"org.gnome.Showtime", gettext("Video Player"), gettext("Watch your videos")},
        {"org.gnome.FileRoller", gettext("File Roller"), gettext("Open, modify and create compressed archive files")},
    };
    for (const auto& [id, name, summary] : others) adw_about_dialog_add_other_app(about, id, name, summary);
}

}  // namespace

// The window and its split view must exist before this runs: the pane is handed to the split view
// at the end, and both the torrent button's content and the remote label are skipped while
// win.window() is null.
void window_create_sidebar(MainWindow& win, AdwApplication* application, const std::string& version) {
    register_actions(win, G_ACTION_MAP(application), version);
    register_shortcuts(win, GTK_APPLICATION(application), version);

    GtkWidget* pane = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(pane), build_header_bar(win, version));

    win.sidebar().sidebar_content_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 2));
    GtkWidget* content = GTK_WIDGET(win.sidebar().sidebar_content_box);
    gtk_widget_set_margin_start(content, 4);
    gtk_widget_set_margin_end(content, 4);
    gtk_widget_set_margin_bottom(content, 4);
    gtk_widget_set_vexpand(content, TRUE);
    gtk_box_append(win.sidebar().sidebar_content_box, build_add_download_box(win));
    gtk_box_append(win.sidebar().sidebar_content_box, build_filter_box(win));
    // An empty box that takes up the spare height. Status labels are appended after it, which is
    // what puts them at the bottom of the sidebar instead of right under the filters.
    GtkWidget* push_down = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_vexpand(push_down, TRUE);
    gtk_box_append(win.sidebar().sidebar_content_box, push_down);
    gtk_box_append(GTK_BOX(pane), content);

    // The labels are created here but stay out of the sidebar until something shows them; only
    // remote mode is checked at once. The completion label starts without text because
    // toggle_completion_mode writes it before each showing.
    win.sidebar().sidebar_remote_mode_label = status_label(gettext("Remote Mode"));
    win.sidebar().sidebar_speed_limited_label = status_label(gettext("Speed Limited"));
    win.sidebar().sidebar_scheduler_label = status_label(gettext("Scheduler enabled"));
    win.completion().sidebar_exit_on_completion_label = status_label("");
    if (win.appconf().text("remote") == "1") {
        show_sidebar_status_label(win, win.sidebar().sidebar_remote_mode_label.get());
    }

    adw_overlay_split_view_set_sidebar(win.overlay_split_view(), pane);
}

// Appends the label at the very bottom. It is removed first because a widget that already has a
// parent cannot be appended again; a label shown twice therefore appears once and moves to the
// end. With "Remote Mode" above "Speed Limited", showing the first again puts it below the second.
void show_sidebar_status_label(MainWindow& win, GtkLabel* label) {
    if (!win.window() || !win.sidebar().sidebar_content_box || !label) return;
    hide_sidebar_status_label(win, label);
    gtk_box_append(win.sidebar().sidebar_content_box, GTK_WIDGET(label));
}

// Changes the label's text and colour but not whether it is shown. The label lives on outside the
// sidebar, so a change made while it is hidden appears at the next showing. Repeating the same
// answer has no further effect, as GTK ignores adding a present class or removing an absent one.
void show_remote_engine_answering(MainWindow& win, bool answering) {
    GtkLabel* label = win.sidebar().sidebar_remote_mode_label.get();
    if (!win.window() || !label) return;
    gtk_label_set_text(label, answering ? gettext("Remote Mode") : gettext("Remote engine not answering"));
    if (answering) {
        gtk_widget_remove_css_class(GTK_WIDGET(label), "error");
    } else {
        gtk_widget_add_css_class(GTK_WIDGET(label), "error");
    }
}

void hide_sidebar_status_label(MainWindow& win, GtkLabel* label) {
    if (!win.window() || !win.sidebar().sidebar_content_box || !label) return;
    // gtk_box_remove accepts only a child of that box, so the parent is checked first; hiding a
    // label that is not shown does nothing.
    if (gtk_widget_get_parent(GTK_WIDGET(label)) == GTK_WIDGET(win.sidebar().sidebar_content_box)) {
        gtk_box_remove(win.sidebar().sidebar_content_box, GTK_WIDGET(label));
    }
}

// Redraws the torrent button from the "torrent_enabled" setting and can be called again whenever
// that changes. Any value other than "1", an empty one included, counts as off.
void set_torrent_button_form(MainWindow& win) {
    if (!win.window() || !win.sidebar().add_torrent_button) return;
    GtkWidget* button = GTK_WIDGET(win.sidebar().add_torrent_button);
    bool enabled = win.appconf().text("torrent_enabled") == "1";
    win.sidebar().torrent_button_box =
        GTK_BOX(enabled ? icon_and_label("document-open-symbolic", gettext("Torrent"), 8)
                        : gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8));
    if (!enabled) gtk_box_append(win.sidebar().torrent_button_box, gtk_label_new(gettext("Torrenting Disabled")));
    // The new child replaces the old one, which the button then releases. torrent_button_box was
    // pointed at the new box above, so it does not keep the address of the released one.
    gtk_button_set_child(win.sidebar().add_torrent_button, GTK_WIDGET(win.sidebar().torrent_button_box));
    if (enabled) {
        gtk_widget_add_css_class(button, "suggested-action");
    } else {
        gtk_widget_remove_css_class(button, "suggested-action");
    }
    // This also governs the "add-torrent" shortcut, which checks the button's sensitivity before
    // opening the chooser.
    gtk_widget_set_sensitive(button, enabled);
}

// A path with another ending, or a call made while there is no engine interface, is ignored
// without a message. The handler keeps its own copy of the path, so it does not depend on the
// caller's string.
void add_torrent_file(MainWindow& win, const std::string& path) {
    if (!ends_with(path, ".torrent") || !win.engine().api) return;
    // The engine's global download directory applies: no options.
    add_torrent_file_with_choice(win, path, Json::object(), [path](MainWindow& win, const std::string& refusal) {
        // An empty refusal means the file was accepted; otherwise it is the reason shown to the
        // user.
        if (refusal.empty()) {
            log_line("Torrent file added: " + path);
        } else {
            show_failure(win, gettext("Couldn't add the torrent file"), refusal);
        }
    });
}

void open_downloads_folder(MainWindow& win) {
    // The local folder, in remote mode too.
    const std::string folder = win.appconf().text("download_directory");
    // The answer is dropped once the window has gone.
    open_folder(folder, [ref = win.ref()](const std::string& reason) {
        // The inner win hides the function's parameter on purpose of lifetime: the lambda holds
        // only the reference and asks it for the window when the answer comes.
        if (MainWindow* win = ref.get()) show_failure(*win, gettext("Couldn't open the download folder"), reason);
    });
}

// The dialog is filled completely before it is presented. A sidebar that lies over the content is
// hidden first, so it does not remain open around the dialog.
void show_about(MainWindow& win, const std::string& version) {
    hide_overlaid_sidebar(win);

    AdwAboutDialog* about = ADW_ABOUT_DIALOG(adw_about_dialog_new());
    adw_about_dialog_set_application_name(about, "Plumo");
    adw_about_dialog_set_version(about, version.c_str());
    adw_about_dialog_set_application_icon(about, PLUMO_APP_ID);
    adw_about_dialog_set_website(about, PLUMO_WEBSITE);
    adw_about_dialog_set_issue_url(about, PLUMO_ISSUE_URL);
    adw_about_dialog_set_license_type(about, GTK_LICENSE_GPL_3_0);

    std::string developers_name = gettext("The Plumo developers");
    adw_about_dialog_set_developer_name(about, developers_name.c_str());
    // A name followed by a space and a web address is the form in which the About dialog turns a
    // credit into a link. The string is a named local because the array below holds only a pointer
    // into it.
    std::string developer_credit = developers_name + " " + PLUMO_WEBSITE;
    // The dialog reads these lists up to the closing null, so it must stay the last element.
    const char* developers[] = {developer_credit.c_str(), nullptr};
    adw_about_dialog_set_developers(about, developers);
    const char* artists[] = {developers_name.c_str(), nullptr};
    adw_about_dialog_set_artists(about, artists);
    // An untranslated catalogue answers with the key itself; then there is no one to credit.
    std::string translators = gettext("translator-credits");
    if (translators != "translator-credits") {
        adw_about_dialog_set_translator_credits(about, translators.c_str());
    }
    adw_about_dialog_set_copyright(about, copyright_text().c_str());

    adw_about_dialog_set_release_notes_version(about, version.c_str());
    adw_about_dialog_set_release_notes(about, release_notes_markup().c_str());

#ifndef G_OS_WIN32
    add_other_applications(about);
#endif
#ifdef G_OS_WIN32
    if (win.window()) {
        int width = 0, height = 0;
        // On Windows the dialog's content takes the main window's default size instead of the size
        // libadwaita would choose.
        gtk_window_get_default_size(win.window(), &width, &height);
        adw_dialog_set_content_width(ADW_DIALOG(about), width);
        adw_dialog_set_content_height(ADW_DIALOG(about), height);
    }
#endif
    // With a null parent libadwaita shows the dialog as a window of its own, so About works
    // without a main window too.
    adw_dialog_present(ADW_DIALOG(about), win.window() ? GTK_WIDGET(win.window()) : nullptr);
}

}  // namespace plumo
