// The download task in regular mode, driven from the real window with the real engine and the
// project's HTTP test server: completion, pause and resume, stop, credentials, failures.
#include "download_test_support.h"
#include "http_test_server.h"
#include "main_window.h"
#include "window/sidebar.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const main_context_owner =
    ::testing::AddGlobalTestEnvironment(new MainContextOwner);

GtkEditable* url_entry(MainWindow& win) {
    return GTK_EDITABLE(find_descendant(GTK_WIDGET(win.sidebar_content_box),
                                        [](GtkWidget* w) { return GTK_IS_ENTRY(w); }));
}

// Types the address into the sidebar's entry and presses Download, as the user does.
std::shared_ptr<DownloadThread> download_from_entry(MainWindow& win, const std::string& url) {
    gtk_editable_set_text(url_entry(win), url.c_str());
    click(win.download_button);
    return task_at(win, win.downloads_snapshot().size() - 1);
}

class RegularDownload : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<AppHarness>();
        // The schedule allows downloading (no schedule is set).
        win().scheduler_currently_downloading = true;
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }

    TempDir served;
    HttpTestServer server{served.path()};
    std::unique_ptr<AppHarness> harness;
};

TEST_F(RegularDownload, runsFromTheUrlEntryToCompletion) {
    auto task = download_from_entry(win(), server.url("generate/300K/complete.bin"));
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
    DownloadRow& row = *task->row();
    ASSERT_TRUE(spin_until([&] { return icon_of(row.pause_button) == "application-x-executable-symbolic"; }));

    EXPECT_EQ(label_of(row.filename_label), "complete.bin");
    EXPECT_EQ(label_of(row.speed_label), "Download complete.");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row.percentage_label)));
    EXPECT_TRUE(has_class(row.progress_bar, "success"));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(row.progress_bar), 1.0);
    EXPECT_EQ(tooltip_of(row.pause_button), "Open File");
    EXPECT_EQ(row.pause_face, PauseFace::open_file);
    EXPECT_EQ(icon_of(row.stop_button), "process-stop-symbolic");
    EXPECT_FALSE(has_class(row.stop_button, "destructive-action"));
    EXPECT_EQ(task->details().status, "Completed");
    EXPECT_EQ(task->speed.load(), 0);

    EXPECT_TRUE(state_files_in(downloads_dir()).empty());
    EXPECT_EQ(read_file(downloads_dir() / "complete.bin"), generated_content(300 * 1024));
    EXPECT_EQ(task->filepath(), (downloads_dir() / "complete.bin").string());

    // Clicking the completed row's button opens, never pauses or resumes.
    click(row.pause_button);
    spin_for(100ms);
    EXPECT_TRUE(task->is_complete);
    EXPECT_FALSE(task->paused);

    // Stopping a completed row only takes it off the list; the file stays.
    click(row.stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_TRUE(list_children(GTK_WIDGET(win().download_list)).empty());
    spin_for(300ms);
    EXPECT_TRUE(fs::exists(downloads_dir() / "complete.bin"));
}

Json state_of(DownloadThread& task) {
    fs::path file = task.state_file();
    if (file.empty() || !fs::exists(file)) return nullptr;
    return Json::parse(read_file(file));
}

TEST_F(RegularDownload, pausesResumesAndStopsAThrottledDownload) {
    auto task = download_from_entry(win(), server.url("generate/8M/throttled.bin?rate=200000"));
    ASSERT_NE(task, nullptr);
    DownloadRow& row = *task->row();
    ASSERT_TRUE(spin_until([&] { return !state_of(*task).is_null(); }, 15s));
    ASSERT_TRUE(spin_until([&] { return fs::exists(downloads_dir() / "throttled.bin.aria2"); }, 15s));
    EXPECT_EQ(state_of(*task)["paused"], false);
    EXPECT_EQ(task->state_file().filename(), task->engine_download()->gid() + ".plumo");

    click(row.pause_button);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row.pause_button) == "Resume"; }));
    EXPECT_EQ(icon_of(row.pause_button), "media-playback-start-symbolic");
    EXPECT_TRUE(task->paused);
    EXPECT_EQ(engine_status(*task)["status"], "paused");
    EXPECT_EQ(state_of(*task)["paused"], true);
    EXPECT_EQ(task->return_is_paused(), true);

    click(row.pause_button);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row.pause_button) == "Pause"; }));
    EXPECT_EQ(icon_of(row.pause_button), "media-playback-pause-symbolic");
    EXPECT_FALSE(task->paused);
    EXPECT_NE(engine_status(*task)["status"], "paused");
    EXPECT_EQ(state_of(*task)["paused"], false);

    const fs::path state_file = task->state_file();
    const std::string gid = task->engine_download()->gid();
    click(row.stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_EQ(gtk_widget_get_parent(row.card.get()), nullptr);
    EXPECT_FALSE(fs::exists(state_file));
    EXPECT_TRUE(wait_until([&] {
        return !fs::exists(downloads_dir() / "throttled.bin") &&
               !fs::exists(downloads_dir() / "throttled.bin.aria2");
    }, 15s));
    // No trace in the engine's lists either.
    EXPECT_TRUE(wait_until([&] {
        try {
            task->api->call("aria2.tellStatus", Json::array({gid}));
            return false;
        } catch (const RpcError&) {
            return true;
        }
    }, 15s));
}

}  // namespace
}  // namespace plumo::test
