/*
 * Turns engine downloads that have no task yet into listed, running tasks. A single notification
 * goes out first, then every download gets a row state and a task, and the two are collected side
 * by side. The list receives all rows in one call before the tasks are started together, so each
 * task is already listed when it begins.
 */
#include "download/adoption.h"

#include "download/download_context.h"
#include "download/listen.h"
#include "download/thread.h"
#include "placeholder_text.h"
#include "rpc_client.h"
#include "stringstorage.h"
#include "undisguised_name.h"

#include <utility>

namespace plumo {

// The count is filled in after translation: 3 gives "3 downloads added" in English.
std::string adopted_downloads_title(std::size_t count) {
    std::string title = stringstorage::gettext("{count} downloads added");
    const std::string placeholder = "{count}";
    title = with_placeholder(std::move(title), placeholder, std::to_string(count));
    return title;
}

void adopt_downloads(DownloadContext& context, const std::vector<std::shared_ptr<EngineDownload>>& downloads) {
    if (downloads.empty()) return;
    context.events.send_notification(
        downloads.size() == 1 ? undisguised_name(downloads.front()->name()) : adopted_downloads_title(downloads.size()), "");
    // Read once, so the whole batch goes to the same folder.
    const std::string folder = context.appconf.text("download_directory");
    std::vector<DownloadList::Listed> rows;
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    rows.reserve(downloads.size());
    tasks.reserve(downloads.size());
    for (const auto& download : downloads) {
        const std::string address = adopted_address(*download);
        std::shared_ptr<DownloadState> state = context.events.create_row_state(address);
        // The address serves as both the URL and the name; `download` makes the task adopt the
        // existing engine download.
        auto task = std::make_shared<DownloadThread>(context, address, state, address, download, "regular",
                                                     Json::object(), false, folder);
        // The task is copied here and moved only on the next line, as both lists need it.
        rows.emplace_back(task, std::move(state));
        tasks.push_back(std::move(task));
    }
    context.downloads.add_all(std::move(rows));
    DownloadThread::start_together(std::move(tasks));
}

}  // namespace plumo
