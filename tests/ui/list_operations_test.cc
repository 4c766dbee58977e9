// The window-wide list operations over real download rows and the real engine: "Pause All" /
// "Resume All" from the header, "Cancel All" from the menu, and the filters as downloads
// really finish and fail.
#include "alert_answers.h"
#include "app_harness.h"
#include "download_test_support.h"
#include "window/actionrow.h"
#include "download/thread.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "window/window_operations.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

std::string header_label(MainWindow& win) {
    return adw_button_content_get_label(win.content().header_pause_content);
}

// Counts what shown_tasks returns, not the entries of downloads_snapshot(). The cancel test checks
// the two separately, since a row could go while its task stays behind.
int row_count(MainWindow& win) { return static_cast<int>(shown_tasks(win).size()); }

// Starts the downloads one after another, then waits until they are all active in the same pass.
// The wait uses EXPECT because ASSERT cannot be used in a function that returns a value, so after
// a timeout the caller still gets the tasks. A count of 0 gives an empty vector at once.
std::vector<std::shared_ptr<DownloadThread>> start_slow_downloads(MainWindow& win,
                                                                  const HttpTestServer& server,
                                                                  int count) {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (int i = 0; i < count; ++i) {
        // The index keeps the file names apart: a count of 3 gives slow-0.bin, slow-1.bin and
        // slow-2.bin. The cancel test rebuilds these names to look for the files on disk.
        std::string path = "/generate/50M/slow-" + std::to_string(i) + ".bin?rate=200000";
        tasks.push_back(on_download_clicked(win, server.url(path)));
    }
    // Each has reached the engine and is moving.
    EXPECT_TRUE(spin_until(
        [&] {
            for (const auto& task : tasks) {
                // A task may have no engine download yet, so the pointer is checked before it is
                // used. One task that is not ready makes the whole predicate false, and all are
                // asked again on the next poll.
                auto download = task->engine_download();
                if (!download || !download->is_active()) return false;
            }
            return true;
        },
        std::chrono::seconds(20)));
    return tasks;
}

TEST(ListOperations, pauseAllAndResumeAllActOnEveryRealDownload) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto tasks = start_slow_downloads(win, server, 3);
    ASSERT_TRUE(spin_until([&] { return header_label(win) == "Pause All"; }));

    gtk_widget_activate(GTK_WIDGET(win.content().header_pause_button));
    ASSERT_TRUE(spin_until([&] { return header_label(win) == "Resume All"; }));
    for (const auto& task : tasks) {
        EXPECT_TRUE(task->paused);
        EXPECT_TRUE(spin_until([&] { return task->return_is_paused() == true; }));
        // The engine's answer reaches the task on the session's worker, the paused face the
        // row through the main loop after it.
        EXPECT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::paused; }));
        // A paused row shows nothing moving, and the header counts nothing for it.
        EXPECT_TRUE(spin_until([&] {
            std::string line = gtk_label_get_text(row_of(task)->speed_label);
            return task->speed == 0 && line.ends_with("  \u00b7  Paused") &&
                   line.find("B/s") == std::string::npos;
        })) << gtk_label_get_text(row_of(task)->speed_label);
    }

    gtk_widget_activate(GTK_WIDGET(win.content().header_pause_button));
    ASSERT_TRUE(spin_until([&] { return header_label(win) == "Pause All"; }));
    // The header follows the first answer of the engine; each task follows its own.
    for (const auto& task : tasks) {
        EXPECT_TRUE(spin_until([&] { return !task->paused; }));
        EXPECT_TRUE(spin_until([&] { return task->return_is_paused() == false; }));
        EXPECT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::running; }));
    }
}

TEST(ListOperations, cancelAllWithFiveRowsEmptiesTheListTheEngineAndTheDownloadFolder) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto tasks = start_slow_downloads(win, server, 5);
    ASSERT_EQ(row_count(win), 5);
    fs::path folder = win.appconf().text("download_directory");
    // Partial files exist before the cancel.
    ASSERT_TRUE(spin_until([&] { return fs::exists(folder / "slow-4.bin"); }));

    GAction* cancel_all = g_action_map_lookup_action(G_ACTION_MAP(harness.app().application()),
                                                     "cancel_all_downloads");
    ASSERT_TRUE(cancel_all);
    g_action_activate(cancel_all, nullptr);
    ASSERT_TRUE(answer_alert(win, "cancel_all"));
    EXPECT_EQ(row_count(win), 0);
    EXPECT_TRUE(win.downloads_snapshot().empty());
    EXPECT_EQ(header_label(win), "Pause All");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.content().header_pause_button)));
    EXPECT_NE(gtk_widget_get_parent(GTK_WIDGET(win.content().status_page_widget.get())), nullptr)
        << "the empty-list page is not shown";
    EXPECT_TRUE(spin_until([&] { return win.engine().api->get_downloads().empty(); }));
    for (int i = 0; i < 5; ++i) {
        std::string name = "slow-" + std::to_string(i) + ".bin";
        EXPECT_FALSE(fs::exists(folder / name)) << name;
        EXPECT_FALSE(fs::exists(folder / (name + ".aria2"))) << name;
    }
    records_written(win);
    bool state_file_left = false;
    for (const fs::path& place : {folder, home_dir() / ".plumo" / "state"}) {
        for (const auto& entry : fs::directory_iterator(place)) {
            if (entry.path().extension() == ".plumo") state_file_left = true;
        }
    }
    EXPECT_FALSE(state_file_left);
    // The background threads of the stopped tasks end; nothing comes back.
    spin_for(std::chrono::seconds(1));
    EXPECT_EQ(row_count(win), 0);
}

TEST(ListOperations, filtersFollowDownloadsThatFinishAndFail) {
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    auto done = on_download_clicked(win, server.url("/generate/64K/done.bin"));
    auto failed = on_download_clicked(win, server.url("/status/404"));
    auto running = start_slow_downloads(win, server, 1)[0];
    ASSERT_TRUE(spin_until([&] { return done->is_complete.load(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(spin_until([&] { return failed->cancelled.load(); }, std::chrono::seconds(20)));
    spin_for(std::chrono::milliseconds(600));

    struct Case {
        const char* filter;
        std::vector<DownloadThread*> shown;
    };
    const Case cases[] = {
        {"show_all", {done.get(), failed.get(), running.get()}},
        {"show_downloading", {running.get()}},
        {"show_completed", {done.get()}},
        {"show_seeding", {}},
        {"show_failed", {failed.get()}},
    };
    for (const auto& [filter, shown] : cases) {
        filter_download_list(win, nullptr, "no");  // the current filter, as tasks re-apply it
        GtkToggleButton* button = nullptr;
        if (std::string(filter) == "show_all") button = win.sidebar().filter_button_show_all;
        if (std::string(filter) == "show_downloading") button = win.sidebar().filter_button_show_downloading;
        if (std::string(filter) == "show_completed") button = win.sidebar().filter_button_show_completed;
        if (std::string(filter) == "show_seeding") button = win.sidebar().filter_button_show_seeding;
        if (std::string(filter) == "show_failed") button = win.sidebar().filter_button_show_failed;
        g_signal_emit_by_name(button, "clicked");
        for (DownloadThread* task : {done.get(), failed.get(), running.get()}) {
            bool expected = std::find(shown.begin(), shown.end(), task) != shown.end();
            EXPECT_EQ(is_shown(win, *task), expected)
                << filter << " " << task->downloadname();
        }
    }
}

}  // namespace
}  // namespace plumo::test
