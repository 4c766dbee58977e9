/*
 * Keeps ended downloads as rows across restarts and tells the desktop when one ends. At start the
 * history file is read, the save hook is set and each entry becomes a row; later additions and
 * removals go through the history object, which hands its new text to the record writer.
 * Notifications and their actions carry only the history id, so each action looks its download up
 * again and does nothing more when the row has gone.
 */
#include "window/history_rows.h"

#include "app/my_app.h"
#include "download/thread.h"
#include "atomic_file.h"
#include "download_history.h"
#include "gobject_ptr.h"
#include "log.h"
#include "platform/folder_opener.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/main_window.h"

#include <filesystem>
#include <vector>

namespace plumo {

using stringstorage::gettext;

namespace {

// An empty id is turned away first, so that it cannot match a download whose own history id is
// empty. Objects in the list that are not a DownloadThread are passed over.
std::shared_ptr<DownloadThread> task_of_history_id(MainWindow& win, const std::string& id) {
    if (id.empty()) return nullptr;
    for (const auto& task : win.downloads_snapshot()) {
        auto thread = std::dynamic_pointer_cast<DownloadThread>(task);
        if (thread && thread->history_id() == id) return thread;
    }
    return nullptr;
}

// Every change goes to the file through the record writer: whole, atomically, in order.
void save_through_record_writer(MainWindow& win) {
    win.download_history().set_save([&win, file = history_file_path(win.appdir())](const std::string& text) {
        // Without a record writer the change stays in memory only. Mode 0600 keeps the file, with
        // its names and addresses, readable by its owner alone.
        if (win.record_writer()) win.record_writer()->write(file, text, 0600);
    });
}

// Any value but "0" counts as on, so an unset preference still notifies.
bool notifications_wanted(MainWindow& win) { return win.appconf().text("notify_download_end") != "0"; }

void notify_ended(MainWindow& win, const HistoryEntry& entry) {
    GtkWindow* window = win.window();
    // Silent only when the window is both visible and active. A hidden window, one behind others
    // or no window at all lets the notification through.
    if (!notifications_wanted(win) || (window && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window))) {
        return;
    }
    const bool finished = entry.outcome == HistoryOutcome::finished;
    auto notification = GObjectPtr<GNotification>::adopt(
        g_notification_new(finished ? gettext("Download finished") : gettext("Download failed")));
    std::string body = entry.name;
    // A failed download gives two lines, the name and then the reason; without a reason the name
    // stands alone.
    if (!finished && !entry.reason.empty()) body += "\n" + entry.reason;
    g_notification_set_body(notification.get(), body.c_str());
    if (finished) {
        g_notification_add_button_with_target_value(notification.get(), gettext("Open"), "app.open-download",
                                                    g_variant_new_string(entry.id.c_str()));
        // A click on the notification itself opens a finished download. A failed one has no
        // default action, so a click just activates the application.
        g_notification_set_default_action_and_target_value(notification.get(), "app.open-download",
                                                           g_variant_new_string(entry.id.c_str()));
    }
    g_notification_add_button_with_target_value(notification.get(), gettext("Show in Folder"),
                                                "app.show-download-in-folder", g_variant_new_string(entry.id.c_str()));
    // The id comes from the history id, so a second notification for the same download replaces
    // the first, and withdraw_download_notification can find it.
    g_application_send_notification(win.app().gapplication(), download_notification_id(entry.id).c_str(),
                                    notification.get());
}

// A missing parameter or one of another type gives "", which task_of_history_id answers with null.
std::string id_parameter(GVariant* parameter) {
    return parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING) ? g_variant_get_string(parameter, nullptr)
                                                                             : "";
}

// The window's ref carries the handler, and `run` is a plain function pointer, so the action holds
// no state of its own. The action map takes its own reference, and the local one ends with this
// function.
void add_id_action(MainWindow& win, GActionMap* actions, const char* name,
                   void (*run)(MainWindow&, const std::string& id)) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name, G_VARIANT_TYPE_STRING));
    win.ref().connect(action.get(), "activate",
                      [run](MainWindow& win, GSimpleAction*, GVariant* parameter) { run(win, id_parameter(parameter)); });
    g_action_map_add_action(actions, G_ACTION(action.get()));
}

void open_download(MainWindow& win, const std::string& id) {
    if (auto task = task_of_history_id(win, id)) pause_button_on_open_clicked(win, task);
}

void show_download_in_folder(MainWindow& win, const std::string& id) {
    // Withdrawn before the lookup, so the notification goes away even when its row has already
    // been removed.
    withdraw_download_notification(win, id);
    auto task = task_of_history_id(win, id);
    if (!task) return;
    const std::string file = task->filepath().value_or("");
    // With a known file /d/a.iso this is /d; without one, the folder the download was meant for.
    const std::string folder = file.empty() ? task->downloaddir() : std::filesystem::path(file).parent_path().string();
    open_folder(folder, [](const std::string& reason) { log_line("Couldn't open the download's folder: " + reason); });
}

}  // namespace

void show_download_history(MainWindow& win) {
    std::string problem;
    const auto file = history_file_path(win.appdir());
    std::vector<HistoryEntry> entries = read_history(file, &problem);
    // An unreadable history does not stop the start: the file is moved out of the way and its new
    // place is logged.
    if (!problem.empty()) {
        // Kept aside rather than overwritten by the next change.
        const auto aside = keep_aside(file);
        log_line("The download history " + problem + "; kept it as " + aside.string() + " and started without it");
    }
    win.download_history() = DownloadHistory(entries);
    // Set after the assignment above, which replaces the whole history object. Loading the entries
    // therefore does not write them back to the file.
    save_through_record_writer(win);
    // Oldest first, as they ended: the newest stands on top.
    for (const HistoryEntry& entry : entries) {
        // A row needs some title, so an entry without a name shows its address.
        auto state = create_row_state(win, entry.name.empty() ? entry.address : entry.name);
        auto task = std::make_shared<DownloadThread>(win.download_context(), entry.address, state, entry.name, nullptr,
                                                     entry.mode, Json::object(), false, entry.folder);
        // Called before the row joins the list, so that it enters already showing how the download
        // ended.
        task->show_from_history(entry);
        win.downloads().add(task, state);
    }
}

void keep_in_history(MainWindow& win, const HistoryEntry& entry) {
    win.download_history().add(entry);
    notify_ended(win, entry);
}

void forget_in_history(MainWindow& win, const std::string& history_id) {
    withdraw_download_notification(win, history_id);
    // Comes after the withdrawal above, though neither step depends on the other; removing the
    // entry is what updates the file.
    win.download_history().remove(history_id);
}

void clear_finished(MainWindow& win) {
    // Collected first and stopped afterwards, so that no row is removed while the loop is still
    // choosing. The shared pointers keep the downloads alive in between.
    std::vector<std::shared_ptr<DownloadThread>> cleared;
    for (const auto& task : win.downloads_snapshot()) {
        auto thread = std::dynamic_pointer_cast<DownloadThread>(task);
        if (!thread) continue;
        const auto& state = thread->row_state();
        // A seeding torrent is complete as well, but it is still in use, so its filter bit keeps
        // it out of the clearing.
        const bool seeding = (state->filters() & filter_bit(DownloadFilter::seeding)) != 0;
        const bool finished = thread->is_complete && !seeding;
        // A failed download still in the engine has a partial file; its own button asks.
        const bool failed_and_gone = state->look() == RowLook::failed && !thread->has_download();
        if (finished || failed_and_gone) cleared.push_back(std::move(thread));
    }
    for (const auto& task : cleared) task->stop();
}

void register_history_actions(MainWindow& win, GActionMap* actions) {
    auto clear = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("clear_finished", nullptr));
    win.ref().connect(clear.get(), "activate", [](MainWindow& win, GSimpleAction*, GVariant*) { clear_finished(win); });
    g_action_map_add_action(actions, G_ACTION(clear.get()));
    add_id_action(win, actions, "open-download", open_download);
    add_id_action(win, actions, "show-download-in-folder", show_download_in_folder);
}

// Shared by sending and withdrawing, so both agree: the id abc gives download-abc.
std::string download_notification_id(const std::string& history_id) { return "download-" + history_id; }

void withdraw_download_notification(MainWindow& win, const std::string& history_id) {
    // An empty id would otherwise name the bare "download-", which belongs to no download.
    if (history_id.empty()) return;
    g_application_withdraw_notification(win.app().gapplication(), download_notification_id(history_id).c_str());
}

}  // namespace plumo
