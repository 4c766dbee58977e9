/*
 * Builds one row that tells how many files of a torrent are chosen, with a button that opens the
 * choice again. A new choice goes from the dialog to apply_choice, which queues an engine call;
 * only when the engine has taken it do the row's subtitle and the task's saved record change. The
 * window and the task are reached through references that may have run empty by then, so each step
 * checks them again.
 */
#include "window/details_files.h"

#include "download/engine_session.h"
#include "download/held_follower.h"
#include "download/thread.h"
#include "log.h"
#include "placeholder_text.h"
#include "select_file_option.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/torrent_choice.h"

#include <string>
#include <vector>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;
namespace {

// The numbers are positions in the engine's file list counted from 1, as aria2's "select-file"
// expects: with the first and third of three files selected the result is {1, 3}.
std::vector<int> selected_files(const EngineDownload& download) {
    std::vector<int> chosen;
    const std::vector<EngineFile> files = download.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].selected) chosen.push_back(static_cast<int>(i) + 1);
    }
    return chosen;
}

// Named placeholders let a translation put the two numbers in either order. Untranslated, a count
// of 2 and a total of 5 give "2 of 5 files chosen".
std::string chosen_text(std::size_t count, std::size_t total) {
    std::string text = gettext("{count} of {total} files chosen");
    auto put = [&text](const std::string& key, const std::string& value) {
        text = with_placeholder(std::move(text), key, value);
    };
    put("{count}", std::to_string(count));
    put("{total}", std::to_string(total));
    return text;
}

// Sets the choice on the running torrent; the record keeps it once the engine took it.
void apply_choice(MainWindow& win, const std::weak_ptr<DownloadThread>& weak, const std::string& gid,
                  std::vector<int> chosen, GObjectPtr<AdwActionRow> row, std::size_t total) {
    // Without an engine connection nothing is queued, and the row and the record keep the earlier
    // choice.
    if (!win.engine().api) return;
    const std::string option = select_file_option(chosen);
    const std::size_t count = chosen.size();
    // The work has two stages. The outer function makes the engine call and touches no widget or
    // task; the function it returns applies the outcome to the window, the row and the task. The
    // values are captured by copy, because this method has returned by the time they are used.
    win.engine_session()->queue(win.engine().api, [ref = win.ref(), weak, gid, option, row, count,
                                                   total](Aria2Client& engine) -> EngineSession::Outcome {
        std::string refusal;
        // A refusal by the engine is carried on as text, so that the second stage can report it.
        // Empty text stands for success.
        try {
            engine.call("aria2.changeOption", Json::array({gid, Json{{"select-file", option}}}));
        } catch (const RpcError& error) {
            refusal = error.what();
        }
        return [ref, weak, option, row, count, total, refusal] {
            MainWindow* win = ref.get();
            if (!win) return;
            // Returning here leaves the subtitle and the record as they were, so both still show
            // the choice the engine is using.
            if (!refusal.empty()) {
                log_line("The engine did not take the new choice of files: " + refusal);
                win->show_message("", std::string(gettext("Couldn't change the torrent's files")) + "\n\n" + refusal);
                return;
            }
            log_line("The torrent's choice of files changed: " + option);
            adw_action_row_set_subtitle(row.get(), chosen_text(count, total).c_str());
            // The download may have been removed while the call was under way; then there is no
            // record to update. The choice is set before the state is saved, so that the save
            // includes it.
            if (auto task = weak.lock()) {
                task->choose_files(option);
                task->save_state();
            }
        };
    });
}

}  // namespace

GObjectPtr<AdwPreferencesGroup> build_files_choice_group(MainWindow& win, const std::shared_ptr<DownloadThread>& task) {
    auto download = task ? task->engine_download() : nullptr;
    // The checks run from left to right: a missing task gives a null download, which must be ruled
    // out before its methods are called. A metadata download is turned away too.
    if (!download || !download->is_torrent() || download->is_metadata()) return {};
    const TorrentContents contents = torrent_contents_of(*download);
    // With a single file there is nothing to choose between, so the caller gets a null group.
    if (contents.files.size() < 2) return {};

    auto group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(group.get(), gettext("Files"));
    AdwActionRow* row = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), gettext("Files to Download"));
    adw_action_row_set_subtitle(row, chosen_text(selected_files(*download).size(), contents.files.size()).c_str());
    GtkWidget* change = gtk_button_new_with_label(gettext("Change…"));
    gtk_widget_set_valign(change, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(row, change);
    adw_preferences_group_add(group.get(), GTK_WIDGET(row));

    // The handler holds the task weakly, so an open details dialog does not keep a removed
    // download alive.
    win.ref().connect(change, "clicked", [weak = std::weak_ptr<DownloadThread>(task),
                                          row = GObjectPtr<AdwActionRow>::retain(row)](MainWindow& win, GtkButton*) {
        auto task = weak.lock();
        auto download = task ? task->engine_download() : nullptr;
        if (!download) return;
        // The contents and the gid are read afresh at each click, since the engine download may be
        // another one than when the group was built. The gid is fixed here, so the answer goes to
        // the download whose files the dialog listed.
        const TorrentContents contents = torrent_contents_of(*download);
        const std::string gid = download->gid();
        const std::size_t total = contents.files.size();
        show_torrent_choice_dialog(win, contents, selected_files(*download),
                                   [weak, gid, row, total](MainWindow& win, std::vector<int> chosen) {
                                       apply_choice(win, weak, gid, std::move(chosen), row, total);
                                   });
    });
    return group;
}

}  // namespace plumo
