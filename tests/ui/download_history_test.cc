// The finished and failed downloads stay in the list across a restart, from the history in
// Plumo's own folder, as rows that start nothing; "Clear Finished" empties them, and removing
// one removes it from the history. Real window, real engine, real files.
#include "alert_answers.h"
#include "download_history.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "window_screenshot.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a first window until one download has finished and one has failed, closes it, and checks
// what a second window makes of the history left on disk. The fixture does the first run in SetUp
// and hands the tests the second window; they compare its list with the engine, the server's
// request count and the history file. The file is read after records_written, so a check does not
// depend on how far the writing has got. The last test does without the fixture, because its
// damaged file has to be in place before a window is built.
fs::path history_file() { return history_file_path(home_dir() / ".plumo"); }

std::vector<HistoryEntry> history_on_disk(MainWindow& win) {
    records_written(win);
    return read_history(history_file());
}

// Matches by the text shown in the row, not by address or path, so it asks row_of for the row of
// the tasks it passes. A task that is not a DownloadThread is skipped, the first match in list
// order wins, and null means that no row shows the name.
std::shared_ptr<DownloadThread> task_named(MainWindow& win, const std::string& name) {
    for (const auto& task : win.downloads_snapshot()) {
        auto thread = std::dynamic_pointer_cast<DownloadThread>(task);
        if (thread && label_of(row_of(thread)->filename_label) == name) return thread;
    }
    return nullptr;
}

// Activates the action without a parameter. An unknown name makes the lookup give null, which GIO
// rejects with a critical message, so the name has to be one the application has registered.
void activate(AppHarness& harness, const char* action) {
    g_action_activate(g_action_map_lookup_action(G_ACTION_MAP(harness.app().application()), action), nullptr);
}

class DownloadHistoryRows : public ::testing::Test {
protected:
    // One finished and one failed download (the server cannot be reached: no record brings
    // that one back), then a restart.
    void SetUp() override {
        auto harness = std::make_unique<AppHarness>();
        MainWindow& win = harness->win();
        auto done = on_download_clicked(win, server.url("generate/64K/kept.bin"));
        auto failed = on_download_clicked(win, "http://127.0.0.1:9/unreachable.bin");
        ASSERT_TRUE(spin_until([&] { return done->is_complete.load(); }, 30s));
        ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(failed)); }, 30s));
        // Read while the first window still exists; the restored row has to show the same text.
        failed_reason = label_of(row_of(failed)->speed_label);
        const auto kept = history_on_disk(win);
        ASSERT_EQ(kept.size(), 2u);
        // The first application ends here, before the second is built, and `win` must not be used
        // after this line.
        harness.reset();
        // Counted once the first window is gone, so that no request of the first run is taken for
        // one of the second.
        requests_before_restart = server.requests().size();
        restarted = std::make_unique<AppHarness>();
        spin_for(1s);
    }

    MainWindow& win() { return restarted->win(); }

    // Members are destroyed in reverse order: first the window, then the server it may be loading
    // from, then the folder that is served.
    TempDir root;
    HttpTestServer server{root.path()};
    std::string failed_reason;
    std::size_t requests_before_restart = 0;
    std::unique_ptr<AppHarness> restarted;
};

TEST_F(DownloadHistoryRows, comeBackAsFinishedAndFailedRowsThatStartNothing) {
    ASSERT_EQ(win().downloads_snapshot().size(), 2u);
    auto done = task_named(win(), "kept.bin");
    ASSERT_NE(done, nullptr);
    RowProbe done_row = row_of(done);
    EXPECT_EQ(label_of(done_row->speed_label), "Download complete.");
    EXPECT_EQ(done_row->pause_face, PauseFace::open_file);
    EXPECT_EQ(tooltip_of(done_row->stop_button), "Remove from List");
    EXPECT_TRUE(done->is_complete);
    EXPECT_EQ(done->filepath(), (downloads_dir() / "kept.bin").string());

    std::shared_ptr<DownloadThread> failed;
    for (const auto& task : win().downloads_snapshot()) {
        // Found by elimination between the two tasks, so the test needs no name for a download
        // that never reached a server.
        if (task.get() != done.get()) failed = std::dynamic_pointer_cast<DownloadThread>(task);
    }
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(shows_retry(row_of(failed)));
    EXPECT_EQ(label_of(row_of(failed)->speed_label), failed_reason) << "the reason is kept";

    window_screenshot(restarted->window(), 900, 400, "download-history");

    // Nothing started: the engine has nothing, the server was not asked again.
    spin_for(1s);
    EXPECT_TRUE(engine_knows_no_download(win()));
    EXPECT_EQ(server.requests().size(), requests_before_restart);
    EXPECT_TRUE(state_files_in(records_dir()).empty());
    // The filters sort them as before.
    win().downloads().set_filter(DownloadFilter::completed);
    spin_for(100ms);
    EXPECT_EQ(shown_tasks(win()), std::vector<DownloadTask*>{done.get()});
    win().downloads().set_filter(DownloadFilter::failed);
    spin_for(100ms);
    EXPECT_EQ(shown_tasks(win()), std::vector<DownloadTask*>{failed.get()});
    win().downloads().set_filter(DownloadFilter::all);
}

TEST_F(DownloadHistoryRows, removingOneRemovesItFromTheHistoryAndLeavesItsFile) {
    auto done = task_named(win(), "kept.bin");
    ASSERT_NE(done, nullptr);
    click(row_of(done)->stop_button);
    EXPECT_EQ(alert_over(win()), nullptr) << "a finished row asks nothing";
    const auto left = history_on_disk(win());
    ASSERT_EQ(left.size(), 1u);
    // One of two entries is left, and its outcome tells that the finished one was the one removed.
    EXPECT_EQ(left.front().outcome, HistoryOutcome::failed);
    // 64K in the address is 64 * 1024 = 65536 bytes, compared byte for byte with what the server
    // generates.
    EXPECT_EQ(read_file(downloads_dir() / "kept.bin"), generated_content(64 * 1024));

    // And it stays gone after the next restart.
    restarted.reset();
    // The reset above comes first because the assignment alone would build the new harness while
    // the old one is still alive.
    restarted = std::make_unique<AppHarness>();
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_EQ(task_named(win(), "kept.bin"), nullptr);
}

TEST_F(DownloadHistoryRows, clearFinishedEmptiesThemAndKeepsTheFiles) {
    auto running = on_download_clicked(win(), server.url("generate/8M/running.bin?rate=100000"));
    // The pointer is tested first, as it may be null until the engine has the download.
    ASSERT_TRUE(spin_until([&] { return running->engine_download() && running->engine_download()->is_active(); }, 20s));
    activate(*restarted, "clear_finished");
    EXPECT_EQ(alert_over(win()), nullptr);
    // The running download stays; the finished and the failed rows go.
    EXPECT_EQ(shown_tasks(win()), std::vector<DownloadTask*>{running.get()});
    EXPECT_TRUE(history_on_disk(win()).empty());
    EXPECT_EQ(read_file(downloads_dir() / "kept.bin"), generated_content(64 * 1024));
    EXPECT_FALSE(engine_knows_no_download(win()));

    restarted.reset();
    restarted = std::make_unique<AppHarness>();
    spin_for(500ms);
    // The cleared name is the one looked for; the running download was not cleared and may be back
    // in the list.
    EXPECT_EQ(task_named(win(), "kept.bin"), nullptr);
}

TEST(DownloadHistoryFile, aDamagedHistoryIsKeptAsideAndTheWindowStartsWithoutIt) {
    fs::create_directories(history_file().parent_path());
    // Opens an object and an array and closes neither, so it cannot be parsed as JSON.
    write_file(history_file(), "{\"downloads\": [ damaged");
    AppHarness harness;
    EXPECT_TRUE(harness.win().downloads_snapshot().empty());
    EXPECT_TRUE(fs::exists(history_file().string() + ".broken-1"));
}

}  // namespace
}  // namespace plumo::test
