// The queue's order over the real engine: a download moved to the top of the queue stands
// first in the engine's waiting queue and in the window's downloads, and comes back first
// after a restart.
#include "app_harness.h"
#include "download/thread.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "sandbox.h"
#include "window/queue_order.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const main_context_owner =
    ::testing::AddGlobalTestEnvironment(new MainContextOwner);

std::vector<std::string> waiting_gids(MainWindow& win) {
    std::vector<std::string> gids;
    Json waiting = win.engine().api->call("aria2.tellWaiting", Json::array({0, 100, Json::array({"gid"})}));
    for (const Json& entry : waiting) gids.push_back(entry.value("gid", ""));
    return gids;
}

std::vector<std::string> urls_in_order(MainWindow& win) {
    std::vector<std::string> urls;
    for (const auto& task : win.downloads_snapshot()) urls.push_back(std::dynamic_pointer_cast<DownloadThread>(task)->url());
    return urls;
}

void move(MainWindow& win, std::shared_ptr<DownloadThread> task, QueueMove where) {
    bool done = false;
    move_in_queue(win, {std::move(task)}, where, [&done](MainWindow&) { done = true; });
    ASSERT_TRUE(spin_until([&] { return done; }));
}

TEST(QueueOrder, moveToTopIsTheEnginesOrderAndComesBackAfterARestart) {
    TempDir root;
    HttpTestServer server(root.path());
    std::vector<std::string> urls;
    {
        AppHarness harness;
        MainWindow& win = harness.win();
        std::vector<std::shared_ptr<DownloadThread>> tasks;
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            DownloadRequest request;
            request.paused = true;
            tasks.push_back(on_download_clicked(win, server.url(std::string("/generate/10M/") + name), request));
            // One at a time, so the engine's queue starts in the order of adding.
            ASSERT_TRUE(spin_until([&] { return tasks.back()->loop_running(); }, 20s));
        }
        for (const auto& task : tasks) urls.push_back(task->url());
        std::vector<std::string> gids;
        for (const auto& task : tasks) gids.push_back(task->engine_download()->gid());
        ASSERT_TRUE(spin_until([&] { return tasks[2]->engine_download()->status() == "paused"; }));
        ASSERT_EQ(waiting_gids(win), gids);

        move(win, tasks[2], QueueMove::top);
        EXPECT_EQ(waiting_gids(win), (std::vector<std::string>{gids[2], gids[0], gids[1]}));
        EXPECT_EQ(urls_in_order(win), (std::vector<std::string>{urls[2], urls[0], urls[1]}));
        move(win, tasks[0], QueueMove::down);
        EXPECT_EQ(waiting_gids(win), (std::vector<std::string>{gids[2], gids[1], gids[0]}));
        move(win, tasks[0], QueueMove::up);
        EXPECT_EQ(waiting_gids(win), (std::vector<std::string>{gids[2], gids[0], gids[1]}));
        records_written(win);
        EXPECT_EQ(state_of(*tasks[2])["index"], 0);
        EXPECT_EQ(state_of(*tasks[1])["index"], 2);
    }

    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return win.downloads_snapshot().size() == 3; }, 20s));
    EXPECT_EQ(urls_in_order(win), (std::vector<std::string>{urls[2], urls[0], urls[1]}));
    for (const auto& task : win.downloads_snapshot()) EXPECT_TRUE(task->paused.load());
}

}  // namespace
}  // namespace plumo::test
