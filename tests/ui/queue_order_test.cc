// The queue's order over the real engine: a download moved to the top of the queue from the
// selection's menu stands first in the engine's waiting queue and in the window's downloads,
// and after a restart it is first in both again, however the restored downloads reached the
// engine; and the simultaneous limit runs restored downloads in their kept order.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "state_file.h"
#include "window/list_order.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::shared_ptr<DownloadThread>> tasks_in_order(MainWindow& win) {
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const auto& task : win.downloads_snapshot()) tasks.push_back(std::dynamic_pointer_cast<DownloadThread>(task));
    return tasks;
}
std::vector<std::string> urls_in_order(MainWindow& win) {
    std::vector<std::string> urls;
    for (const auto& task : tasks_in_order(win)) urls.push_back(task->url());
    return urls;
}
// The gids of the window's downloads in its order; "" for one not in the engine yet.
std::vector<std::string> gids_in_order(MainWindow& win) {
    std::vector<std::string> gids;
    for (const auto& task : tasks_in_order(win)) gids.push_back(task->engine_download() ? task->engine_download()->gid() : "");
    return gids;
}

// Selects the row of `task` alone and runs the selection's menu item `action` on it.
void act_on_row(MainWindow& win, const DownloadThread& task, const char* action) {
    // A new row reaches the list a frame or so after its download.
    ASSERT_TRUE(spin_until([&] { return is_shown(win, task); }));
    const auto shown = shown_tasks(win);
    const auto at = std::find(shown.begin(), shown.end(), &task);
    ASSERT_NE(at, shown.end());
    gtk_selection_model_select_item(GTK_SELECTION_MODEL(win.content().download_selection),
                                    static_cast<guint>(at - shown.begin()), TRUE);
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(win.content().download_list), action, nullptr));
}

void clear_records() {
    std::error_code ignored;
    std::filesystem::remove_all(records_dir(), ignored);
    std::filesystem::remove_all(downloads_dir(), ignored);
    std::filesystem::create_directories(downloads_dir());
}

TEST(QueueOrder, moveToTopIsTheEnginesOrderAndComesBackSoAfterARestart) {
    clear_records();
    TempDir root;
    HttpTestServer server(root.path());
    // The one that goes to the top has a long way to its file: at the restart it reaches the
    // engine after the others.
    const std::vector<std::string> paths = {"/generate/10M/a.bin", "/generate/10M/b.bin",
                                            "/redirect/8/generate/10M/c.bin"};
    std::vector<std::string> urls;
    {
        AppHarness harness;
        MainWindow& win = harness.win();
        std::vector<std::shared_ptr<DownloadThread>> tasks;
        for (const std::string& path : paths) {
            DownloadRequest request;
            request.paused = true;
            tasks.push_back(on_download_clicked(win, server.url(path), request));
            // One at a time, so the engine's queue starts in the order of adding.
            ASSERT_TRUE(spin_until([&] { return tasks.back()->loop_running(); }, 20s));
        }
        for (const auto& task : tasks) urls.push_back(task->url());
        ASSERT_TRUE(spin_until([&] { return tasks[2]->engine_download()->status() == "paused"; }));
        std::vector<std::string> gids = gids_in_order(win);
        ASSERT_EQ(waiting_gids(win), gids);

        // The newest, at the top of the list, goes first in the queue: the list's bottom.
        act_on_row(win, *tasks[2], "rows.move-top");
        const std::vector<std::string> c_a_b = {gids[2], gids[0], gids[1]};
        EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == c_a_b; })) << testing::PrintToString(waiting_gids(win));
        EXPECT_EQ(urls_in_order(win), (std::vector<std::string>{urls[2], urls[0], urls[1]}));
        EXPECT_EQ(shown_tasks(win), (std::vector<DownloadTask*>{tasks[1].get(), tasks[0].get(), tasks[2].get()}));
        act_on_row(win, *tasks[0], "rows.move-down");
        const std::vector<std::string> c_b_a = {gids[2], gids[1], gids[0]};
        EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == c_b_a; })) << testing::PrintToString(waiting_gids(win));
        act_on_row(win, *tasks[0], "rows.move-up");
        EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == c_a_b; })) << testing::PrintToString(waiting_gids(win));
        records_written(win);
        EXPECT_EQ(state_of(*tasks[2])["index"], 0);
        EXPECT_EQ(state_of(*tasks[0])["index"], 1);
        EXPECT_EQ(state_of(*tasks[1])["index"], 2);
    }

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] {
        auto gids = gids_in_order(win);
        return gids.size() == 3 && std::count(gids.begin(), gids.end(), "") == 0;
    }, 30s));
    EXPECT_EQ(urls_in_order(win), (std::vector<std::string>{urls[2], urls[0], urls[1]}));
    for (const auto& task : tasks_in_order(win)) EXPECT_TRUE(task->paused.load());
    // The engine's queue comes back in the same order.
    const std::vector<std::string> gids = gids_in_order(win);
    EXPECT_TRUE(spin_until([&] { return waiting_gids(win) == gids; }, 10s)) << testing::PrintToString(waiting_gids(win));
    // And it stays so.
    spin_for(1500ms);
    EXPECT_EQ(waiting_gids(win), gids);
}

// Oldest first, the list is the queue from its top: a moved download stands at its new place.
TEST(QueueOrder, sortedByDateAddedAscendingTheListShowsTheQueue) {
    clear_records();
    TempDir root;
    HttpTestServer server(root.path());
    AppHarness harness;
    MainWindow& win = harness.win();
    set_list_order(win, SortOrder{SortKey::added, false});
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        DownloadRequest request;
        request.paused = true;
        tasks.push_back(on_download_clicked(win, server.url(std::string("/generate/10M/") + name), request));
        ASSERT_TRUE(spin_until([&] { return tasks.back()->loop_running(); }, 20s));
    }
    const auto shown = [&](std::initializer_list<int> order) {
        std::vector<DownloadTask*> expected;
        for (int i : order) expected.push_back(tasks[static_cast<std::size_t>(i)].get());
        return spin_until([&] { return shown_tasks(win) == expected; }, 5s);
    };
    EXPECT_TRUE(shown({0, 1, 2}));
    act_on_row(win, *tasks[2], "rows.move-top");
    EXPECT_TRUE(shown({2, 0, 1}));
    act_on_row(win, *tasks[0], "rows.move-bottom");
    EXPECT_TRUE(shown({2, 1, 0}));
    act_on_row(win, *tasks[0], "rows.move-up");
    EXPECT_TRUE(shown({2, 0, 1}));
    // A new download is the newest: last.
    DownloadRequest request;
    request.paused = true;
    auto later = on_download_clicked(win, server.url("/generate/10M/d.bin"), request);
    EXPECT_TRUE(spin_until([&] { return shown_tasks(win).size() == 4 && shown_tasks(win).back() == later.get(); }, 5s));
    set_list_order(win, SortOrder{});
}

TEST(QueueOrder, theLimitRunsRestoredDownloadsInTheirKeptOrder) {
    clear_records();
    write_config({{"download_simultaneous_amount", "1"}});
    TempDir root;
    HttpTestServer server(root.path());
    // Listed and reaching the engine in another order than the kept one: the first of the
    // queue has the longest way to its file, and the names sort the other way round.
    const std::vector<std::string> paths = {"/redirect/8/generate/1M/first.bin?rate=400000",
                                            "/redirect/4/generate/1M/second.bin?rate=400000",
                                            "/generate/1M/third.bin?rate=400000"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        StateRecord record;
        record.dir = downloads_dir().string();
        record.url = server.url(paths[i]);
        record.index = static_cast<long long>(i);
        leave_state_file(std::string(16, static_cast<char>('f' - i)) + ".plumo", state_file_text(record));
    }

    AppHarness harness;
    MainWindow& win = harness.win();
    win.scheduler_currently_downloading() = true;
    ASSERT_TRUE(spin_until([&] { return win.downloads_snapshot().size() == 3; }, 20s));
    const auto tasks = tasks_in_order(win);
    for (std::size_t i = 0; i < tasks.size(); ++i) EXPECT_EQ(tasks[i]->url(), server.url(paths[i])) << i;

    // The first runs; the others wait in the engine's queue in their order.
    ASSERT_TRUE(spin_until([&] {
        const auto gids = gids_in_order(win);
        return gids.size() == 3 && active_gids(win) == std::vector<std::string>{gids[0]} &&
               waiting_gids(win) == std::vector<std::string>{gids[1], gids[2]};
    }, 30s)) << testing::PrintToString(gids_in_order(win)) << " active " << testing::PrintToString(active_gids(win))
             << " waiting " << testing::PrintToString(waiting_gids(win));

    // They end one after the other, in that order.
    std::vector<std::size_t> finished;
    ASSERT_TRUE(spin_until([&] {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i]->is_complete && std::find(finished.begin(), finished.end(), i) == finished.end()) {
                finished.push_back(i);
            }
        }
        return finished.size() == tasks.size();
    }, 60s));
    EXPECT_EQ(finished, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace plumo::test
