// The full exit in the real window with the real engine: every download paused with its
// state file, the engine ended (also one that ignores the request), the window size saved,
// the records still queued for writing on disk before the window goes (and before the
// emergency stop returns); and the immediate exit from a remote engine.
#include "engine_fixture.h"
#include "app/exit_program.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "watcher_test_support.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The "paused" member of each state file, by address.
std::map<std::string, bool> saved_pause_states() {
    std::map<std::string, bool> states;
    for (const fs::path& file : state_files_in(records_dir())) {
        Json record = Json::parse(read_file(file));
        states[record.value("url", "")] = record.value("paused", false);
    }
    return states;
}

bool exiting_dialog_shown(AppHarness& harness) {
    AdwDialog* dialog = harness.visible_dialog();
    if (!dialog || adw_dialog_get_can_close(dialog)) return false;
    return find_descendant(GTK_WIDGET(dialog), [](GtkWidget* w) {
               return GTK_IS_LABEL(w) && g_strcmp0(gtk_label_get_text(GTK_LABEL(w)), "Exiting Plumo...") == 0;
           }) != nullptr;
}

// Takes the place of the window's record writer with one whose thread can be held at a write
// that fails, so that the records queued after it wait, however fast the disk is.
class HeldRecords {
public:
    explicit HeldRecords(MainWindow& win) : win_(win) {
        win.record_writer() = std::make_unique<RecordWriter>([this](const fs::path&, const Status&) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        });
    }
    ~HeldRecords() { release(); }

    void hold() {
        {
            std::lock_guard lock(mutex_);
            holding_ = true;
        }
        win_.record_writer()->write(home_dir() / "no-such-folder" / "hold.plumo", "{}", 0600);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // From another thread after `delay`: the moment of the release is noted in `released`.
    std::thread release_after(std::chrono::milliseconds delay) {
        return std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            released = true;
            release();
        });
    }
    std::atomic<bool> released{false};

private:
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }

    MainWindow& win_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool held_ = false;
};

class FullExit : public ::testing::Test {
protected:
    void SetUp() override {
        harness = std::make_unique<AppHarness>();
        win().scheduler_currently_downloading() = true;
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }
    ChildProcess& engine() { return *harness->app().startup().engine->process; }

    std::shared_ptr<DownloadThread> running_download(const std::string& name) {
        auto task = on_download_clicked(win(), server.url("generate/64M/" + name + "?rate=50000"));
        EXPECT_TRUE(spin_until([&] { return task->loop_running() && task->return_is_paused() == false; }));
        return task;
    }

    // Pauses `task` and waits until the pause's outcome has queued its record: the face turns
    // after that, the task's flag before it.
    static bool paused_with_its_record_queued(DownloadThread& task) {
        task.pause(false);
        return spin_until([&] { return task.row_state()->pause_face() == PauseFace::paused; });
    }

    TempDir served;
    HttpTestServer server{served.path()};
    std::unique_ptr<AppHarness> harness;
};

TEST_F(FullExit, pausesAndSavesEveryDownloadAsItWasEndsTheEngineAndSavesTheWindowSize) {
    auto running = running_download("running.bin");
    auto paused = running_download("paused.bin");
    paused->pause(false);
    ASSERT_TRUE(paused->paused);
    gtk_window_set_default_size(harness->window(), 900, 700);

    exitProgram(win(), false);
    EXPECT_TRUE(win().terminating());
    ASSERT_TRUE(spin_until([&] { return exiting_dialog_shown(*harness); }));
    // A close request meanwhile changes nothing.
    gtk_window_close(harness->window());
    spin_for(100ms);
    ASSERT_NE(harness->window(), nullptr);

    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 20s));
    EXPECT_FALSE(engine().running());
    EXPECT_EQ(saved_pause_states(),
              (std::map<std::string, bool>{{running->url(), false}, {paused->url(), true}}));
    EXPECT_TRUE(running->cancelled);
    EXPECT_TRUE(paused->cancelled);
    EXPECT_FALSE(running->loop_running());
    EXPECT_EQ(read_config()["window_size"], Json::array({900, 700}));
}

TEST_F(FullExit, theWindowGoesOnlyOnceTheRecordsQueuedForWritingAreOnDisk) {
    auto kept = running_download("kept.bin");
    auto stopped = running_download("stopped.bin");
    auto paused = running_download("paused-at-the-end.bin");
    records_written(win());
    HeldRecords held(win());
    held.hold();
    // Queued behind the held write: a deletion, a pause's record, and the exit's own.
    stopped->stop();
    ASSERT_TRUE(paused_with_its_record_queued(*paused));
    exitProgram(win(), false);

    // Past the exit's first look at the engine, which then ends the exit unless it waits.
    std::thread releaser = held.release_after(6s);
    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 30s));
    const bool records_were_released = held.released;
    const auto states = saved_pause_states();
    releaser.join();
    EXPECT_TRUE(records_were_released) << "the window went while records were still queued";
    EXPECT_EQ(states, (std::map<std::string, bool>{{kept->url(), false}, {paused->url(), true}}));
}

TEST_F(FullExit, theEmergencyStopReturnsOnlyOnceTheRecordsQueuedForWritingAreOnDisk) {
    auto kept = running_download("kept.bin");
    auto stopped = running_download("stopped.bin");
    records_written(win());
    HeldRecords held(win());
    held.hold();
    stopped->stop();
    ASSERT_TRUE(paused_with_its_record_queued(*kept));

    // What a signal, an uncaught failure or the computer's shut-down run.
    std::thread releaser = held.release_after(2s);
    stop_subprocesses_and_exit();
    const bool records_were_released = held.released;
    const auto states = saved_pause_states();
    releaser.join();
    EXPECT_TRUE(records_were_released) << "the stop returned while records were still queued";
    EXPECT_EQ(states, (std::map<std::string, bool>{{kept->url(), true}}));
}

TEST_F(FullExit, anEngineThatIgnoresTheShutdownIsEndedAfterItsWaitAndNothingIsLost) {
    auto task = running_download("stalled.bin");
    ::kill(engine().pid(), SIGSTOP);  // it neither answers nor ends
    const auto began = Clock::now();
    exitProgram(win(), false);

    // The window stays responsive and waits for the engine: the end is seen no earlier
    // than it happens, so a wait cut short shows however loaded the machine is.
    bool dialog_seen = false;
    std::optional<Clock::time_point> engine_ended;
    ASSERT_TRUE(spin_until([&] {
        dialog_seen = dialog_seen || (harness->window() && exiting_dialog_shown(*harness));
        if (!engine_ended && !engine().running()) engine_ended = Clock::now();
        return engine_ended && harness->window() == nullptr;
    }, 20s));
    EXPECT_TRUE(dialog_seen);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(*engine_ended - began).count(), 8000)
        << "the engine was ended before its wait was over";
    EXPECT_EQ(saved_pause_states(), (std::map<std::string, bool>{{task->url(), false}}));
}

// Every process of this test's process namespace but this one.
std::set<pid_t> other_processes() {
    std::set<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == getpid()) continue;
        std::string stat;
        try {
            stat = read_file(entry.path() / "stat");
        } catch (const std::exception&) {
            continue;
        }
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') found.insert(pid);
    }
    return found;
}

bool includes(const std::set<pid_t>& all, const std::set<pid_t>& some) {
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

TEST_F(FullExit, endsEveryVideoExtractorRunningOrPausedAndKeepsTheirState) {
    make_progressive_mp4(served / "media" / "a.mp4", {8, 320, 240, 400});
    make_progressive_mp4(served / "media" / "b.mp4", {8, 320, 240, 400});
    const std::set<pid_t> before = other_processes();  // X server, buses, HTTP server, engine
    auto start_video = [&](const std::string& name) {
        DownloadRequest request;
        request.downloadname = name;
        request.mode = "video";
        request.video_options = {{"format", "mp4"}, {"filesize_to_show", "1.00 MB"}};
        request.dir = downloads_dir().string();
        return on_download_clicked(win(), server.url("media/" + name + "?rate=30000"), std::move(request));
    };
    auto running = start_video("a.mp4");
    auto paused = start_video("b.mp4");
    ASSERT_TRUE(spin_until([&] {
        return fs::exists(downloads_dir() / "a.mp4.part") && fs::exists(downloads_dir() / "b.mp4.part");
    }, 60s));
    ASSERT_FALSE(includes(before, other_processes())) << "no extractor runs";
    ASSERT_TRUE(paused_with_its_record_queued(*paused));

    exitProgram(win(), false);
    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 30s));
    EXPECT_TRUE(wait_until([&] { return includes(before, other_processes()); }, 5s))
        << "a process of a video download outlived the exit";
    EXPECT_EQ(saved_pause_states(),
              (std::map<std::string, bool>{{running->url(), false}, {paused->url(), true}}));
}

TEST(RemoteExit, endsAtOnceAndLeavesTheRemoteEngineAndItsDownloadsAlone) {
    TempDir served;
    HttpTestServer server{served.path()};
    SecondEngine remote(free_local_port());
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(remote.port())},
                  {"remote_secret", remote.secret()},
                  {"remote_location", remote.download_dir().string()}});
    auto download = remote.client()->add_uris({server.url("generate/64M/remote.bin?rate=50000")});
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.engine().remote_successful);
    ASSERT_TRUE(spin_until([&] { return task_with_gid(win, download->gid()) != nullptr; }));

    exitProgram(win, false);
    EXPECT_EQ(harness.window(), nullptr) << "the window goes at once";
    EXPECT_TRUE(remote.process().running());
    download->refresh();
    EXPECT_NE(download->status(), "paused");
}

}  // namespace
}  // namespace plumo::test
