// A picture of the window as it stands, for docs/screenshots: taken only when
// PLUMO_SCREENSHOT_DIR names a folder.
#pragma once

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

}  // namespace plumo::test
