// Choosing a torrent's files, in the real window with the real engine and a swarm on
// loopback: the dialog a torrent file brings up, the files it leaves out, the preference
// that skips it, and the choice kept over a restart.
#include "download_test_support.h"
#include "file_digest.h"
#include "state_file.h"
#include "torrent_fixture.h"
#include "window/main_window.h"
#include "window/sidebar.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The order matters as much as the names: the engine and the records count files from one, so
// first.bin is 1 and second.bin is 2 wherever a test expects a selected_files value. The size of
// second.bin comes back as the literal 300000 in the checks that it was not fetched whole, and
// both names are repeated in nothing_written, so a change here has to be carried there.
const std::vector<TorrentMember> kPair{{"first.bin", 200000}, {"second.bin", 300000}};

// Titles must match exactly, and the first match in the widget tree wins, so the folder row and
// the file rows of one dialog need different titles.
AdwActionRow* row_titled(AdwDialog* dialog, const std::string& title) {
    for (auto* row : descendants<AdwActionRow>(GTK_WIDGET(dialog), ADW_TYPE_ACTION_ROW)) {
        if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) return row;
    }
    return nullptr;
}

// Reaches the check button through the row's activatable widget, so it depends on the dialog
// making the box the thing a click on the row toggles. A missing row gives nullptr.
GtkCheckButton* check_of(AdwDialog* dialog, const std::string& title) {
    AdwActionRow* row = row_titled(dialog, title);
    return row ? GTK_CHECK_BUTTON(adw_action_row_get_activatable_widget(row)) : nullptr;
}

GtkButton* button_labelled(AdwDialog* dialog, const std::string& text) {
    for (GtkButton* button : descendants<GtkButton>(GTK_WIDGET(dialog), GTK_TYPE_BUTTON)) {
        const char* label = gtk_button_get_label(button);
        // A button with an icon or a child of its own has no label, and comparing a std::string
        // with a null pointer is undefined, so the null test comes first.
        if (label && text == label) return button;
    }
    return nullptr;
}

// Finds the summary by a fragment of its wording. The comma belongs to the match: the details
// dialog's "2 of 2 files chosen" has none and is not taken for it. Without a match the text is
// empty, and the callers' substr(0, 6) then fails the comparison instead of throwing.
std::string total_text(AdwDialog* dialog) {
    for (GtkLabel* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
        const std::string text = gtk_label_get_text(label);
        if (text.find(" files chosen, ") != std::string::npos) return text;
    }
    return "";
}

// The engine's getFiles of the task's download: path and whether it is selected.
std::vector<std::pair<std::string, bool>> engine_files(DownloadThread& task) {
    std::vector<std::pair<std::string, bool>> files;
    auto download = task.engine_download();
    // A task the engine does not hold yet gives an empty list, which fails a comparison with the
    // two expected files.
    if (!download) return files;
    for (const Json& file : task.api->call("aria2.getFiles", Json::array({download->gid()}))) {
        // Only the file name is kept, so the expected lists do not depend on the download folder.
        // The engine reports the selection as the text "true" or "false", not as a JSON boolean.
        files.emplace_back(fs::path(file.value("path", "")).filename().string(), file.value("selected", "") == "true");
    }
    return files;
}

class TorrentChoice : public RegularDownload {
protected:
    // A timeout is recorded as a failure but does not end the test, and nullptr is returned, so
    // callers assert on the result before they use it.
    AdwDialog* wait_for_dialog() {
        AdwDialog* dialog = nullptr;
        EXPECT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }, 10s));
        return dialog;
    }
    // Looks only at the first row, which suits tests whose torrent is the window's one download.
    // The task is assigned on each poll, so after a timeout it may be non-null without being a
    // torrent; the EXPECT is what reports that.
    std::shared_ptr<DownloadThread> wait_for_torrent_task() {
        std::shared_ptr<DownloadThread> task;
        EXPECT_TRUE(spin_until([&] {
            task = task_at(win(), 0);
            return task && task->engine_download() && task->engine_download()->is_torrent();
        }, 20s));
        return task;
    }
};

TEST_F(TorrentChoice, aTorrentFileShowsItsTreeAndOnlyTheChosenFileIsDownloaded) {
    SeededTorrent swarm("pair", kPair);
    add_torrent_file(win(), swarm.files().torrent.string());
    AdwDialog* dialog = wait_for_dialog();
    ASSERT_TRUE(dialog);
    // Nothing reaches the engine before the choice.
    spin_for(300ms);
    EXPECT_TRUE(win().engine().api->get_downloads().empty());
    ASSERT_TRUE(row_titled(dialog, "pair"));
    GtkCheckButton* first = check_of(dialog, "first.bin");
    GtkCheckButton* second = check_of(dialog, "second.bin");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(gtk_check_button_get_active(first));
    EXPECT_TRUE(gtk_check_button_get_active(second));
    // The first six characters hold just the counts; what follows the comma is not compared.
    EXPECT_EQ(total_text(dialog).substr(0, 6), "2 of 2");

    GtkButton* download = button_labelled(dialog, "Download");
    // With no file chosen the dialog cannot be confirmed: Download goes insensitive and comes back
    // with Select All. Unchecking second.bin then leaves one of two, which puts the folder's own
    // box in the in-between state.
    click(button_labelled(dialog, "Select None"));
    EXPECT_FALSE(gtk_check_button_get_active(first));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(download)));
    click(button_labelled(dialog, "Select All"));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(download)));
    gtk_check_button_set_active(second, FALSE);
    EXPECT_EQ(total_text(dialog).substr(0, 6), "1 of 2");
    EXPECT_TRUE(gtk_check_button_get_inconsistent(check_of(dialog, "pair")));

    // Runs only when a screenshot folder is given. The picture is cut from the root window at 0,0,
    // so the main window has to sit in the top left corner, and the wait lets the new size be
    // drawn first.
    if (const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR")) {
        gtk_window_set_default_size(harness->window(), 900, 640);
        spin_for(900ms);
        const std::string command = "xwd -root -silent | convert xwd:- -crop 900x640+0+0 '" + std::string(folder) +
                                    "/torrent-choice.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    click(download);
    auto task = wait_for_torrent_task();
    ASSERT_TRUE(task);
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", true}, {"second.bin", false}}));
    ASSERT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::open_file; }, 60s));
    EXPECT_EQ(read_file(downloads_dir() / "pair" / "first.bin"), read_file(swarm.files().payload / "first.bin"));
    std::error_code ignored;
    // For a missing file file_size returns the largest uintmax_t, so this holds with no file at
    // all as well as with a partial one. A partial one is possible because a torrent piece can
    // span the end of one file and the start of the next.
    EXPECT_NE(fs::file_size(downloads_dir() / "pair" / "second.bin", ignored), 300000u);

    // The details of the finished torrent offer the digest of each chosen file.
    click(row_of(task)->info_button);
    AdwDialog* details = wait_for_dialog();
    ASSERT_TRUE(details);
    std::vector<GtkButton*> computes;
    for (GtkButton* button : descendants<GtkButton>(GTK_WIDGET(details), GTK_TYPE_BUTTON)) {
        const char* label = gtk_button_get_label(button);
        if (label && std::string(label) == "Compute SHA-256") computes.push_back(button);
    }
    // One button for two files shows that the file left out gets none, and makes computes[0] valid
    // below.
    ASSERT_EQ(computes.size(), 1u);
    ASSERT_TRUE(row_titled(details, "first.bin"));
    click(computes[0]);
    std::string expected;
    ASSERT_TRUE(file_digest(downloads_dir() / "pair" / "first.bin", DigestAlgorithm::sha256, expected).ok());
    EXPECT_TRUE(spin_until([&] {
        for (GtkLabel* label : descendants<GtkLabel>(GTK_WIDGET(details), GTK_TYPE_LABEL)) {
            if (expected == gtk_label_get_text(label)) return true;
        }
        return false;
    }, 10s));
    adw_dialog_force_close(details);
}

TEST_F(TorrentChoice, theChoiceGoesIntoTheRecordAndClosingTheDialogAddsNothing) {
    SeededTorrent swarm("kept", kPair);
    add_torrent_file(win(), swarm.files().torrent.string());
    AdwDialog* dialog = wait_for_dialog();
    ASSERT_TRUE(dialog);
    adw_dialog_force_close(dialog);
    spin_for(500ms);
    EXPECT_TRUE(win().engine().api->get_downloads().empty());

    // The same torrent file is offered again, so the dialog has to come up a second time after
    // being closed without a choice.
    add_torrent_file(win(), swarm.files().torrent.string());
    ASSERT_TRUE(dialog = wait_for_dialog());
    gtk_check_button_set_active(check_of(dialog, "first.bin"), FALSE);
    click(button_labelled(dialog, "Download"));
    auto task = wait_for_torrent_task();
    ASSERT_TRUE(task);
    task->pause(true);
    // Polled because the record may be written later than the choice. The is_object test comes
    // first since value() throws on anything but an object. Unchecking first.bin, file 1, leaves
    // "2".
    ASSERT_TRUE(spin_until([&] {
        const Json record = state_of(*task);
        return record.is_object() && record.value("selected_files", "") == "2";
    }, 10s)) << state_of(*task);
}

TEST_F(TorrentChoice, withThePreferenceOffATorrentFileIsAddedWhole) {
    win().appconf().set("torrent_choose_files", "0");
    SeededTorrent swarm("whole", kPair);
    add_torrent_file(win(), swarm.files().torrent.string());
    auto task = wait_for_torrent_task();
    ASSERT_TRUE(task);
    // Looked at only once the torrent has reached the engine, so a dialog holding up the add would
    // have failed the wait above.
    EXPECT_EQ(harness->visible_dialog(), nullptr);
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", true}, {"second.bin", true}}));
}

TEST_F(TorrentChoice, theChoiceCanBeChangedInTheDetailsWhileTheTorrentRunsAndTheRecordFollows) {
    win().appconf().set("torrent_choose_files", "0");
    // Slow enough to be running while the test changes the choice.
    win().engine().api->call("aria2.changeGlobalOption", Json::array({Json{{"max-overall-download-limit", "20K"}}}));
    // Added after the limit is set, so it is slow from its first byte: 500000 bytes at 20 KiB a
    // second take about 24 seconds.
    SeededTorrent swarm("changed", kPair);
    add_torrent_file(win(), swarm.files().torrent.string());
    auto task = wait_for_torrent_task();
    ASSERT_TRUE(task);
    ASSERT_TRUE(spin_until([&] { return task->loop_running(); }, 10s));

    click(row_of(task)->info_button);
    AdwDialog* details = wait_for_dialog();
    ASSERT_TRUE(details);
    AdwActionRow* files_row = row_titled(details, "Files to Download");
    ASSERT_TRUE(files_row);
    EXPECT_STREQ(adw_action_row_get_subtitle(files_row), "2 of 2 files chosen");
    click(button_labelled(details, "Change…"));
    AdwDialog* choice = nullptr;
    // The details dialog is still open and would satisfy wait_for_dialog at once, so this waits
    // for a visible dialog that is a different one.
    ASSERT_TRUE(spin_until([&] {
        choice = harness->visible_dialog();
        return choice && choice != details;
    }, 10s));
    EXPECT_TRUE(gtk_check_button_get_active(check_of(choice, "second.bin")));
    gtk_check_button_set_active(check_of(choice, "second.bin"), FALSE);
    click(button_labelled(choice, "Download"));

    // The subtitle is the only thing waited for. The engine's selection and the record are read
    // straight after it, so both must be in place by the time the new count shows.
    ASSERT_TRUE(spin_until([&] { return std::string(adw_action_row_get_subtitle(files_row)) == "1 of 2 files chosen"; }, 10s));
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", true}, {"second.bin", false}}));
    const Json record = state_of(*task);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("selected_files", ""), "1");
    adw_dialog_force_close(details);
}

// --- torrents that wait paused for the choice: fetched torrent files and magnet links ---




bool nothing_written(const fs::path& folder) {
    std::error_code ignored;
    for (const char* name : {"first.bin", "second.bin"}) {
        // Existence alone counts as written, even for an empty file. A failed lookup counts as
        // absent instead of throwing.
        if (fs::exists(folder / name, ignored)) return false;
    }
    return true;
}

// Searches all rows, unlike wait_for_torrent_task, because a fetched torrent file or a magnet link
// starts as another download. Rows without an engine download and a magnet link's metadata
// download are passed over, so nullptr means that no row carries the torrent itself yet.
std::shared_ptr<DownloadThread> torrent_task_of(MainWindow& win) {
    for (const auto& any : win.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(any);
        auto download = task ? task->engine_download() : nullptr;
        if (download && download->is_torrent() && !download->is_metadata()) return task;
    }
    return nullptr;
}

TEST_F(TorrentChoice, aTorrentFileFetchedOverHttpWaitsPausedForTheChoice) {
    SeededTorrent swarm("fetched", kPair);
    fs::copy_file(swarm.files().torrent, served / "fetched.torrent");
    on_download_clicked(win(), server.url("fetched.torrent"));
    AdwDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }, 30s));
    // Gives a torrent that did not wait for the answer time to show up in a row or on disk.
    spin_for(1000ms);
    EXPECT_EQ(torrent_task_of(win()), nullptr);
    EXPECT_TRUE(nothing_written(downloads_dir() / "fetched"));
    gtk_check_button_set_active(check_of(dialog, "first.bin"), FALSE);
    click(button_labelled(dialog, "Download"));
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = torrent_task_of(win())) != nullptr; }, 20s));
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", false}, {"second.bin", true}}));
    ASSERT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::open_file; }, 60s));
    EXPECT_EQ(read_file(downloads_dir() / "fetched" / "second.bin"), read_file(swarm.files().payload / "second.bin"));
}

TEST_F(TorrentChoice, aMagnetsTorrentWaitsPausedForTheChoiceWithNothingWrittenBeforeIt) {
    SeededTorrent swarm("held", kPair);
    on_download_clicked(win(), swarm.magnet_link());
    AdwDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }, 40s));
    // A magnet link carries no file list, so a row for second.bin proves that the metadata has
    // arrived from the swarm.
    ASSERT_TRUE(check_of(dialog, "second.bin"));
    // The metadata is in, the torrent made, and not a byte of its files on disk while the
    // dialog waits.
    spin_for(1500ms);
    EXPECT_TRUE(nothing_written(downloads_dir() / "held"));
    EXPECT_EQ(torrent_task_of(win()), nullptr);
    gtk_check_button_set_active(check_of(dialog, "second.bin"), FALSE);
    click(button_labelled(dialog, "Download"));

    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = torrent_task_of(win())) != nullptr; }, 20s));
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", true}, {"second.bin", false}}));
    ASSERT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::open_file; }, 60s));
    EXPECT_EQ(read_file(downloads_dir() / "held" / "first.bin"), read_file(swarm.files().payload / "first.bin"));
    std::error_code ignored;
    EXPECT_NE(fs::file_size(downloads_dir() / "held" / "second.bin", ignored), 300000u);
}

TEST_F(TorrentChoice, aMagnetsTorrentWhoseChoiceIsDeclinedIsRemoved) {
    SeededTorrent swarm("declined", kPair);
    on_download_clicked(win(), swarm.magnet_link());
    AdwDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }, 40s));
    // Closes the dialog the ordinary way, not by force, so the dialog can treat it as the user
    // declining.
    adw_dialog_close(dialog);
    EXPECT_TRUE(spin_until([&] {
        for (const auto& download : win().engine().api->get_downloads()) {
            // Asks the engine, not the rows. The metadata download may remain, and so may a
            // torrent with status "removed", since the engine keeps stopped downloads in its
            // results for a while.
            if (download->is_torrent() && !download->is_metadata() && download->status() != "removed") return false;
        }
        return true;
    }, 10s));
    // Checked again after a pause, so a torrent that came back or wrote late would be caught.
    spin_for(2500ms);
    EXPECT_EQ(torrent_task_of(win()), nullptr);
    EXPECT_TRUE(nothing_written(downloads_dir() / "declined"));
}

// The last run left a magnet link's download with one of its two files chosen.
class RestoredChoice : public TorrentChoice {
protected:
    // Uses the swarm member below, so it can run only after the fixture is constructed, not from a
    // base constructor.
    void prepare() override {
        StateRecord record;
        record.gid = "00000000000000d1";
        record.url = swarm.magnet_link();
        record.dir = downloads_dir().string();
        record.selected_files = "1";
        // The file name is derived from the record's own gid, type and url, so those have to be
        // set before this call.
        leave_state_file(state_file_name(record.gid, record.type, record.url), state_file_text(record));
    }
    SeededTorrent swarm{"restored", kPair};
};

TEST_F(RestoredChoice, theKeptChoiceGoesToTheEngineAgainWithoutAskingAndOnlyThatFileIsFetched) {
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = torrent_task_of(win())) != nullptr; }, 40s));
    // By now a row carries the torrent, the stage at which a fresh magnet link would already have
    // asked.
    EXPECT_EQ(harness->visible_dialog(), nullptr);
    EXPECT_EQ(engine_files(*task), (std::vector<std::pair<std::string, bool>>{{"first.bin", true}, {"second.bin", false}}));
    ASSERT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::open_file; }, 60s));
    EXPECT_EQ(read_file(downloads_dir() / "restored" / "first.bin"), read_file(swarm.files().payload / "first.bin"));
}

}  // namespace
}  // namespace plumo::test
