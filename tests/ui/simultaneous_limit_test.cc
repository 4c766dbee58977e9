// The simultaneous download limit in the real window with the real engine: downloads beyond
// the limit wait with a message and take a place as soon as one frees up.
#include "download/simultaneous_limit.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "watcher_test_support.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// Runs several downloads at once from a rate-limited local server and checks which ones run and
// which ones wait under a given limit. A test calls start() first, since it writes the setting and
// then builds the window; add() needs that window. From there the tests spin the main loop until a
// download's flags and its row agree on a state, then often spin 1500 ms more to see that the
// state holds. The window goes away in TearDown, while the server and its folder still exist.
class SimultaneousLimit : public ::testing::Test {
protected:
    void start(const char* limit) {
        write_config({{"download_simultaneous_amount", limit}});
        harness = std::make_unique<AppHarness>();
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }

    // A download that runs for minutes unless `size` says otherwise.
    std::shared_ptr<DownloadThread> add(const std::string& name, const char* size = "64M",
                                        int rate = 50000) {
        // With the defaults, add("a.bin") requests generate/64M/a.bin?rate=50000. 64 MiB at 50000
        // bytes a second takes over twenty minutes, so such a download can't finish during a test
        // and free its place by accident.
        return on_download_clicked(win(), server.url("generate/" + std::string(size) + "/" + name +
                                                     "?rate=" + std::to_string(rate)));
    }

    // Not the opposite of running(): a download whose limit flag, pause state and row face
    // disagree fits neither. Spinning on either one therefore waits out the change instead of
    // passing halfway through it.
    static bool waiting(DownloadThread& task) {
        return task.paused_because_exceeds_limit && task.return_is_paused() == true &&
               row_of(task)->pause_face == PauseFace::paused;
    }
    static bool running(DownloadThread& task) {
        return !task.paused_because_exceeds_limit && task.return_is_paused() == false &&
               row_of(task)->pause_face == PauseFace::running;
    }

    TempDir served;
    HttpTestServer server{served.path()};
    std::unique_ptr<AppHarness> harness;
};

TEST_F(SimultaneousLimit, pausesWhatIsBeyondTheLimitInOrderAndResumesItWhenTheLimitRises) {
    start("3");
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}) tasks.push_back(add(name));

    ASSERT_TRUE(spin_until([&] { return waiting(*tasks[3]) && waiting(*tasks[4]); }));
    for (int i : {3, 4}) {
        EXPECT_TRUE(tasks[i]->download_message_shown) << i;
        EXPECT_TRUE(tasks[i]->paused) << i;
    }
    spin_for(1500ms);  // three more cycles change nothing
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(running(*tasks[i])) << i;
        EXPECT_FALSE(tasks[i]->download_message_shown) << i;
    }
    for (int i : {3, 4}) EXPECT_TRUE(waiting(*tasks[i])) << i;

    // Set on the live configuration, with no restart. Five places cover all five downloads, so
    // both waiting ones must start.
    win().appconf().set("download_simultaneous_amount", "5");
    ASSERT_TRUE(spin_until([&] { return running(*tasks[3]) && running(*tasks[4]); }));
    EXPECT_FALSE(tasks[3]->paused);
    EXPECT_FALSE(tasks[4]->paused);
}

TEST_F(SimultaneousLimit, aWaitingDownloadTakesThePlaceThatFreesUp) {
    start("2");
    auto first = add("first.bin", "1M", 300000);  // done in a few seconds
    auto second = add("second.bin");
    auto third = add("third.bin");
    auto fourth = add("fourth.bin");
    ASSERT_TRUE(spin_until([&] { return waiting(*third) && waiting(*fourth); }));
    // With two places, third and fourth wait because first and second hold them, so first must
    // still be unfinished here.
    EXPECT_FALSE(first->is_complete);

    ASSERT_TRUE(spin_until([&] { return first->is_complete.load(); }, 30s));
    ASSERT_TRUE(spin_until([&] { return running(*third); }));
    spin_for(1500ms);
    // Only one place came free: second and third now fill the limit of two, and fourth has to stay
    // behind.
    EXPECT_TRUE(running(*second));
    EXPECT_TRUE(running(*third));
    EXPECT_TRUE(waiting(*fourth));

    // The user's pause gives its place away too.
    on_pause_clicked(win(), *second, false, true);
    ASSERT_TRUE(spin_until([&] { return running(*fourth); }));
    // A pause by the user sets paused but not the limit flag, which tells it apart from a download
    // held back by the limit.
    EXPECT_TRUE(second->paused);
    EXPECT_FALSE(second->paused_because_exceeds_limit);
}

TEST_F(SimultaneousLimit, theUsersResumeOfAWaitingDownloadIsKept) {
    start("1");
    auto first = add("first.bin");
    auto second = add("second.bin");
    ASSERT_TRUE(spin_until([&] { return waiting(*second); }));

    // The same call that paused a running download in the test above resumes this one, because it
    // is waiting.
    on_pause_clicked(win(), *second, false, true);
    ASSERT_TRUE(spin_until([&] { return row_of(second)->pause_face == PauseFace::running; }));
    spin_for(1500ms);
    EXPECT_EQ(row_of(second)->pause_face, PauseFace::running);
    EXPECT_EQ(second->return_is_paused(), false);
    // The limit flag stays set although the download runs, so running() would be false for second;
    // its row and pause state are checked one by one instead.
    EXPECT_TRUE(second->paused_because_exceeds_limit);
    EXPECT_TRUE(running(*first));
}

TEST_F(SimultaneousLimit, videoDownloadsTakePlacesToo) {
    make_progressive_mp4(served / "media" / "long.mp4", {8, 320, 240, 400});
    start("1");
    DownloadRequest request;
    request.downloadname = "long.mp4";
    request.mode = "video";
    request.video_options = {{"format", "mp4"}, {"filesize_to_show", "1.00 MB"}};
    auto video = on_download_clicked(win(), server.url("media/long.mp4?rate=30000"), std::move(request));
    // The video must hold the single place before the regular download is added, or the two could
    // compete for it.
    ASSERT_TRUE(spin_until([&] { return video->video_status() == "downloading"; }, 60s));
    auto regular = add("later.bin");
    ASSERT_TRUE(spin_until([&] { return waiting(*regular); }));
    EXPECT_EQ(video->return_is_paused(), false);
    EXPECT_FALSE(video->paused_because_exceeds_limit);
    video->stop();
    ASSERT_TRUE(spin_until([&] { return running(*regular); }));
}

TEST_F(SimultaneousLimit, aRowThatNeverReachedTheEngineHoldsNoPlace) {
    start("1");
    auto not_an_address = on_download_clicked(win(), "gopher://127.0.0.1/file.bin");
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(not_an_address)->speed_label) == "This is not a valid URL."; }));
    auto download = add("only.bin");
    ASSERT_TRUE(spin_until([&] { return download->return_is_paused() == false; }));
    spin_for(1500ms);
    EXPECT_TRUE(running(*download));
    // The message was never shown, so the download did not even wait briefly behind the rejected
    // row.
    EXPECT_FALSE(download->download_message_shown);
}

}  // namespace
}  // namespace plumo::test
