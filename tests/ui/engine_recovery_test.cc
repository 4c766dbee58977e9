// The engine goes away under the window. A local engine killed mid-download is started again
// by itself: one message, a new process, every download back where it was (a paused one
// paused) and finished with the right bytes, one added meanwhile waits for it, a pause or resume
// clicked meanwhile stands; a program that took its port meanwhile gets
// nothing and no engine is started beside it. A remote engine that stops answering shows as
// such and is followed again when it answers.
#include "download_test_support.h"
#include "engine_fixture.h"
#include "app/exit_program.h"
#include "media_fixture.h"
#include "port_holder.h"
#include "process_table.h"
#include "sandbox.h"
#include "stranger_engine.h"
#include "torrent_fixture.h"
#include "torrent_metadata.h"
#include "window/sidebar.h"
#include "window/toasts.h"
#include "watcher_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <sys/socket.h>

namespace {

// Runs once, on the thread that writes it, just before the first option request goes out:
// the test holds that write up as long as it likes.
std::mutex option_write_mutex;
std::function<void()> before_option_write;

}  // namespace

// Every write this program makes to a socket passes here, the engine client's among them.
extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const Send real_send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    constexpr std::string_view kOption = "aria2.changeGlobalOption";
    std::function<void()> hold_up;
    {
        std::lock_guard lock(option_write_mutex);
        if (before_option_write && memmem(data, length, kOption.data(), kOption.size()))
            hold_up = std::exchange(before_option_write, nullptr);
    }
    if (hold_up) hold_up();
    return real_send(fd, data, length, flags);
}

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kRestarted = "The download engine stopped unexpectedly and was restarted.";
constexpr const char* kNotRunning = "The download engine is not running.";

std::vector<std::string> alert_bodies(MainWindow& win) {
    std::vector<std::string> bodies;
    if (!win.window()) return bodies;
    for (auto* alert : descendants<AdwAlertDialog>(GTK_WIDGET(win.window()), ADW_TYPE_ALERT_DIALOG)) {
        bodies.push_back(adw_alert_dialog_get_body(alert));
    }
    return bodies;
}

int alerts_saying(MainWindow& win, const std::string& start) {
    int found = 0;
    for (const std::string& body : alert_bodies(win)) found += body.rfind(start, 0) == 0;
    return found;
}

// How many toasts the window has shown with `text`.
int toasts_saying(MainWindow& win, const std::string& text) {
    const std::vector<std::string> shown = toasts_shown(win);
    return static_cast<int>(std::count(shown.begin(), shown.end(), text));
}

// Whether a toast on screen says `text`.
bool toast_on_screen(MainWindow& win, const std::string& text) {
    if (!win.window()) return false;
    for (auto* overlay : descendants<AdwToastOverlay>(GTK_WIDGET(win.window()), ADW_TYPE_TOAST_OVERLAY)) {
        for (auto* label : descendants<GtkLabel>(GTK_WIDGET(overlay), GTK_TYPE_LABEL)) {
            if (gtk_widget_get_mapped(GTK_WIDGET(label)) && text == gtk_label_get_text(label)) return true;
        }
    }
    return false;
}

pid_t engine_pid(MainWindow& win) { return win.engine().aria2c_subprocess->process->pid(); }

void expect_content(const fs::path& file, std::size_t size) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(fs::file_size(file), size) << file;
    EXPECT_TRUE(read_file(file) == generated_content(size)) << file << " does not hold the served bytes";
}

class EngineRecovery : public RegularDownload {
protected:
    std::shared_ptr<DownloadThread> throttled(const std::string& name) {
        // About ten seconds at this rate.
        return download_from_entry(win(), server.url("generate/" + std::to_string(kSize / 1024) + "K/" + name +
                                                     "?rate=100000"));
    }
    // Kills the engine once `task` has bytes on the way, and waits until the port is free.
    pid_t kill_engine_during(DownloadThread& task) {
        EXPECT_TRUE(spin_until([&] { return task.loop_running() && task.engine_download()->completed_length() > 0; },
                               20s));
        const pid_t old = engine_pid(win());
        ::kill(old, SIGKILL);
        EXPECT_TRUE(wait_until([] { return local_port_holder(kLocalEnginePort, 0) == PortHolder::nobody; }));
        return old;
    }

    static constexpr std::size_t kSize = 1024 * 1024;
};

TEST_F(EngineRecovery, aKilledEngineComesBackWithEveryDownloadWhereItWas) {
    auto running = throttled("running.bin");
    auto paused = throttled("paused.bin");
    // Each task adds itself from a thread of its own: the first added may reach the engine last.
    ASSERT_TRUE(spin_until([&] { return running->loop_running() && paused->loop_running(); }, 20s));
    paused->pause(false);
    ASSERT_TRUE(spin_until([&] { return paused->return_is_paused() == true; }));
    const std::string running_gid = running->engine_download()->gid();
    const std::string paused_gid = paused->engine_download()->gid();

    const pid_t old = kill_engine_during(*running);
    // Added while there is no engine: it waits for the new one.
    auto meanwhile = download_from_entry(win(), server.url("generate/200K/meanwhile.bin"));
    ASSERT_TRUE(spin_until([&] { return engine_pid(win()) != old && win().engine().aria2c_subprocess->answers_on_its_port(); },
                           20s));
    EXPECT_EQ(running_processes_named("aria2c").size(), 1u);
    // Told in a toast that goes by itself: no alert holds the window up.
    EXPECT_EQ(toasts_saying(win(), kRestarted), 1);
    EXPECT_TRUE(spin_until([&] { return toast_on_screen(win(), kRestarted); }));
    EXPECT_TRUE(alert_bodies(win()).empty());
    spin_for(300ms);
    screenshot("engine-restarted");

    // The same downloads under the same gids, in the same tasks: none is taken for a stranger's.
    ASSERT_TRUE(spin_until([&] { return meanwhile->is_complete.load(); }, 30s))
        << label_of(row_of(meanwhile)->speed_label);
    expect_content(downloads_dir() / "meanwhile.bin", 200 * 1024);
    spin_for(2500ms);  // longer than a pass of the engine watcher
    EXPECT_EQ(win().downloads_snapshot().size(), 3u);
    EXPECT_EQ(engine_status(*running).value("gid", ""), running_gid);
    const Json paused_status = engine_status(*paused);
    EXPECT_EQ(paused_status.value("gid", ""), paused_gid);
    EXPECT_EQ(paused_status.value("status", ""), "paused") << "a paused download comes back paused";

    ASSERT_TRUE(spin_until([&] { return running->is_complete.load(); }, 60s))
        << label_of(row_of(running)->speed_label);
    expect_content(downloads_dir() / "running.bin", kSize);
    EXPECT_TRUE(paused->paused);
    EXPECT_EQ(row_of(paused)->pause_face, PauseFace::paused);
    EXPECT_EQ(engine_status(*paused).value("status", ""), "paused");
    EXPECT_FALSE(paused->is_complete);

    // Resumed, the paused one finishes from where it was; a new one finishes too.
    paused->resume();
    auto later = download_from_entry(win(), server.url("generate/300K/later.bin"));
    ASSERT_TRUE(spin_until([&] { return paused->is_complete && later->is_complete; }, 60s))
        << label_of(row_of(paused)->speed_label) << " / " << label_of(row_of(later)->speed_label);
    expect_content(downloads_dir() / "paused.bin", kSize);
    expect_content(downloads_dir() / "later.bin", 300 * 1024);
    EXPECT_EQ(toasts_saying(win(), kRestarted), 1) << "one message for one end";
}

TEST_F(EngineRecovery, aFileTheServerNamedDisguisedGoesOnUnderItsOwnNameWithTheNewEngine) {
    // Only the GET names the file, so the engine wrote it under the disguised name; the row
    // shows it undisguised, and the new engine must be handed the file's real name.
    const std::string disguised = "invoice\u202Efdp.exe";
    auto task = download_from_entry(
        win(), server.url("disposition-utf8-get/invoice%E2%80%AEfdp.exe/generate/" + std::to_string(kSize / 1024) +
                          "K/x?rate=100000"));
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(task)->filename_label) == "invoicefdp.exe"; }, 20s));
    const pid_t old = kill_engine_during(*task);
    ASSERT_TRUE(spin_until([&] { return engine_pid(win()) != old; }, 20s));
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 60s)) << label_of(row_of(task)->speed_label);
    expect_content(downloads_dir() / disguised, kSize);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(downloads_dir())) files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{disguised}) << "the new engine started another file";
}

TEST_F(EngineRecovery, aPauseAndAResumeWhileTheEngineIsAwayStandAndTheNewEngineHasThemSo) {
    const struct {
        const char* when;
        // The clicks wait until the new engine has both downloads back, the window not yet
        // told: the engine's states are carried out afterwards.
        bool after_hand_back;
    } cases[] = {{"before the hand-back", false}, {"after the hand-back", true}};
    for (const auto& [when, after_hand_back] : cases) {
        SCOPED_TRACE(when);
        const std::string tag = after_hand_back ? "-late" : "-early";
        auto to_pause = throttled("paused-meanwhile" + tag + ".bin");
        auto to_resume = throttled("resumed-meanwhile" + tag + ".bin");
        ASSERT_TRUE(spin_until([&] { return to_pause->loop_running() && to_resume->loop_running(); }, 20s));
        to_resume->pause(false);
        ASSERT_TRUE(spin_until([&] { return to_resume->return_is_paused() == true; }));
        const std::string pause_gid = to_pause->engine_download()->gid();
        const std::string resume_gid = to_resume->engine_download()->gid();

        const pid_t old = kill_engine_during(*to_pause);
        if (after_hand_back) {
            ASSERT_TRUE(spin_until([&] {
                const auto engines = running_processes_named("aria2c");
                return !engines.empty() && engines.front() != old;
            }, 20s));
            // Without the main loop, which would hear of the new engine: it is asked directly.
            auto fresh = Aria2Client::create("http://127.0.0.1", std::to_string(kLocalEnginePort), win().engine().secret);
            ASSERT_TRUE(wait_until([&] {
                try {
                    fresh->call("aria2.tellStatus", Json::array({pause_gid}));
                    fresh->call("aria2.tellStatus", Json::array({resume_gid}));
                    return true;
                } catch (const RpcError&) {
                    return false;
                }
            }, 20s));
        }
        // The user's clicks while the window has no engine: neither row may turn to Retry.
        click(row_of(to_pause)->pause_button);
        click(row_of(to_resume)->pause_button);
        ASSERT_TRUE(spin_until([&] {
            return row_of(to_pause)->pause_face == PauseFace::paused && row_of(to_resume)->pause_face == PauseFace::running;
        }, 10s));
        EXPECT_FALSE(shows_retry(row_of(to_pause))) << label_of(row_of(to_pause)->speed_label);
        EXPECT_FALSE(shows_retry(row_of(to_resume))) << label_of(row_of(to_resume)->speed_label);
        EXPECT_EQ(state_of(*to_pause)["paused"], true);
        EXPECT_EQ(state_of(*to_resume)["paused"], false);

        ASSERT_TRUE(spin_until([&] { return engine_pid(win()) != old && win().engine().aria2c_subprocess->answers_on_its_port(); },
                               20s));
        // The new engine has each as its row shows it.
        EXPECT_TRUE(spin_until([&] { return engine_status(*to_pause).value("status", "") == "paused"; }, 10s))
            << engine_status(*to_pause).dump();
        ASSERT_TRUE(spin_until([&] { return to_resume->is_complete.load(); }, 60s))
            << label_of(row_of(to_resume)->speed_label);
        expect_content(downloads_dir() / ("resumed-meanwhile" + tag + ".bin"), kSize);
        spin_for(1s);
        EXPECT_EQ(engine_status(*to_pause).value("status", ""), "paused");
        EXPECT_EQ(row_of(to_pause)->pause_face, PauseFace::paused);
        EXPECT_FALSE(shows_retry(row_of(to_pause)));

        click(row_of(to_pause)->pause_button);
        ASSERT_TRUE(spin_until([&] { return to_pause->is_complete.load(); }, 60s))
            << label_of(row_of(to_pause)->speed_label);
        expect_content(downloads_dir() / ("paused-meanwhile" + tag + ".bin"), kSize);
    }
}

TEST_F(EngineRecovery, anAdoptedTorrentComesBackThroughItsTrackersAndCompletes) {
    // The engine keeps no torrent file, and there is no DHT here: the new engine can find the
    // swarm only through the trackers the torrent announces to.
    SeededTorrent swarm("handed-back-torrent.bin", 2 * 1024 * 1024);
    win().engine().api->call("aria2.changeGlobalOption", Json::array({Json{{"max-overall-download-limit", "100K"}}}));
    const std::string gid =
        win().engine().api->add_torrent(swarm.files().torrent.string(), Json{{"dir", downloads_dir().string()}});
    std::shared_ptr<DownloadThread> adopted;
    ASSERT_TRUE(spin_until([&] { return (adopted = task_with_gid(win(), gid)) != nullptr; }, 15s));
    kill_engine_during(*adopted);

    const std::string magnet = "magnet:?xt=urn:btih:" + swarm.files().info_hash;
    std::shared_ptr<DownloadThread> torrent;
    ASSERT_TRUE(spin_until([&] {
        for (const auto& entry : win().downloads_snapshot()) {
            auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
            if (task && task->url() == magnet && task->is_complete) torrent = task;
        }
        return torrent != nullptr;
    }, 90s)) << label_of(row_of(adopted)->speed_label);
    EXPECT_EQ(read_file(downloads_dir() / "handed-back-torrent.bin"), swarm.payload_content());
    EXPECT_FALSE(fs::exists(downloads_dir() / "handed-back-torrent.1.bin")) << "fetched again under another name";
}

// A torrent file added through the window keeps its metadata beside its record: the new
// engine gets the torrent itself under the old gid, so the same row goes on with it (a magnet
// link would first fetch the metadata under that gid and hand the torrent to another row).
TEST_F(EngineRecovery, aTorrentWithItsKeptMetadataComesBackAsItselfAndCompletesInItsRow) {
    SeededTorrent swarm("kept-metadata.bin", 2 * 1024 * 1024);
    win().engine().api->call("aria2.changeGlobalOption", Json::array({Json{{"max-overall-download-limit", "100K"}}}));
    add_torrent_file(win(), swarm.files().torrent.string());
    std::shared_ptr<DownloadThread> added;
    ASSERT_TRUE(spin_until([&] {
        added = task_at(win(), 0);
        return added && added->engine_download() &&
               fs::exists(torrent_metadata_path(records_dir(), added->engine_download()->gid()));
    }, 15s));
    const std::string gid = added->engine_download()->gid();
    kill_engine_during(*added);

    ASSERT_TRUE(spin_until([&] { return added->is_complete.load(); }, 90s)) << label_of(row_of(added)->speed_label);
    EXPECT_EQ(added->engine_download()->gid(), gid);
    EXPECT_EQ(win().downloads_snapshot().size(), 1u);
    EXPECT_EQ(read_file(downloads_dir() / "kept-metadata.bin"), swarm.payload_content());
    EXPECT_FALSE(fs::exists(downloads_dir() / "kept-metadata.1.bin")) << "fetched again under another name";
}

TEST_F(EngineRecovery, whoeverTakesThePortIsSentNothingAndRetryWorksOnceAnEngineAnswersAgain) {
    auto running = throttled("taken.bin");
    kill_engine_during(*running);
    std::optional<StrangerEngine> stranger;
    stranger.emplace();
    ASSERT_TRUE(stranger->listening());

    // A few tries, then one message; no engine beside the stranger.
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(running)); }, 40s));
    EXPECT_EQ(label_of(row_of(running)->speed_label), kNotRunning);
    EXPECT_EQ(alerts_saying(win(), "The download engine stopped unexpectedly and could not be started again."), 1);
    EXPECT_EQ(toasts_saying(win(), kRestarted), 0);
    EXPECT_TRUE(running_processes_named("aria2c").empty());
    EXPECT_FALSE(win().engine().aria2c_subprocess->answers_on_its_port());
    EXPECT_EQ(stranger->received(), "") << "the stranger was sent something";

    // The stranger goes; Retry brings an engine and the download finishes.
    stranger.reset();
    ASSERT_TRUE(wait_until([] { return local_port_holder(kLocalEnginePort, 0) == PortHolder::nobody; }));
    click(row_of(running)->pause_button);
    std::shared_ptr<DownloadThread> retried;
    ASSERT_TRUE(spin_until([&] {
        retried = task_at(win(), 0);
        return retried && retried != running && retried->is_complete;
    }, 60s));
    ASSERT_TRUE(retried->filepath());
    expect_content(*retried->filepath(), kSize);
    EXPECT_EQ(running_processes_named("aria2c").size(), 1u);
}

// The new engine dies while it is being given its settings, and a program lying in wait takes
// the port at once: the settings still to come, the hand-back and everything later go nowhere.
TEST_F(EngineRecovery, aNewEngineThatDiesWhileItIsGivenItsSettingsLeavesWhoeverTakesThePortWithoutTheSecret) {
    auto running = throttled("settings.bin");
    std::unique_ptr<StrangerEngine> stranger;
    std::atomic<bool> held_up{false};
    {
        std::lock_guard lock(option_write_mutex);
        before_option_write = [&] {
            // The engine that is being given its settings: the one on the port.
            pid_t engine = 0;
            for (pid_t pid : running_processes_named("aria2c")) {
                if (local_port_holder(kLocalEnginePort, pid) == PortHolder::child) engine = pid;
            }
            stranger = StrangerEngine::lying_in_wait();
            if (engine > 0 && stranger->listening()) {
                ::kill(engine, SIGKILL);
                wait_until([&] { return stranger->bound(); });
            }
            held_up = true;
        };
    }
    kill_engine_during(*running);
    ASSERT_TRUE(spin_until([&] { return held_up.load(); }, 20s)) << "no new engine was given its settings";
    ASSERT_TRUE(stranger && stranger->bound());

    // The tries that follow find the port taken; the row offers Retry.
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(running)); }, 40s));
    EXPECT_FALSE(win().engine().aria2c_subprocess->answers_on_its_port());
    const std::string received = stranger->received();
    EXPECT_EQ(received, "") << "the stranger was sent something";
    EXPECT_EQ(received.find(win().engine().secret), std::string::npos);
    EXPECT_EQ(received.find("token:"), std::string::npos);
}

TEST_F(EngineRecovery, anEngineThatKeepsEndingRightAfterItsStartIsGivenUpAfterAFewTries) {
    auto running = throttled("loop.bin");
    pid_t old = kill_engine_during(*running);
    // Every new engine ends as soon as it answers.
    int restarts = 0;
    while (spin_until([&] { return engine_pid(win()) != old && win().engine().aria2c_subprocess->answers_on_its_port(); },
                      15s)) {
        ++restarts;
        old = engine_pid(win());
        ::kill(old, SIGKILL);
        ASSERT_LE(restarts, 5) << "the engine is started again and again";
    }
    EXPECT_EQ(restarts, 3);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(running)); }, 10s));
    EXPECT_EQ(label_of(row_of(running)->speed_label), kNotRunning);
    EXPECT_EQ(toasts_saying(win(), kRestarted), 1) << "the first restart is told, not each one";
    EXPECT_EQ(alerts_saying(win(), "The download engine stopped unexpectedly and could not be started again."), 1);
    spin_for(3s);
    EXPECT_TRUE(running_processes_named("aria2c").empty());
}

// Plumo's own end stops the engine: nothing is said and nothing is started again.
TEST_F(EngineRecovery, theEngineEndingWithPlumoIsNoFailure) {
    auto running = throttled("exit.bin");
    ASSERT_TRUE(spin_until([&] { return running->loop_running(); }, 20s));
    testing::internal::CaptureStdout();
    exitProgram(win(), false);
    ASSERT_TRUE(spin_until([&] { return harness->window() == nullptr; }, 30s));
    spin_for(2s);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("stopped unexpectedly"), std::string::npos) << printed;
    EXPECT_TRUE(running_processes_named("aria2c").empty());
}

class RemoteEngineRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        remote.emplace(port);
        write_config(remote_engine_settings(port, remote->secret(), remote_location.path()));
        harness.emplace();
        ASSERT_TRUE(win().engine().remote_successful);
    }
    MainWindow& win() { return harness->win(); }
    std::string sidebar_label() { return label_of(win().sidebar().sidebar_remote_mode_label.get()); }

    TempDir served;
    HttpTestServer server{served.path()};
    TempDir remote_location;  // outlives both remotes of a test
    int port = free_local_port();
    std::optional<SecondEngine> remote;
    std::optional<AppHarness> harness;
};

TEST_F(RemoteEngineRecovery, aRemoteThatStopsAnsweringShowsAsGoneAndIsFollowedAgainWhenItAnswers) {
    auto download = remote->client()->add_uris({server.url("generate/64M/remote.bin?rate=50000")});
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_with_gid(win(), download->gid())) && task->loop_running(); }, 20s));
    EXPECT_EQ(sidebar_label(), "Remote Mode");

    ::kill(remote->process().pid(), SIGSTOP);  // takes the requests, answers none
    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote engine not answering"; }, 20s));
    EXPECT_TRUE(has_class(win().sidebar().sidebar_remote_mode_label.get(), "error"));
    ASSERT_TRUE(spin_until([&] {
        return label_of(row_of(task)->speed_label) == "The remote download engine is not answering.";
    }));
    spin_for(300ms);
    screenshot("remote-engine-not-answering");

    ::kill(remote->process().pid(), SIGCONT);
    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote Mode"; }, 20s));
    EXPECT_FALSE(has_class(win().sidebar().sidebar_remote_mode_label.get(), "error"));
    const long long before = task->engine_download()->completed_length();
    EXPECT_TRUE(spin_until([&] {
        return label_of(row_of(task)->speed_label).find("B/s") != std::string::npos &&
               task->engine_download()->completed_length() > before;
    }, 20s)) << label_of(row_of(task)->speed_label);
    EXPECT_FALSE(shows_retry(row_of(task)));
    // Nothing was added to the remote: it holds the one download it had.
    EXPECT_EQ(remote->client()->get_downloads().size(), 1u);
}

TEST_F(RemoteEngineRecovery, aPauseWhileTheRemoteDoesNotAnswerStandsAndAddsNothingToIt) {
    auto download = remote->client()->add_uris({server.url("generate/64M/remote-paused.bin?rate=50000")});
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_with_gid(win(), download->gid())) && task->loop_running(); }, 20s));

    ::kill(remote->process().pid(), SIGSTOP);  // takes the requests, answers none
    click(row_of(task)->pause_button);
    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote engine not answering"; }, 20s));
    // Past the pause's own time-out: the row may not turn to Retry, whose new download would
    // be a second copy of the one the remote still has.
    spin_for(6s);
    EXPECT_FALSE(shows_retry(row_of(task))) << label_of(row_of(task)->speed_label);
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::paused);

    ::kill(remote->process().pid(), SIGCONT);
    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote Mode"; }, 20s));
    EXPECT_TRUE(spin_until([&] {
        return remote->client()->call("aria2.tellStatus", Json::array({download->gid()})).value("status", "") == "paused";
    }, 20s));
    spin_for(1s);
    EXPECT_FALSE(shows_retry(row_of(task)));
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::paused);
    EXPECT_EQ(remote->client()->get_downloads().size(), 1u);

    click(row_of(task)->pause_button);
    EXPECT_TRUE(spin_until([&] {
        return remote->client()->call("aria2.tellStatus", Json::array({download->gid()})).value("status", "") == "active";
    }, 20s));
    EXPECT_TRUE(spin_until([&] { return row_of(task)->pause_face == PauseFace::running; }));
}

TEST_F(RemoteEngineRecovery, aDownloadTheRemoteLostMeanwhileShowsRetry) {
    auto download = remote->client()->add_uris({server.url("generate/64M/lost.bin?rate=50000")});
    std::shared_ptr<DownloadThread> task;
    ASSERT_TRUE(spin_until([&] { return (task = task_with_gid(win(), download->gid())) && task->loop_running(); }, 20s));

    const std::string secret = remote->secret();
    ::kill(remote->process().pid(), SIGKILL);
    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote engine not answering"; }, 20s));
    remote.reset();
    remote.emplace(port, secret);  // the same remote, started again without the download

    ASSERT_TRUE(spin_until([&] { return sidebar_label() == "Remote Mode"; }, 20s));
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 10s)) << label_of(row_of(task)->speed_label);
    EXPECT_EQ(label_of(row_of(task)->speed_label), "The remote download engine no longer has this download.");
    EXPECT_TRUE(remote->client()->get_downloads().empty()) << "nothing is added back to a remote";
}

}  // namespace
}  // namespace plumo::test
