// What the window's download list shows: the tasks whose rows the list has to show,
// whether or not a row is built for them yet.
#pragma once

#include "window/download_item.h"
#include "download/task.h"
#include "gobject_ptr.h"
#include "window/main_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace plumo::test {

// The tasks the list shows, top to bottom (what the filter lets through, newest first).
inline std::vector<DownloadTask*> shown_tasks(MainWindow& win) {
    std::vector<DownloadTask*> shown;
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(win.content().download_list));
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
        GObjectPtr<PlumoDownloadItem> item =
            GObjectPtr<PlumoDownloadItem>::adopt(PLUMO_DOWNLOAD_ITEM(g_list_model_get_item(model, i)));
        shown.push_back(download_item_task(item.get()).get());
    }
    return shown;
}

inline bool is_shown(MainWindow& win, const DownloadTask& task) {
    const auto shown = shown_tasks(win);
    return std::find(shown.begin(), shown.end(), &task) != shown.end();
}

}  // namespace plumo::test
