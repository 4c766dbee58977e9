// Dropping a file on the main window through its drop target's own signal, as the desktop does.
#pragma once

#include "gobject_ptr.h"
#include "window/main_window.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace plumo::test {

// Drops `path` as a GFile in a GValue; true when the window took it.
inline bool drop_file(MainWindow& win, const std::filesystem::path& path) {
    GObjectPtr<GFile> file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_FILE);
    g_value_set_object(&value, file.get());
    gboolean accepted = FALSE;
    g_signal_emit_by_name(win.drop().drop_target, "drop", &value, 20.0, 20.0, &accepted);
    g_value_unset(&value);
    return accepted;
}

}  // namespace plumo::test
