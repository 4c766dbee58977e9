// A picture of the window as it stands, for docs/screenshots: taken only when
// PLUMO_SCREENSHOT_DIR names a folder.
#pragma once

#include "gobject_ptr.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace plumo::test {

// Sizes `window` to `width` x `height`, lets it lay out, and writes "<name>.png" of that
// part of the screen.
inline void window_screenshot(GtkWindow* window, int width, int height, const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    if (!folder) return;
    std::filesystem::create_directories(folder);
    gtk_window_set_default_size(window, width, height);
    spin_for(std::chrono::milliseconds(900));
    // The window may keep a few pixels more than asked for; the picture shows all of it.
    const int shown = std::max(width, gtk_widget_get_width(GTK_WIDGET(window)));
    const std::string command = "xwd -root -silent | convert xwd:- -crop " + std::to_string(shown) + "x" +
                                std::to_string(height) + "+0+0 '" + std::string(folder) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// A picture of the open popover composed over the window's picture `name`.png, when pictures
// are asked for. The popover is a surface of its own that a capture of the screen misses, so it
// is drawn by its own renderer and laid where its surface stands over the window.
inline void popover_picture(GtkPopover* popover, const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GTK_WIDGET_GET_CLASS(popover)->snapshot(GTK_WIDGET(popover), snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_NE(node, nullptr);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    auto texture = GObjectPtr<GdkTexture>::adopt(
        gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(popover)), node, nullptr));
    gsk_render_node_unref(node);
    const std::string picture = std::string(folder) + "/" + name + ".png";
    const std::string layer = std::string(folder) + "/" + name + "-popover.png";
    EXPECT_TRUE(gdk_texture_save_to_png(texture.get(), layer.c_str())) << layer;
    double surface_x = 0, surface_y = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(popover), &surface_x, &surface_y);
    GdkPopup* popup = GDK_POPUP(gtk_native_get_surface(GTK_NATIVE(popover)));
    const int x = gdk_popup_get_position_x(popup) + static_cast<int>(surface_x + bounds.origin.x);
    const int y = gdk_popup_get_position_y(popup) + static_cast<int>(surface_y + bounds.origin.y);
    const std::string command = "convert '" + picture + "' '" + layer + "' -geometry +" + std::to_string(x) + "+" +
                                std::to_string(y) + " -composite '" + picture + "' && rm '" + layer + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace plumo::test
