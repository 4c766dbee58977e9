// The real window at its narrowest: 400 pixels wide with the sidebar slid away, and the
// sidebar slid over the content; nothing is cut off at the window's edge. The primary menu.
#include "download_test_support.h"
#include "gobject_ptr.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

int width_of(GtkWidget* widget) { return gtk_widget_get_width(widget); }

// A picture of the window's corner of the screen as `name`.png, when pictures are asked for.
void window_picture(GtkWidget* window, const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    const std::string command = "xwd -root -silent | convert xwd:- -crop " + std::to_string(width_of(window)) +
                                "x" + std::to_string(gtk_widget_get_height(window)) + "+0+0 '" +
                                std::string(folder) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// The widgets that show something (texts, buttons, icons, entries, bars) at or below `root`
// that reach past the edges of `frame`, by type, text and where they lie. Header bars reach a
// pixel past their pane by design; nothing else may.
std::vector<std::string> cut_off_widgets(GtkWidget* root, GtkWidget* frame) {
    std::vector<std::string> cut;
    const float frame_width = static_cast<float>(width_of(frame));
    const float frame_height = static_cast<float>(gtk_widget_get_height(frame));
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (!gtk_widget_get_mapped(widget) || !gtk_widget_get_child_visible(widget)) return;
        const bool shows_something = GTK_IS_LABEL(widget) || GTK_IS_BUTTON(widget) || GTK_IS_IMAGE(widget) ||
                                     GTK_IS_ENTRY(widget) || GTK_IS_PROGRESS_BAR(widget) || GTK_IS_MENU_BUTTON(widget);
        graphene_rect_t bounds;
        if (shows_something && gtk_widget_compute_bounds(widget, frame, &bounds) && bounds.size.width > 0) {
            const float left = bounds.origin.x;
            const float right = left + bounds.size.width;
            const float top = bounds.origin.y;
            const float bottom = top + bounds.size.height;
            if (left < -1.0f || right > frame_width + 1.0f || top < -1.0f || bottom > frame_height + 1.0f) {
                std::string text = GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "";
                cut.push_back(std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + text + "\" at " +
                              std::to_string(left) + ".." + std::to_string(right) + " x " + std::to_string(top) +
                              ".." + std::to_string(bottom));
            }
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(root);
    return cut;
}

TEST(NarrowWindow, theWindowGoesDownTo400PixelsWithTheSidebarCollapsedAndNothingCutOff) {
    AppHarness harness;
    MainWindow& win = harness.win();
    GtkWidget* window = GTK_WIDGET(harness.window());
    GtkWidget* content = GTK_WIDGET(win.root_window_overlay());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window) && width_of(window) > 0; }));

    gtk_window_set_default_size(harness.window(), 400, 360);
    // The window's size counts its decoration; what is left is the content's.
    EXPECT_TRUE(spin_until([&] { return width_of(content) <= 400 && gtk_widget_get_height(window) <= 360; }, 5s))
        << "the window stays " << width_of(window) << " x " << gtk_widget_get_height(window);
    EXPECT_GE(width_of(content), 380);
    spin_for(300ms);  // the narrow-window rule runs at once and 50 ms later; the revealers fade

    // Two rows with long names and their full figures: one moving, one paused.
    TempDir site;
    HttpTestServer server(site.path());
    auto running = on_download_clicked(win, server.url("generate/50M/a-rather-long-name-of-a-running-file.iso?rate=300000"));
    auto held = on_download_clicked(win, server.url("generate/50M/another-long-name-of-a-paused-file.iso?rate=300000"));
    ASSERT_TRUE(spin_until([&] { return held->has_download(); }, 15s));
    click(row_of(held)->pause_button);
    ASSERT_TRUE(spin_until([&] {
        return label_of(row_of(held)->speed_label).ends_with("Paused") &&
               label_of(row_of(running)->speed_label).find(" of 50.00 MiB") != std::string::npos &&
               label_of(row_of(running)->speed_label).find("\u221e") == std::string::npos;
    }, 20s)) << label_of(row_of(running)->speed_label) << " / " << label_of(row_of(held)->speed_label);
    spin_for(300ms);
    EXPECT_FALSE(adw_overlay_split_view_get_show_sidebar(win.overlay_split_view()));
    EXPECT_TRUE(gtk_revealer_get_reveal_child(win.content().header_show_sidebar_button_revealer));
    EXPECT_EQ(cut_off_widgets(content, content), std::vector<std::string>{});
    window_picture(window, "narrow-window");

    // The sidebar slides over the content and fits the window too.
    g_signal_emit_by_name(gtk_revealer_get_child(win.content().header_show_sidebar_button_revealer), "clicked");
    EXPECT_TRUE(spin_until([&] { return adw_overlay_split_view_get_show_sidebar(win.overlay_split_view()); }));
    EXPECT_TRUE(adw_overlay_split_view_get_collapsed(win.overlay_split_view()));
    spin_for(600ms);
    EXPECT_LE(width_of(content), 400);
    EXPECT_EQ(cut_off_widgets(content, content), std::vector<std::string>{});
    window_picture(window, "narrow-window-sidebar");
}

TEST(NarrowWindow, thePrimaryMenuOpensWithinTheWindow) {
    AppHarness harness;
    MainWindow& win = harness.win();
    GtkWidget* window = GTK_WIDGET(harness.window());
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window) && width_of(window) > 0; }));
    window_screenshot(harness.window(), 1000, 640, "main-window");
    gtk_menu_button_popup(win.sidebar().main_menu_button);
    GtkPopover* popover = gtk_menu_button_get_popover(win.sidebar().main_menu_button);
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(popover)); }));
    spin_for(500ms);
    std::vector<std::string> labels;
    for (GtkLabel* label : descendants<GtkLabel>(GTK_WIDGET(popover), GTK_TYPE_LABEL)) {
        if (gtk_widget_get_mapped(GTK_WIDGET(label))) labels.push_back(gtk_label_get_text(label));
    }
    for (const char* item : {"Preferences", "Keyboard Shortcuts", "About Plumo", "Quit"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), item), labels.end()) << item;
    }
    window_screenshot(harness.window(), 1000, 640, "menu");
    popover_picture(popover, "menu");
    gtk_popover_popdown(popover);
}

}  // namespace
}  // namespace plumo::test
