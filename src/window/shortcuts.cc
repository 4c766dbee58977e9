#include "window/shortcuts.h"

#include "app/exit_program.h"
#include "gobject_ptr.h"
#include "stringstorage.h"
#include "window/list_search.h"
#include "window/main_window.h"
#include "window/preferences.h"
#include "window/sidebar.h"

#include <string>

// Marks a text for the catalogue; it is looked up when shown.
#ifndef N_
#define N_(text) text
#endif

namespace plumo {

using stringstorage::gettext;

namespace {

// Shortcuts that act on the window's content wait while a dialog covers it, as its buttons do.
bool dialog_covers(MainWindow& win) {
    return win.window() && ADW_IS_APPLICATION_WINDOW(win.window()) &&
           adw_application_window_get_visible_dialog(ADW_APPLICATION_WINDOW(win.window())) != nullptr;
}

bool usable(MainWindow& win) {
    return win.window() && gtk_widget_get_visible(GTK_WIDGET(win.window())) && !win.terminating() &&
           !dialog_covers(win);
}

// The sidebar's widgets are reachable on a narrow window too: its overlay slides in.
void reveal_sidebar(MainWindow& win) {
    if (win.overlay_split_view() && adw_overlay_split_view_get_collapsed(win.overlay_split_view())) {
        adw_overlay_split_view_set_show_sidebar(win.overlay_split_view(), TRUE);
    }
}

void focus_address(MainWindow& win) {
    if (!usable(win) || !win.sidebar().url_entry) return;
    reveal_sidebar(win);
    gtk_widget_grab_focus(GTK_WIDGET(win.sidebar().url_entry));
    gtk_editable_select_region(GTK_EDITABLE(win.sidebar().url_entry), 0, -1);
}

bool is_text_field(GtkWidget* widget) { return widget && (GTK_IS_EDITABLE(widget) || GTK_IS_TEXT_VIEW(widget)); }

void on_clipboard_text(MainWindow& win, GObject* clipboard, GAsyncResult* result) {
    GCharPtr text(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr));
    if (!text || !win.sidebar().url_entry) return;
    // An address copied from a page or a terminal often carries a line break.
    std::string address = text.get();
    const auto first = address.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    address = address.substr(first, address.find_last_not_of(" \t\r\n") - first + 1);
    if (!usable(win)) return;
    reveal_sidebar(win);
    gtk_editable_set_text(GTK_EDITABLE(win.sidebar().url_entry), address.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(win.sidebar().url_entry));
    gtk_editable_set_position(GTK_EDITABLE(win.sidebar().url_entry), -1);
}

// Ctrl+V in a text field pastes there as always; elsewhere the clipboard's text becomes the
// address to download.
void paste_address(MainWindow& win) {
    GtkApplication* application = GTK_APPLICATION(win.application());
    GtkWindow* active = gtk_application_get_active_window(application);
    // Without a window manager no window may count as active yet.
    if (!active) active = win.window();
    GtkWidget* focus = active ? gtk_root_get_focus(GTK_ROOT(active)) : nullptr;
    if (is_text_field(focus)) {
        gtk_widget_activate_action(focus, "clipboard.paste", nullptr);
        return;
    }
    if (active != win.window() || !usable(win)) return;
    GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(win.window()));
    win.ref().call_async(
        [clipboard](GAsyncReadyCallback answered, gpointer data) {
            gdk_clipboard_read_text_async(clipboard, nullptr, answered, data);
        },
        on_clipboard_text);
}

void add_torrent(MainWindow& win) {
    // As the button: not while torrenting is off.
    if (!usable(win) || !win.sidebar().add_torrent_button || !gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().add_torrent_button))) {
        return;
    }
    on_add_torrent_clicked(win);
}

void open_main_menu(MainWindow& win) {
    if (!usable(win) || !win.sidebar().main_menu_button) return;
    reveal_sidebar(win);
    gtk_menu_button_popup(win.sidebar().main_menu_button);
}

void open_preferences(MainWindow& win, const std::string& version) {
    if (!usable(win)) return;
    show_preferences(nullptr, win, win.app(), version);
}

struct ShortcutAction {
    const char* action;
    void (*run)(MainWindow&, const std::string& version);
};

// The actions that only these shortcuts reach. GIO takes accelerators only for action names
// of letters, digits, "-" and ".", so Ctrl+Q goes to the application's "quit", which is the
// same full exit as the menu's "quit_plumo".
constexpr ShortcutAction kShortcutActions[] = {
    {"preferences", open_preferences},
    {"shortcuts", [](MainWindow& win, const std::string&) { show_shortcuts_window(win); }},
    {"main-menu", [](MainWindow& win, const std::string&) { open_main_menu(win); }},
    {"focus-address", [](MainWindow& win, const std::string&) { focus_address(win); }},
    {"paste-address", [](MainWindow& win, const std::string&) { paste_address(win); }},
    {"add-torrent", [](MainWindow& win, const std::string&) { add_torrent(win); }},
    {"find", [](MainWindow& win, const std::string&) {
         if (usable(win)) start_list_search(win);
     }},
};

}  // namespace

const std::vector<Shortcut>& keyboard_shortcuts() {
    static const std::vector<Shortcut> shortcuts = {
        {"preferences", "<Control>comma", N_("Preferences")},
        {"shortcuts", "<Control>question", N_("Keyboard Shortcuts")},
        {"main-menu", "F10", N_("Main Menu")},
        {"quit", "<Control>q", N_("Quit")},
        {"focus-address", "<Control>l", N_("Go to the Address Field")},
        {"paste-address", "<Control>v", N_("Paste an Address")},
        {"add-torrent", "<Control>o", N_("Add a Torrent File")},
        {"find", "<Control>f", N_("Search Downloads")},
    };
    return shortcuts;
}

void register_shortcuts(MainWindow& win, GtkApplication* application, const std::string& version) {
    for (const auto& [name, run] : kShortcutActions) {
        add_window_action(win, G_ACTION_MAP(application), version, name, true, run);
    }
    for (const Shortcut& shortcut : keyboard_shortcuts()) {
        const std::string action = std::string("app.") + shortcut.action;
        const char* accelerators[] = {shortcut.accelerator, nullptr};
        gtk_application_set_accels_for_action(application, action.c_str(), accelerators);
    }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void show_shortcuts_window(MainWindow& win) {
    if (!win.window()) return;
    GtkShortcutsWindow* shortcuts = GTK_SHORTCUTS_WINDOW(g_object_new(GTK_TYPE_SHORTCUTS_WINDOW, "modal", TRUE, nullptr));
    gtk_window_set_transient_for(GTK_WINDOW(shortcuts), win.window());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(shortcuts), TRUE);
    GtkShortcutsSection* section =
        GTK_SHORTCUTS_SECTION(g_object_new(GTK_TYPE_SHORTCUTS_SECTION, "section-name", "shortcuts", nullptr));
    GtkShortcutsGroup* group =
        GTK_SHORTCUTS_GROUP(g_object_new(GTK_TYPE_SHORTCUTS_GROUP, "title", "Plumo", nullptr));
    for (const Shortcut& shortcut : keyboard_shortcuts()) {
        auto* entry = GTK_SHORTCUTS_SHORTCUT(g_object_new(GTK_TYPE_SHORTCUTS_SHORTCUT, "title", gettext(shortcut.title),
                                                          "accelerator", shortcut.accelerator, nullptr));
        gtk_shortcuts_group_add_shortcut(group, entry);
    }
    gtk_shortcuts_section_add_group(section, group);
    gtk_shortcuts_window_add_section(shortcuts, section);
    gtk_window_present(GTK_WINDOW(shortcuts));
}
G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace plumo
