// What a failed or finished row offers beyond Retry and Open File, through the row, with the
// real engine, a loopback server and stand-ins for the desktop's file manager: a file that is
// there already is taken up, a file no application opens says so and offers a choice, and a
// finished file is shown selected in its folder.
#include "desktop_fakes.h"
#include "download_test_support.h"
#include "media_fixture.h"
#include "torrent_fixture.h"
#include "window/toasts.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program's engine names a second copy anew; an engine set as a remote one may be set
// to refuse it, and does so as it does for a torrent's data that is there already.
class RefusingRenames : public RegularDownload {
protected:
    void SetUp() override {
        RegularDownload::SetUp();
        win().engine().api->call("aria2.changeGlobalOption", Json::array({Json{{"auto-file-renaming", "false"}}}));
    }
};

TEST_F(RefusingRenames, aFileThatIsThereIsTakenUpAndGoesOnWhereItEnds) {
    std::string part = generated_content(300 * 1024).substr(0, 100 * 1024);
    write_file(downloads_dir() / "there.bin", part);
    auto task = on_download_clicked(win(), server.url("generate/300K/there.bin"));
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::use_existing; }, 20s)) << label_of(row->speed_label);
    EXPECT_EQ(label_of(row->speed_label), "A file of this name is already there");
    EXPECT_TRUE(tooltip_of(row->speed_label).starts_with("An error occurred: 13 \u2014 ")) << tooltip_of(row->speed_label);
    EXPECT_EQ(tooltip_of(row->pause_button), "Use the existing file");
    EXPECT_EQ(read_file(downloads_dir() / "there.bin"), part) << "the file is left alone";
    spin_for(200ms);
    screenshot("download-failed-file-exists");

    click(row->pause_button);
    auto taken = task_at(win(), 0);
    ASSERT_NE(taken, task);
    ASSERT_TRUE(spin_until([&] { return taken->is_complete.load(); }, 30s)) << label_of(row_of(taken)->speed_label);
    EXPECT_EQ(read_file(downloads_dir() / "there.bin"), generated_content(300 * 1024));
    EXPECT_FALSE(fs::exists(downloads_dir() / "there.1.bin"));
    // Gone on from near where the file ended, not fetched again from the start.
    bool resumed = false;
    for (const auto& request : server.requests()) {
        const std::string range = request["headers"].value("Range", "");
        if (range.starts_with("bytes=")) {
            const long long from = std::stoll(range.substr(6));
            resumed = resumed || (from > 0 && from <= 100 * 1024);
        }
    }
    EXPECT_TRUE(resumed) << server.requests().dump();
}

// A torrent whose data is in the folder already, without the engine's control file: the
// engine refuses to write over it; taking it up checks it against the torrent and seeds it.
TEST_F(RegularDownload, aTorrentWhoseDataIsThereIsCheckedAndSeeded) {
    SeededTorrent swarm("there-already.bin");
    const fs::path folder = win().appconf().text("torrent_download_directory");
    fs::copy_file(swarm.files().payload, folder / "there-already.bin");
    on_download_clicked(win(), swarm.magnet_link());
    // The magnet link's metadata comes first; the torrent's own row then fails.
    std::shared_ptr<DownloadThread> failed;
    ASSERT_TRUE(spin_until([&] {
        for (const auto& entry : win().downloads_snapshot()) {
            auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
            if (task && task->row_state()->pause_face() == PauseFace::use_existing) failed = task;
        }
        return failed != nullptr;
    }, 60s));
    RowProbe row = row_of(failed);
    EXPECT_EQ(label_of(row->speed_label), "A file of this name is already there");
    EXPECT_TRUE(tooltip_of(row->speed_label).starts_with("An error occurred: 13 \u2014 ")) << tooltip_of(row->speed_label);
    EXPECT_EQ(read_file(folder / "there-already.bin"), swarm.payload_content()) << "the file is left alone";

    click(row->pause_button);   // Use the existing file
    std::shared_ptr<DownloadThread> taken;
    ASSERT_TRUE(spin_until([&] {
        auto tasks = win().downloads_snapshot();
        if (tasks.size() != 1) return false;
        taken = std::dynamic_pointer_cast<DownloadThread>(tasks.front());
        return taken && taken != failed && taken->is_complete.load();
    }, 60s));
    EXPECT_TRUE(taken->engine_download()->seeder());
    EXPECT_EQ(read_file(folder / "there-already.bin"), swarm.payload_content());
    EXPECT_FALSE(fs::exists(folder / "there-already.1.bin"));
    taken->stop();
}

// --- a finished row ---

class FinishedRow : public RegularDownload {
protected:
    std::shared_ptr<DownloadThread> finished(const std::string& name) {
        auto task = on_download_clicked(win(), server.url("generate/20K/" + name));
        EXPECT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
        return task;
    }
};

TEST_F(FinishedRow, aFileNoApplicationOpensSaysWhyAndOffersAChoice) {
    auto task = finished("nobody-opens.plumo-test-kind");
    RowProbe row = row_of(task);
    click(row->pause_button);   // Open File
    ASSERT_TRUE(spin_until([&] { return alerts(win()).size() == 1; }));
    AdwAlertDialog* alert = alerts(win()).front();
    EXPECT_STREQ(adw_alert_dialog_get_heading(alert), "Couldn't open the file");
    const std::string body = adw_alert_dialog_get_body(alert);
    EXPECT_TRUE(body.starts_with("No application is set to open files of this kind (")) << body;
    EXPECT_TRUE(adw_alert_dialog_has_response(alert, "open-with"));
    EXPECT_STREQ(adw_alert_dialog_get_response_label(alert, "open-with"), "Open With…");
    spin_for(200ms);
    screenshot("open-file-no-application");

    g_signal_emit_by_name(alert, "response", "open-with");
    adw_dialog_force_close(ADW_DIALOG(alert));
    // The toolkit's chooser asks which application.
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] {
        for (GList* w = gtk_window_list_toplevels(); w; w = w->next) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (GTK_IS_APP_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) chooser = GTK_WIDGET(w->data);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        return chooser != nullptr;
    }));
    gtk_window_destroy(GTK_WINDOW(chooser));
}

TEST_F(FinishedRow, showInFolderShowsTheFileSelectedInTheFileManager) {
    FakeDesktopService file_manager("filemanager");
    auto task = finished("shown.bin");
    RowProbe row = row_of(task);
    ASSERT_TRUE(gtk_widget_get_visible(GTK_WIDGET(row->folder_button)));
    EXPECT_EQ(tooltip_of(row->folder_button), "Show in Folder");
    click(row->folder_button);
    ASSERT_TRUE(spin_until([&] { return !file_manager.calls().empty(); }, 10s));
    const Json call = file_manager.calls().front();
    EXPECT_EQ(call["method"], "ShowItems");
    GCharPtr uri(g_filename_to_uri((downloads_dir() / "shown.bin").c_str(), nullptr, nullptr));
    EXPECT_EQ(call["uris"], Json::array({uri.get()}));
    EXPECT_TRUE(alerts(win()).empty());
}

}  // namespace
}  // namespace plumo::test
