/*
 * Carries out the button offered on a failed download: show the download that already has the
 * torrent or file, retry using what exists, or retry into another folder. The row's pause face
 * selects the action. Each path that starts again ends in retry_download, with a RetryChange where
 * something differs from the first attempt. Finding the other download relies on the failure's
 * kind, which tells whether info hashes or file paths are compared.
 */
#include "window/failure_actions.h"

#include "download/thread.h"
#include "gobject_ptr.h"
#include "log.h"
#include "own_folder.h"
#include "stringstorage.h"
#include "torrent_metadata.h"
#include "window/actionrow.h"
#include "window/download_item.h"
#include "window/main_window.h"
#include "window/ok_alert.h"
#include "window/window_operations.h"
#include "writable_folder.h"

#include <adwaita.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace plumo {

using stringstorage::gettext;

namespace {

std::string lower(std::string text) {
    // The characters pass through unsigned char because std::tolower is undefined for negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A task's torrent by its info hash: the engine's, else its magnet link's; "" for none.
std::string info_hash_of(const DownloadThread& task) {
    // The engine's hash is preferred; the magnet link serves while there is no engine download or
    // its hash is still empty. Both are lowered, so that letter case cannot keep equal hashes
    // apart.
    if (auto download = task.engine_download(); download && !download->info_hash().empty()) {
        return lower(download->info_hash());
    }
    return lower(magnet_info_hash(task.url()));
}

// Where the task's row stands in the list as filtered now.
std::optional<unsigned> position_in_list(MainWindow& win, const DownloadTask& task) {
    // The position counts only rows the filter lets through, so no result can mean a hidden row as
    // well as a missing one. It is valid until the model changes.
    GtkGridView* list = win.content().download_list;
    if (!list) return std::nullopt;
    GListModel* model = G_LIST_MODEL(gtk_grid_view_get_model(list));
    const unsigned count = g_list_model_get_n_items(model);
    for (unsigned i = 0; i < count; ++i) {
        // The model hands out a full reference for each item; adopting it gives it back at the end
        // of the round.
        auto item = GObjectPtr<GObject>::adopt(G_OBJECT(g_list_model_get_item(model, i)));
        if (download_item_task(PLUMO_DOWNLOAD_ITEM(item.get())).get() == &task) return i;
    }
    return std::nullopt;
}

// Returns at once; the retry happens in the callback, after the user has answered. The failed
// download is held weakly for that time, as its row can be removed while the chooser is open.
void choose_folder_for(MainWindow& win, const std::shared_ptr<DownloadThread>& failed) {
    auto chooser = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
    gtk_file_dialog_set_title(chooser.get(), gettext("Change Folder"));
    gtk_file_dialog_set_accept_label(chooser.get(), gettext("Download Here"));
    std::weak_ptr<DownloadThread> weak = failed;
    win.ref().call_async(
        [&](GAsyncReadyCallback answered, gpointer data) {
            gtk_file_dialog_select_folder(chooser.get(), win.window(), nullptr, answered, data);
        },
        [weak](MainWindow& win, GObject* source, GAsyncResult* result) {
            // Dismissing the chooser is also reported as an error with a null folder, so the test
            // below covers both cases.
            GErrorSlot error;
            auto folder = GObjectPtr<GFile>::adopt(
                gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, error.out()));
            auto task = weak.lock();
            // Dismissed, or the row went meanwhile: nothing changes.
            if (!folder || !task) return;
            GCharPtr path(g_file_get_path(folder.get()));
            // A folder without a local path gives null, and the download stays as it is.
            if (path) retry_into_folder(win, task, path.get());
        });
}

}  // namespace

void on_failure_action_clicked(MainWindow& win, const std::shared_ptr<DownloadThread>& failed) {
    switch (failed->row_state()->pause_face()) {
        case PauseFace::show_existing:
            // The other download may have gone since: then the same request may pass.
            if (!show_existing_download(win, *failed)) retry_download(win, failed);
            break;
        case PauseFace::use_existing:
            // No folder is given, so this retry differs from the one in retry_into_folder, which
            // names a folder and leaves the flag false.
            retry_download(win, failed, RetryChange{std::nullopt, true});
            break;
        case PauseFace::change_folder:
            choose_folder_for(win, failed);
            break;
        default: break;
    }
}

// Returns the first download in the list that clashes with the failed one, or null when there is
// no failure or no match.
std::shared_ptr<DownloadThread> existing_download_of(MainWindow& win, const DownloadThread& failed) {
    const std::optional<FailureAdvice> failure = failed.failure();
    if (!failure) return nullptr;
    // The hash reported with the failure comes first; the task's own is used only when that is
    // empty.
    const std::string hash = failure->info_hash.empty() ? info_hash_of(failed) : failure->info_hash;
    const std::optional<std::string> path = failed.filepath();
    for (const auto& entry : win.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        // The failed download is in the list too and would otherwise match itself.
        if (!task || task.get() == &failed) continue;
        // Without the test for an empty hash, downloads that have none would count as the same
        // torrent.
        if (failure->kind == FailureKind::torrent_in_list && !hash.empty() && info_hash_of(*task) == hash) return task;
        // Two empty optionals compare equal, so without the test for a path any download lacking
        // one would match another that lacks one.
        if (failure->kind == FailureKind::file_in_list && path && task->filepath() == path) return task;
    }
    return nullptr;
}

// False tells the caller that nothing was shown; on_failure_action_clicked then retries instead.
bool show_existing_download(MainWindow& win, const DownloadThread& failed) {
    auto existing = existing_download_of(win, failed);
    if (!existing) return false;
    std::optional<unsigned> position = position_in_list(win, *existing);
    if (!position) {
        // The filter hides it: all downloads are shown.
        filter_download_list(win, win.sidebar().filter_button_show_all, "show_all");
        // The earlier search ran on the narrower list, so the position has to be looked up again
        // after the filter has changed.
        position = position_in_list(win, *existing);
    }
    if (!position) return false;
    // The focus flag also moves the keyboard focus to the row, besides scrolling to it.
    gtk_grid_view_scroll_to(win.content().download_list, *position, GTK_LIST_SCROLL_FOCUS, nullptr);
    return true;
}

std::shared_ptr<DownloadThread> retry_into_folder(MainWindow& win, const std::shared_ptr<DownloadThread>& failed,
                                                  const std::string& folder) {
    // The program's own folder is ruled out first, so the check for writing runs only on folders
    // outside it. Both refusals arrive as a Status and share the handling below.
    const Status writable = is_within_own_folder(folder, win.appdir())
                                ? Status::failure(gettext("Plumo keeps its own files there"))
                                : check_writable_folder(folder);
    if (!writable.ok()) {
        log_line("The folder chosen for a failed download cannot be used: " + writable.message());
        if (win.window()) {
            adw_dialog_present(new_ok_alert(nullptr, unwritable_folder_text(folder, writable.message(), gettext).c_str()),
                               GTK_WIDGET(win.window()));
        }
        // Null means that no retry was started; the failed download keeps its row and its folder,
        // so another one can be chosen.
        return nullptr;
    }
    return retry_download(win, failed, RetryChange{folder, false});
}

}  // namespace plumo
