/*
 * Lets the user act on several selected downloads at once, from a context menu, the keyboard or a
 * call by name. One table, kActions, ties an action's name to its work and to the test that
 * enables it; the action group, the enabling and the dispatch all read it. Clicks, long presses
 * and the menu key lead to popup_at, while a chosen action goes through activate_selection_action,
 * which collects the selected tasks and hands them to the work function. follow_list_selection
 * sets this up and needs the list widget and its selection model to exist.
 */
#include "window/list_selection.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "log.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/details.h"
#include "window/download_item.h"
#include "window/main_window.h"
#include "window/stop_confirmation.h"
#include "window/queue_order.h"
#include "window/speed_limit_dialog.h"

#include <adwaita.h>

#include <filesystem>
#include <string>

namespace plumo {

using stringstorage::gettext;

namespace {

// The popover is kept on the list widget under this key, and the entry is cleared when the list is
// destroyed.
constexpr const char* kMenuKey = "plumo-selection-menu";

// Positions in this model are the ones the user sees, after sorting and filtering, and the ones
// the selection's bitset uses.
GListModel* shown_model(MainWindow& win) { return G_LIST_MODEL(win.content().download_selection); }

// Gives null for a position past the end and for a task that is not a DownloadThread, so callers
// must check the result.
std::shared_ptr<DownloadThread> task_at(GListModel* model, guint position) {
    GObjectPtr<PlumoDownloadItem> item =
        GObjectPtr<PlumoDownloadItem>::adopt(PLUMO_DOWNLOAD_ITEM(g_list_model_get_item(model, position)));
    return item ? std::dynamic_pointer_cast<DownloadThread>(download_item_task(item.get())) : nullptr;
}

// Where the download shown by `row` stands in the list as shown; n_items when nowhere.
guint position_of(MainWindow& win, const DownloadRow& row) {
    GListModel* model = shown_model(win);
    const guint count = g_list_model_get_n_items(model);
    for (guint i = 0; i < count; ++i) {
        GObjectPtr<PlumoDownloadItem> item =
            GObjectPtr<PlumoDownloadItem>::adopt(PLUMO_DOWNLOAD_ITEM(g_list_model_get_item(model, i)));
        // Matched by the state that row and item share, since a row's position can change with
        // each sort or filter.
        if (item && download_item_state(item.get()) == row.state) return i;
    }
    return count;
}

// The row under the point (x, y) of the list, or null.
DownloadRow* row_at(MainWindow& win, double x, double y) {
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    // The pick returns the innermost widget, perhaps a label or button inside a card, so the
    // search climbs until a widget belongs to a row. Reaching the list itself means the point was
    // on empty space.
    for (GtkWidget* widget = gtk_widget_pick(list, x, y, GTK_PICK_DEFAULT); widget && widget != list;
         widget = gtk_widget_get_parent(widget)) {
        if (DownloadRow* row = download_row_of(widget)) return row;
    }
    return nullptr;
}

// The row that has the keyboard focus (or holds it), or null.
DownloadRow* focused_row(MainWindow& win) {
    GtkWidget* focus = win.window() ? gtk_root_get_focus(GTK_ROOT(win.window())) : nullptr;
    GtkWidget* list = GTK_WIDGET(win.content().download_list);
    // Focus elsewhere in the window, for example in a header, does not count as a focused row.
    if (!focus || !gtk_widget_is_ancestor(focus, list)) return nullptr;
    for (GtkWidget* widget = focus; widget && widget != list; widget = gtk_widget_get_parent(widget)) {
        if (DownloadRow* row = download_row_of(widget)) return row;
        // The list item around the card: its first child is the card.
        if (GtkWidget* child = gtk_widget_get_first_child(widget)) {
            if (DownloadRow* row = download_row_of(child)) return row;
        }
    }
    return nullptr;
}

bool is_complete(const DownloadThread& task) { return task.is_complete.load(); }

// The actions, each with what the selection must hold for it to apply.
using SelectionWork = void (*)(MainWindow&, const std::vector<std::shared_ptr<DownloadThread>>&);

void pause_selection(MainWindow&, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    for (const auto& task : tasks) {
        // The action is enabled when a single selected download fits, so the work functions test
        // each task again and pass over the rest of a mixed selection.
        if (task->return_is_paused() == false && !is_complete(*task)) task->pause(false);
    }
}

void resume_selection(MainWindow&, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    for (const auto& task : tasks) {
        if (task->return_is_paused() == true && !is_complete(*task)) task->resume();
    }
}

// Each as its row's stop button does (which asks first where that is wanted).
// One question for the whole selection, not one a row.
void stop_selection(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    ask_stop_several(win, tasks);
}

// Finished downloads leave the list; their files stay where they are.
void remove_selection(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    for (const auto& task : tasks) {
        // Removing a download may change the list and the selection under this loop; the vector
        // holds its own shared pointers, so the walk is not disturbed.
        if (is_complete(*task)) on_stop_clicked(win, *task);
    }
}

void open_selection(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    for (const auto& task : tasks) {
        if (is_complete(*task)) pause_button_on_open_clicked(win, task);
    }
}

void show_selection_in_folder(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    for (const auto& task : tasks) {
        std::optional<std::string> path = task->filepath();
        // has_file asks merely whether a path is known. The file may have been moved or deleted
        // since, so its presence is checked at the moment of use.
        if (!path || !g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) continue;
        GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path->c_str()));
        GObjectPtr<GtkFileLauncher> launcher = GObjectPtr<GtkFileLauncher>::adopt(gtk_file_launcher_new(file.get()));
        // Launching is asynchronous; with no callback given, its outcome is not reported here.
        gtk_file_launcher_open_containing_folder(launcher.get(), win.window(), nullptr, nullptr, nullptr);
    }
}

void copy_selection_addresses(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    std::string addresses;
    for (const auto& task : tasks) {
        // Never the user name and password typed with it.
        const std::string url = task->url();
        if (url.empty()) continue;
        // The newline goes in before each address but the first, so skipped empty ones leave no
        // blank lines and the text has no trailing newline.
        if (!addresses.empty()) addresses += '\n';
        addresses += url;
    }
    // With no address to copy, the clipboard keeps what it held.
    if (addresses.empty() || !win.window()) return;
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(win.window())), addresses.c_str());
}

void show_selection_details(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    // Shows the first selected download in list order. front() needs a filled vector, which
    // activate_selection_action ensures by stopping on an empty selection.
    show_download_details_dialog(nullptr, win, tasks.front());
}

void limit_selection(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    std::vector<std::shared_ptr<DownloadThread>> regular;
    for (const auto& task : tasks) {
        // The same test as limitable, so the dialog gets just the downloads for which the menu
        // entry was enabled.
        if (task->mode == "regular" && !is_complete(*task)) regular.push_back(task);
    }
    show_speed_limit_dialog(win, std::move(regular));
}

// The direction is a template argument because the table stores plain function pointers, which
// cannot carry a captured value.
template <QueueMove move>
void move_selection(MainWindow& win, const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
    move_in_queue(win, tasks, move);
}

// One entry of the table. `applies` decides whether the action is offered; `work` receives the
// whole selection, including downloads that fail the test.
struct SelectionAction {
    const char* name;
    SelectionWork work;
    bool (*applies)(const DownloadThread&);   // enabled when one of the selection passes
};

// Passes for whatever is selected. An empty selection still disables the action, because
// enable_for_selection then has no task to ask.
bool any(const DownloadThread&) { return true; }
bool pausable(const DownloadThread& task) { return !is_complete(task) && task.return_is_paused() == false; }
bool resumable(const DownloadThread& task) { return !is_complete(task) && task.return_is_paused() == true; }
bool has_file(const DownloadThread& task) { return task.filepath().has_value(); }
// The engine's downloads only: the media extractor has no limit of its own.
bool movable(const DownloadThread& task) { return !is_complete(task) && !task.cancelled.load(); }
bool limitable(const DownloadThread& task) { return task.mode == "regular" && !is_complete(task); }

// The names here must match the "rows." targets in selection_menu and in the key bindings. A new
// entry gets its action from follow_list_selection without further code, but needs its own menu
// line to be seen.
constexpr SelectionAction kActions[] = {
    {"pause", pause_selection, pausable},
    {"resume", resume_selection, resumable},
    {"stop", stop_selection, any},
    {"remove", remove_selection, is_complete},
    {"open", open_selection, is_complete},
    {"show-folder", show_selection_in_folder, has_file},
    {"copy-address", copy_selection_addresses, any},
    {"details", show_selection_details, any},
    {"speed-limit", limit_selection, limitable},
    {"move-top", move_selection<QueueMove::top>, movable},
    {"move-up", move_selection<QueueMove::up>, movable},
    {"move-down", move_selection<QueueMove::down>, movable},
    {"move-bottom", move_selection<QueueMove::bottom>, movable},
};

// Gives null for a name the table does not hold, which activate_selection_action takes as nothing
// to do.
const SelectionAction* action_named(std::string_view name) {
    for (const SelectionAction& action : kActions) {
        if (name == action.name) return &action;
    }
    return nullptr;
}

// Shared by all the table's actions: the name of the activated one selects the entry. After the
// window has gone the reference yields null and nothing runs.
void on_selection_action(GSimpleAction* action, GVariant*, gpointer data) {
    MainWindow* win = static_cast<WindowRef*>(data)->get();
    if (win) activate_selection_action(*win, g_action_get_name(G_ACTION(action)));
}

// Holds a group only after follow_list_selection has stored it, so enable_for_selection must not
// run earlier.
GActionMap* row_actions(MainWindow& win) {
    return G_ACTION_MAP(g_object_get_data(G_OBJECT(win.content().download_list), "plumo-row-actions"));
}

// The menu offers what applies to some of the selection.
void enable_for_selection(MainWindow& win) {
    const auto tasks = selected_downloads(win);
    for (const SelectionAction& entry : kActions) {
        // Starts as disabled, and one fitting download is enough to enable. With a running and a
        // finished download selected, both "pause" and "open" are offered, each working on the one
        // it fits.
        bool enabled = false;
        for (const auto& task : tasks) {
            if (entry.applies(*task)) {
                enabled = true;
                break;
            }
        }
        GAction* action = g_action_map_lookup_action(row_actions(win), entry.name);
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
    }
}

// The caller owns the returned menu. Each section is referenced by the menu it is appended to, so
// the local pointers can let go of theirs.
GMenu* selection_menu() {
    GMenu* menu = g_menu_new();
    GObjectPtr<GMenu> flow = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(flow.get(), gettext("Pause"), "rows.pause");
    g_menu_append(flow.get(), gettext("Resume"), "rows.resume");
    g_menu_append(flow.get(), gettext("Stop"), "rows.stop");
    g_menu_append(flow.get(), gettext("Remove from List"), "rows.remove");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(flow.get()));
    GObjectPtr<GMenu> files = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(files.get(), gettext("Open"), "rows.open");
    g_menu_append(files.get(), gettext("Show in Folder"), "rows.show-folder");
    g_menu_append(files.get(), gettext("Copy Address"), "rows.copy-address");
    g_menu_append(files.get(), gettext("Details"), "rows.details");
    g_menu_append(files.get(), gettext("Speed Limit…"), "rows.speed-limit");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(files.get()));
    // The queue: first to start at the top.
    GObjectPtr<GMenu> queue = GObjectPtr<GMenu>::adopt(g_menu_new());
    g_menu_append(queue.get(), gettext("Move to Top"), "rows.move-top");
    g_menu_append(queue.get(), gettext("Move Up"), "rows.move-up");
    g_menu_append(queue.get(), gettext("Move Down"), "rows.move-down");
    g_menu_append(queue.get(), gettext("Move to Bottom"), "rows.move-bottom");
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(queue.get()));
    return menu;
}

GtkPopover* menu_of(MainWindow& win) {
    return GTK_POPOVER(g_object_get_data(G_OBJECT(win.content().download_list), kMenuKey));
}

void popup_at(MainWindow& win, double x, double y) {
    // A download can pause or finish while the selection stays the same, and no selection signal
    // tells of that, so the actions are looked at again just before the menu shows.
    enable_for_selection(win);
    GtkPopover* menu = menu_of(win);
    // The popover's parent is the list, so x and y must be in the list's coordinates. The
    // fractions are cut off: 130.7 becomes 130.
    const GdkRectangle point{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(menu, &point);
    gtk_popover_popup(menu);
}

// A press on a row that is not selected selects that row alone, as file managers do; one on
// a selected row keeps the selection the menu is for.
void select_for_menu(MainWindow& win, DownloadRow* row) {
    if (!row) return;
    const guint position = position_of(win, *row);
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(win.content().download_selection);
    // position_of returns the item count when the row is no longer in the model; that is not a
    // valid position to select.
    if (position >= g_list_model_get_n_items(shown_model(win))) return;
    // TRUE clears the other rows' selection, leaving this row alone selected.
    if (!gtk_selection_model_is_selected(selection, position)) gtk_selection_model_select_item(selection, position, TRUE);
}

void on_menu_press(MainWindow& win, GtkGestureClick* gesture, int, double x, double y) {
    DownloadRow* row = row_at(win, x, y);
    if (!row) return;
    // Claimed once a row is known to be under the pointer, so other gestures do not act on the
    // same press. A press on empty space is left to them.
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    select_for_menu(win, row);
    popup_at(win, x, y);
}

void on_long_press(MainWindow& win, GtkGestureLongPress*, double x, double y) {
    DownloadRow* row = row_at(win, x, y);
    if (!row) return;
    // Selection comes before the menu, since popup_at enables the actions by what is selected at
    // that time.
    select_for_menu(win, row);
    popup_at(win, x, y);
}

// The shortcut takes over the trigger and the action, and the controller takes over the shortcut,
// so nothing is left to free here.
void add_key(GtkShortcutController* keys, const char* trigger, const char* action) {
    gtk_shortcut_controller_add_shortcut(keys, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                                                                gtk_named_action_new(action)));
}

gboolean on_menu_key(GtkWidget*, GVariant*, gpointer data) {
    MainWindow* win = static_cast<WindowRef*>(data)->get();
    // FALSE, for a window that has gone or an empty selection, leaves the key press unhandled so
    // that others can use it.
    return win && popup_selection_menu(*win);
}

}  // namespace

void follow_list_selection(MainWindow& win) {
    GtkWidget* list = GTK_WIDGET(win.content().download_list);

    GSimpleActionGroup* actions = g_simple_action_group_new();
    for (const SelectionAction& entry : kActions) {
        // New actions start enabled and stay so until the selection first changes or the menu
        // opens; meanwhile, activating one with nothing selected ends in
        // activate_selection_action.
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        // Each connection has its own WindowRef, deleted when its closure is released.
        g_signal_connect_data(action, "activate", G_CALLBACK(on_selection_action), new WindowRef(win.ref()),
                              [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
        g_object_unref(action);
    }
    gtk_widget_insert_action_group(list, "rows", G_ACTION_GROUP(actions));
    // Inserting the group took a reference; the one from creation is kept here for row_actions.
    // This must be in place before the selection handler below can run.
    g_object_set_data_full(G_OBJECT(list), "plumo-row-actions", actions, g_object_unref);

    // Keys act on the selection without the menu: what applies follows the selection.
    win.ref().connect(win.content().download_selection, "selection-changed",
                      [](MainWindow& win, GtkSelectionModel*, guint, guint) { enable_for_selection(win); });

    GObjectPtr<GMenu> model = GObjectPtr<GMenu>::adopt(selection_menu());
    GtkWidget* menu = gtk_popover_menu_new_from_model(G_MENU_MODEL(model.get()));
    gtk_popover_set_has_arrow(GTK_POPOVER(menu), FALSE);
    gtk_widget_set_halign(menu, GTK_ALIGN_START);
    // A popover parented by hand is not removed by the list's own teardown, which is why the
    // destroy handler unparents it.
    gtk_widget_set_parent(menu, list);
    g_object_set_data(G_OBJECT(list), kMenuKey, menu);
    // The popover is the list's child: it goes with the list.
    g_signal_connect(list, "destroy", G_CALLBACK(+[](GtkWidget* list, gpointer) {
                         if (auto* menu = GTK_WIDGET(g_object_get_data(G_OBJECT(list), kMenuKey))) {
                             // Cleared before unparenting, because "destroy" can be emitted more
                             // than once; a second run then finds no popover.
                             g_object_set_data(G_OBJECT(list), kMenuKey, nullptr);
                             gtk_widget_unparent(menu);
                         }
                     }),
                     nullptr);

    GtkGesture* right_click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(right_click), GDK_BUTTON_SECONDARY);
    win.ref().connect(right_click, "pressed", [](MainWindow& win, GtkGestureClick* gesture, int presses, double x, double y) {
        on_menu_press(win, gesture, presses, x, y);
    });
    gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(right_click));

    GtkGesture* long_press = gtk_gesture_long_press_new();
    // Holding down a mouse button does not open the menu; the mouse has its secondary button for
    // that.
    gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(long_press), TRUE);
    win.ref().connect(long_press, "pressed", [](MainWindow& win, GtkGestureLongPress* gesture, double x, double y) {
        on_long_press(win, gesture, x, y);
    });
    gtk_widget_add_controller(list, GTK_EVENT_CONTROLLER(long_press));

    GtkEventController* keys = gtk_shortcut_controller_new();
    // Delete runs the same action as the menu's Stop and follows its enabled state.
    add_key(GTK_SHORTCUT_CONTROLLER(keys), "Delete", "rows.stop");
    // Either key opens the menu. A callback is used here instead of a named action, so the handler
    // can report whether a menu was shown.
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("Menu|<Shift>F10"),
                         gtk_callback_action_new(on_menu_key, new WindowRef(win.ref()),
                                                 [](gpointer data) { delete static_cast<WindowRef*>(data); })));
    gtk_widget_add_controller(list, keys);
}

// Returns the tasks in the order shown, top first, as the bitset is walked by rising position. It
// can be shorter than the selection, since positions without a DownloadThread are left out.
std::vector<std::shared_ptr<DownloadThread>> selected_downloads(MainWindow& win) {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    if (!win.content().download_selection) return tasks;
    GtkSelectionModel* selection = GTK_SELECTION_MODEL(win.content().download_selection);
    // The bitset is handed over by the call and has to be released below. `position` holds a value
    // only while the iterator reports another element.
    GtkBitset* selected = gtk_selection_model_get_selection(selection);
    GtkBitsetIter iter;
    guint position;
    for (bool more = gtk_bitset_iter_init_first(&iter, selected, &position); more;
         more = gtk_bitset_iter_next(&iter, &position)) {
        if (auto task = task_at(shown_model(win), position)) tasks.push_back(std::move(task));
    }
    gtk_bitset_unref(selected);
    return tasks;
}

// Reached from the row actions and callable by name. The enabled state is not checked here, so a
// work function must cope with downloads its action does not fit.
void activate_selection_action(MainWindow& win, const char* name) {
    const SelectionAction* action = action_named(name);
    if (!action) return;
    // The tasks are collected before the work starts, so it acts on the selection as it was at
    // that moment even if the list changes meanwhile.
    auto tasks = selected_downloads(win);
    if (tasks.empty()) return;
    action->work(win, tasks);
}

bool popup_selection_menu(MainWindow& win) {
    // False tells the key handler that no menu was opened.
    if (selected_downloads(win).empty()) return false;
    // The menu opens at the list's top left corner when no row has the focus or its card's place
    // cannot be worked out.
    double x = 0, y = 0;
    if (DownloadRow* row = focused_row(win); row && row->card) {
        graphene_point_t at;
        const graphene_point_t inside = {24.0f, 24.0f};
        // Turns a point 24 pixels inside the focused card into list coordinates: a card whose
        // corner is at (12, 200) gives (36, 224).
        if (gtk_widget_compute_point(row->card, GTK_WIDGET(win.content().download_list), &inside, &at)) {
            x = at.x;
            y = at.y;
        }
    }
    popup_at(win, x, y);
    return true;
}

}  // namespace plumo
