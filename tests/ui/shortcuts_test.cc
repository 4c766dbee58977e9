// The keyboard shortcuts in the real window: each accelerator is found the way the toolkit
// finds it for a key press (the application's accelerator map) and its action is run; the
// shortcuts window lists every one of them.
#include "app_harness.h"
#include "gobject_ptr.h"
#include "preferences_support.h"
#include "window/shortcuts.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

using GStrvPtr = std::unique_ptr<char*, decltype([](char** list) { g_strfreev(list); })>;

// What a key press with `accelerator` runs: the one action the application maps it to.
void press(AppHarness& harness, const char* accelerator) {
    GtkApplication* application = GTK_APPLICATION(harness.app().application());
    // The list ends with a null pointer, so a null first element means no action and a null second
    // one means exactly one. GStrvPtr frees the list, which is why the name is copied into a
    // string below.
    GStrvPtr actions(gtk_application_get_actions_for_accel(application, accelerator));
    ASSERT_TRUE(actions && actions.get()[0]) << accelerator << " runs nothing";
    ASSERT_EQ(actions.get()[1], nullptr) << accelerator << " runs more than one action";
    const std::string name = actions.get()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The action map knows names without the prefix, hence the + 4 below: "app.quit" is looked up
    // as "quit".
    ASSERT_EQ(name.rfind("app.", 0), 0u) << name;
    // The test's application is not registered on the bus, so its action group passes
    // nothing on: the action is run as the toolkit finds it, in the application's map.
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(application), name.c_str() + 4);
    ASSERT_NE(action, nullptr) << name;
    // Activating a disabled action could pass without a trace, so that is ruled out first. Callers
    // that expect a press to have no effect thus see an enabled action whose handler declines.
    ASSERT_TRUE(g_action_get_enabled(action)) << name;
    g_action_activate(action, nullptr);
    // Gives the handler's follow-up work a short run of the main loop. Callers wait on their own
    // for effects that take longer.
    spin_for(50ms);
}

GtkWidget* focus_of(AppHarness& harness) { return gtk_root_get_focus(GTK_ROOT(harness.window())); }

// A text entry gives the focus to an inner text widget, so a focused descendant counts too. With
// no focus at all the answer is false.
bool focus_in(AppHarness& harness, GtkWidget* widget) {
    GtkWidget* focus = focus_of(harness);
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

std::string entry_text(AppHarness& harness) { return gtk_editable_get_text(GTK_EDITABLE(harness.win().sidebar().url_entry)); }

void set_clipboard(AppHarness& harness, const char* text) {
    gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(harness.window())), text);
}

// The matcher is a plain function pointer, so the lambdas passed in cannot capture anything. The
// result is borrowed: the reference taken from the list is dropped on return, and the pointer is
// good just as long as the window itself lives.
GtkWindow* visible_toplevel(bool (*matches)(GtkWindow*)) {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto window = GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
        if (matches(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get()))) return window.get();
    }
    return nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkWindow* shortcuts_window() {
    return visible_toplevel([](GtkWindow* w) -> bool { return GTK_IS_SHORTCUTS_WINDOW(w); });
}
G_GNUC_END_IGNORE_DEPRECATIONS

GtkWindow* file_chooser() {
    return visible_toplevel([](GtkWindow* w) -> bool { return GTK_IS_FILE_CHOOSER(w); });
}

// A window of its own as it draws itself: the root window's capture leaves out a toplevel
// that has no window manager to stack it.
void save_rendering(GtkWidget* widget, const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    // Without the folder variable nothing is drawn or checked, so the assertions below apply just
    // to runs that collect screenshots.
    if (!folder || !*folder) return;
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    auto paintable = GObjectPtr<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    // This call consumes the snapshot, so it must not be used or freed afterwards. It gives null
    // when nothing was drawn, which the assertion below catches.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(node, nullptr);
    const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    // The widget's own renderer is used, so the widget must be realized in a window by now. The
    // area fixes the picture at the widget's size.
    auto texture = GObjectPtr<GdkTexture>::adopt(
        gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget)), node, &area));
    gsk_render_node_unref(node);
    const std::string file = std::string(folder) + "/" + name + ".png";
    EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), file.c_str())) << file;
}

TEST(Shortcuts, eachIsTheAcceleratorOfOneApplicationActionAndTheMenuShowsQuitsOwn) {
    AppHarness harness;
    GtkApplication* application = GTK_APPLICATION(harness.app().application());
    const std::set<std::pair<std::string, std::string>> expected = {
        {"<Control>q", "app.quit"},               {"<Control>comma", "app.preferences"},
        {"<Control>question", "app.shortcuts"},   {"<Control>l", "app.focus-address"},
        {"<Control>o", "app.add-torrent"},        {"<Control>v", "app.paste-address"},
        {"F10", "app.main-menu"},                 {"<Control>f", "app.find"},
    };
    // Collected as pairs and compared as whole sets, so a missing, additional or moved accelerator
    // fails alike. An action with two accelerators would give two pairs.
    std::set<std::pair<std::string, std::string>> mapped;
    GStrvPtr actions(gtk_application_list_action_descriptions(application));
    for (char** action = actions.get(); *action; ++action) {
        GStrvPtr accels(gtk_application_get_accels_for_action(application, *action));
        for (char** accel = accels.get(); *accel; ++accel) mapped.emplace(*accel, *action);
    }
    EXPECT_EQ(mapped, expected);
    // The menu's "Quit" is the same exit and shows its accelerator.
    GMenuModel* top = gtk_menu_button_get_menu_model(harness.win().sidebar().main_menu_button);
    // Quit stands alone in the last section.
    ASSERT_GT(g_menu_model_get_n_items(top), 0);
    // The top level of the menu is made of sections, so the last item is followed through its
    // section link to reach the entries. The link comes with a reference of its own, which adopt
    // takes over.
    GObjectPtr<GMenuModel> last = GObjectPtr<GMenuModel>::adopt(
        g_menu_model_get_item_link(top, g_menu_model_get_n_items(top) - 1, G_MENU_LINK_SECTION));
    ASSERT_TRUE(last);
    GMenuModel* menu = last.get();
    std::string quit_accel;
    for (int i = 0; i < g_menu_model_get_n_items(menu); ++i) {
        // Both start as null in each round, because an absent attribute leaves them unset and
        // g_free accepts null.
        char* action = nullptr;
        char* accel = nullptr;
        // The entry runs app.quit_plumo, while the accelerator belongs to app.quit. The toolkit
        // cannot derive the one from the other, so the entry has to carry the accelerator as an
        // attribute of its own. If none does, quit_accel stays empty and the comparison fails.
        if (g_menu_model_get_item_attribute(menu, i, G_MENU_ATTRIBUTE_ACTION, "s", &action) &&
            std::string(action) == "app.quit_plumo" &&
            g_menu_model_get_item_attribute(menu, i, "accel", "s", &accel)) {
            quit_accel = accel;
        }
        g_free(action);
        g_free(accel);
    }
    EXPECT_EQ(quit_accel, "<Control>q");
}

TEST(Shortcuts, theShortcutsWindowListsEveryShortcut) {
    AppHarness harness;
    press(harness, "<Control>question");
    GtkWindow* shown = nullptr;
    // The condition stores the window as it tests for it, so shown is set once the wait succeeds.
    ASSERT_TRUE(spin_until([&] { return (shown = shortcuts_window()) != nullptr; }));
    EXPECT_EQ(gtk_window_get_transient_for(shown), harness.window());
    std::set<std::pair<std::string, std::string>> listed;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    for (auto* entry : descendants<GtkShortcutsShortcut>(GTK_WIDGET(shown), GTK_TYPE_SHORTCUTS_SHORTCUT)) {
        GCharPtr title, accelerator;
        // g_object_get writes newly allocated strings through plain pointers, so they are received
        // here and then handed to the owning ones.
        char* title_text = nullptr;
        char* accelerator_text = nullptr;
        g_object_get(entry, "title", &title_text, "accelerator", &accelerator_text, nullptr);
        title.reset(title_text);
        accelerator.reset(accelerator_text);
        // A missing accelerator or title is entered as an empty string, which makes the comparison
        // fail instead of dereferencing null.
        listed.emplace(accelerator ? accelerator.get() : "", title ? title.get() : "");
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    const std::set<std::pair<std::string, std::string>> expected = {
        {"<Control>comma", "Preferences"},       {"<Control>question", "Keyboard Shortcuts"},
        {"F10", "Main Menu"},                    {"<Control>q", "Quit"},
        {"<Control>l", "Go to the Address Field"}, {"<Control>v", "Paste an Address"},
        {"<Control>o", "Add a Torrent File"},     {"<Control>f", "Search Downloads"},
    };
    EXPECT_EQ(listed, expected);
    // Lets the window finish laying out and drawing before its rendering is saved.
    spin_for(500ms);
    save_rendering(GTK_WIDGET(shown), "shortcuts");
    // The search for toplevels covers the whole process, so a window left open could be found by a
    // later test.
    gtk_window_close(shown);
}

TEST(Shortcuts, preferencesMenuAndAddressFieldComeUpAndWaitWhileADialogIsOpen) {
    AppHarness harness;
    MainWindow& win = harness.win();
    // The focus starts outside the address field, so finding it there afterwards shows that the
    // shortcut moved it.
    gtk_widget_grab_focus(GTK_WIDGET(win.sidebar().filter_button_show_all));
    gtk_editable_set_text(GTK_EDITABLE(win.sidebar().url_entry), "typed");

    press(harness, "<Control>l");
    EXPECT_TRUE(focus_in(harness, GTK_WIDGET(win.sidebar().url_entry)));
    int start = 0, end = 0;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(win.sidebar().url_entry), &start, &end));
    // Five is the length of "typed": the whole text is selected, and typing would replace it.
    EXPECT_EQ(end - start, 5);

    press(harness, "F10");
    GtkPopover* popover = gtk_menu_button_get_popover(win.sidebar().main_menu_button);
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(GTK_WIDGET(popover)); }));
    // The menu is closed again before the dialog opens, so that its being hidden at the end shows
    // that the second F10 did nothing.
    gtk_popover_popdown(popover);
    ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(popover)); }));

    press(harness, "<Control>comma");
    AdwDialog* dialog = harness.visible_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(ADW_IS_PREFERENCES_DIALOG(dialog));
    // Behind the dialog nothing moves, as its buttons cannot be reached either.
    press(harness, "<Control>comma");
    press(harness, "F10");
    press(harness, "<Control>o");
    // One dialog after two presses means that the second opened no other. The two checks below
    // cover F10 and the torrent shortcut in the same way.
    EXPECT_EQ(descendants<AdwPreferencesDialog>(GTK_WIDGET(harness.window()), ADW_TYPE_PREFERENCES_DIALOG).size(), 1u);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
    EXPECT_EQ(file_chooser(), nullptr);
}

TEST(Shortcuts, ctrlVPastesTheClipboardsAddressOutsideTextFieldsAndPastesAsEverInThem) {
    AppHarness harness;
    MainWindow& win = harness.win();
    // The spaces and the line break around the address must be gone from the field after pasting.
    set_clipboard(harness, "  http://127.0.0.1:8/pasted.bin\n");
    gtk_widget_grab_focus(GTK_WIDGET(win.sidebar().filter_button_show_all));
    press(harness, "<Control>v");
    // Reading the clipboard is asynchronous, so the text may arrive after the key press has been
    // handled.
    ASSERT_TRUE(spin_until([&] { return entry_text(harness) == "http://127.0.0.1:8/pasted.bin"; }))
        << entry_text(harness);
    EXPECT_TRUE(focus_in(harness, GTK_WIDGET(win.sidebar().url_entry)));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().download_button)));

    // In a text field the clipboard goes in at the cursor, as always.
    set_clipboard(harness, "-more");
    // Position -1 is the end of the text, and setting it clears any selection. The paste then
    // appends "-more"; replacing the field would leave "-more" alone.
    gtk_editable_set_position(GTK_EDITABLE(win.sidebar().url_entry), -1);
    press(harness, "<Control>v");
    EXPECT_TRUE(spin_until([&] { return entry_text(harness) == "http://127.0.0.1:8/pasted.bin-more"; }))
        << entry_text(harness);

    // An empty clipboard text leaves the field as it is.
    set_clipboard(harness, " \n");
    gtk_widget_grab_focus(GTK_WIDGET(win.sidebar().filter_button_show_all));
    press(harness, "<Control>v");
    // With no change to wait for, a fixed time gives an unwanted paste the chance to show up.
    spin_for(200ms);
    EXPECT_EQ(entry_text(harness), "http://127.0.0.1:8/pasted.bin-more");
}

TEST(Shortcuts, ctrlOAddsATorrentFileAsTheButtonDoesAndNotWhileTorrentingIsOff) {
    for (const char* torrent_enabled : {"0", "1"}) {
        SCOPED_TRACE(torrent_enabled);
        // Written before the harness of this pass is built, so that each value meets a window
        // started with it.
        write_config({{"torrent_enabled", torrent_enabled}});
        AppHarness harness;
        press(harness, "<Control>o");
        if (std::string(torrent_enabled) == "1") {
            GtkWindow* chooser = nullptr;
            ASSERT_TRUE(spin_until([&] { return (chooser = file_chooser()) != nullptr; }));
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
            G_GNUC_END_IGNORE_DEPRECATIONS
            ASSERT_NE(filter, nullptr);
            EXPECT_STREQ(gtk_file_filter_get_name(filter), "Torrent Files");
            dismiss(chooser);
        } else {
            // press has already required the action to be enabled, so with torrenting off it is
            // the handler that must open nothing. The wait gives a late chooser time to appear.
            spin_for(300ms);
            EXPECT_EQ(file_chooser(), nullptr);
        }
        // After a dismissal the chooser may take a moment to go. Waiting keeps it from outliving
        // this pass's harness and being found by a later search.
        ASSERT_TRUE(spin_until([] { return file_chooser() == nullptr; }));
    }
}

TEST(Shortcuts, ctrlQIsTheFullExit) {
    AppHarness harness;
    press(harness, "<Control>q");
    // The exit has two stages: the window is marked as terminating by the time the key press
    // returns, and it disappears once the shutdown is through, which gets up to 20 seconds.
    EXPECT_TRUE(harness.win().terminating());
    EXPECT_TRUE(spin_until([&] { return harness.window() == nullptr; }, 20s));
}

}  // namespace
}  // namespace plumo::test
