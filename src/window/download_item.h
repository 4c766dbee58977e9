// One entry of the window's list model: a download's task and the state its row shows.
#pragma once

#include "model/download_order.h"
#include "model/download_state.h"

#include <glib-object.h>

#include <memory>

namespace plumo {
class DownloadTask;
}

G_BEGIN_DECLS
#define PLUMO_TYPE_DOWNLOAD_ITEM (plumo_download_item_get_type())
G_DECLARE_FINAL_TYPE(PlumoDownloadItem, plumo_download_item, PLUMO, DOWNLOAD_ITEM, GObject)
G_END_DECLS

namespace plumo {

// A new item (full reference). It keeps the state and only a weak hold on the task, which the
// download list owns.
PlumoDownloadItem* download_item_new(const std::shared_ptr<DownloadTask>& task,
                                     std::shared_ptr<DownloadState> state);
std::shared_ptr<DownloadTask> download_item_task(PlumoDownloadItem* item);
const std::shared_ptr<DownloadState>& download_item_state(PlumoDownloadItem* item);
// The figures the list's order compares, as last taken (window/list_order.h); items are
// numbered in the order they are made, which is the order of adding.
SortFields& download_item_sort_fields(PlumoDownloadItem* item);

}  // namespace plumo
