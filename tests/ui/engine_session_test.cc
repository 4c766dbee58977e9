// The engine session against the real engine, seen through a recording proxy: every tick is
// one listing of the active downloads with only the fields the rows read, and a download is
// asked all its fields only when something about it changed, never one tellStatus each at
// every tick; a paused download is not asked until it is resumed or the watcher's listing
// shows another client changed it, a finished one not at all, and the rows still move. A pause or resume from the main loop
// returns before the engine answers and the row changes with the answer; "Pause All" and
// "Resume All" go to the engine together; the watcher's listing goes through the session too.
#include "download_test_support.h"
#include "frozen_engine.h"
#include "media_fixture.h"
#include "rpc_recording_proxy.h"
#include "status_batch.h"
#include "window/actionrow.h"
#include "window/content.h"
#include "window/window_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <set>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

class EngineSessionTest : public RegularDownload {
protected:
    void SetUp() override {
        RegularDownload::SetUp();
        win().appconf().set("download_simultaneous_amount", "20");
        original_api = win().engine().api;
        // New tasks, and so the session's requests for them, go through the proxy.
        win().engine().api = Aria2Client::create("http://127.0.0.1", std::to_string(proxy.port()), win().engine().secret);
    }
    void TearDown() override {
        win().engine().api = original_api;
        RegularDownload::TearDown();
    }

    std::shared_ptr<DownloadThread> throttled(const std::string& name) {
        return on_download_clicked(win(), server.url("generate/64M/" + name + "?rate=20000"));
    }

    static bool all_followed(const std::vector<std::shared_ptr<DownloadThread>>& tasks) {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->loop_running(); });
    }

    // The requests from `from` on, by their method.
    std::map<std::string, std::vector<Json>> requests_since(std::size_t from) const {
        std::map<std::string, std::vector<Json>> by_method;
        const Json all = proxy.requests();
        for (std::size_t i = from; i < all.size(); ++i) by_method[all[i].value("method", "")].push_back(all[i]);
        return by_method;
    }

    // The multicalls of the status ticks, without the watcher's listings.
    static std::vector<Json> status_ticks(const std::vector<Json>& multicalls) {
        std::vector<Json> ticks;
        for (const Json& request : multicalls) {
            if (!is_listing(request) && !is_unknown_fetch(request)) ticks.push_back(request);
        }
        return ticks;
    }
    // The watcher's: the active, waiting and stopped downloads.
    static bool is_listing(const Json& multicall) {
        const Json& calls = multicall["params"][0];
        return calls.size() == 3 && calls[0]["methodName"] == "aria2.tellActive";
    }
    // A tick's listing of the active downloads, the one call of its exchange.
    static bool is_active_listing(const Json& multicall) {
        const Json& calls = multicall["params"][0];
        return calls.size() == 1 && calls[0]["methodName"] == "aria2.tellActive";
    }
    // The watcher's second exchange: the full listing fields of the downloads it did not know.
    static bool is_unknown_fetch(const Json& multicall) {
        const Json& calls = multicall["params"][0];
        return !calls.empty() && calls[0]["methodName"] == "aria2.tellStatus" &&
               calls[0]["params"].size() == 3 && calls[0]["params"][2] == listed_status_keys();
    }

    // How often each download was asked for in `multicalls`.
    static std::map<std::string, int> asked_gids(const std::vector<Json>& multicalls) {
        std::map<std::string, int> asked;
        for (const Json& request : multicalls) {
            for (const Json& call : request["params"][0]) {
                if (call["methodName"] == "aria2.tellStatus") ++asked[call["params"][1].get<std::string>()];
            }
        }
        return asked;
    }

    RpcRecordingProxy proxy{6801};
    std::shared_ptr<Aria2Client> original_api;
};

TEST_F(EngineSessionTest, everyTickIsOneListingOfTheActiveDownloadsWithOnlyTheFieldsTheRowsRead) {
    constexpr int kDownloads = 20;
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (int i = 0; i < kDownloads; ++i) tasks.push_back(throttled("many-" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(spin_until([&] { return all_followed(tasks); }, 30s));
    // Those the engine runs (its own limit keeps the others waiting) are past their first
    // bytes, the last change that asks all their fields.
    ASSERT_TRUE(spin_until([&] {
        return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
            return !task->engine_download()->is_active() || task->engine_download()->completed_length() > 0;
        });
    }, 30s));
    spin_for(1s);

    const std::size_t from = proxy.requests().size();
    spin_for(4s);
    auto by_method = requests_since(from);
    // Nothing asks for one download alone, and a tick does not grow with the downloads.
    EXPECT_EQ(by_method["aria2.tellStatus"].size(), 0u);
    EXPECT_EQ(by_method["aria2.getPeers"].size(), 0u);
    const std::vector<Json> ticks = status_ticks(by_method["system.multicall"]);
    std::size_t listings = 0;
    std::size_t calls = 0;
    for (const Json& request : ticks) {
        calls += request["params"][0].size();
        if (!is_active_listing(request)) continue;
        ++listings;
        // With the token and only the fields the rows read.
        EXPECT_EQ(request["params"][0][0]["params"], Json::array({"token:" + win().engine().secret, listed_figures_keys()}));
    }
    EXPECT_GE(listings, 4u);
    EXPECT_LE(listings, 12u);  // about two a second
    // The downloads run on without a change of their status or size: none is asked all its
    // fields again (a few may have been at a change just before).
    EXPECT_LE(calls, listings + 4) << ticks.size() << " tick exchanges";
    std::size_t all_requests = 0;
    for (const auto& [method, requests] : by_method) all_requests += requests.size();
    EXPECT_LE(all_requests, 16u);  // and the watcher's listing every two seconds

    // The rows move on with the answers: a download the engine is running (the simultaneous
    // limit holds the others back) shows its bytes in its row.
    std::shared_ptr<DownloadThread> moving;
    ASSERT_TRUE(spin_until([&] {
        for (const auto& task : tasks) {
            if (task->engine_download()->completed_length() > 0) moving = task;
        }
        return moving != nullptr;
    }, 15s));
    RowProbe row = row_of(moving);
    EXPECT_TRUE(spin_until([&] { return label_of(row->speed_label).find("B/s") != std::string::npos; }, 10s))
        << label_of(row->speed_label);
    for (const auto& task : tasks) task->stop();
}

TEST_F(EngineSessionTest, withTheWindowHiddenTheTicksComeOnceASecond) {
    auto task = throttled("hidden.bin");
    ASSERT_TRUE(spin_until([&] { return task->loop_running() && task->speed > 0; }, 15s));
    const auto listings_in = [&](std::chrono::milliseconds span) {
        const std::size_t from = proxy.requests().size();
        spin_for(span);
        const std::vector<Json> ticks = status_ticks(requests_since(from)["system.multicall"]);
        return std::count_if(ticks.begin(), ticks.end(), is_active_listing);
    };
    gtk_widget_set_visible(GTK_WIDGET(win().window()), FALSE);
    spin_for(1200ms);
    const auto hidden = listings_in(6s);
    EXPECT_GE(hidden, 5);
    EXPECT_LE(hidden, 7);
    // The row still moves meanwhile, for the moment the window comes back.
    const long long before = task->engine_download()->completed_length();
    EXPECT_TRUE(spin_until([&] { return task->engine_download()->completed_length() > before; }, 5s));

    gtk_window_present(win().window());
    spin_for(600ms);
    const auto shown = listings_in(6s);
    EXPECT_GE(shown, 10);
    EXPECT_LE(shown, 13);
    task->stop();
}

TEST_F(EngineSessionTest, aRowOutOfViewGetsItsTextsOnlyWhenItComesIntoView) {
    // Rows of downloads never started, more than the list binds widgets for, go below and
    // above it; the list's first row keeps its widget as the list's focus.
    std::vector<std::shared_ptr<DownloadThread>> fillers;
    const auto add_fillers = [&](int count) {
        DownloadList::Batch batch(win().downloads());
        for (int i = 0; i < count; ++i) {
            const std::string name = "filler-" + std::to_string(fillers.size()) + ".bin";
            auto state = create_row_state(win(), name);
            fillers.push_back(std::make_shared<DownloadThread>(win().download_context(), "http://127.0.0.1:9/" + name,
                                                               state, "", nullptr, "regular", Json::object(), true,
                                                               downloads_dir().string()));
            win().downloads().add(fillers.back(), state);
        }
    };
    add_fillers(1);
    auto hidden = throttled("out-of-view.bin");
    ASSERT_TRUE(spin_until([&] { return hidden->loop_running() && hidden->engine_download()->completed_length() > 0; }, 15s));
    add_fillers(1000);
    // The list goes to its top, where the newest are.
    gtk_grid_view_scroll_to(win().content().download_list, 0, GTK_LIST_SCROLL_NONE, nullptr);
    ASSERT_TRUE(spin_until([&] { return bound_row(win(), *hidden) == nullptr; }, 5s));
    spin_for(1s);
    const long long before = hidden->engine_download()->completed_length();
    const std::string line = hidden->row_state()->view().status_line;
    const double fraction = hidden->row_state()->view().fraction;
    ASSERT_TRUE(spin_until([&] { return hidden->engine_download()->completed_length() > before + 40000; }, 15s));
    ASSERT_EQ(bound_row(win(), *hidden), nullptr);
    // Its record and its bar's fraction (which the order by progress reads) move on; its
    // texts are not made while nobody sees them.
    EXPECT_EQ(hidden->row_state()->view().status_line, line);
    EXPECT_GT(hidden->row_state()->view().fraction, fraction);
    EXPECT_GT(hidden->speed.load(), 0);
    // Scrolled into view, the row shows the figures as they are.
    RowProbe row = row_of(hidden);
    const std::string shown = label_of(row->speed_label);
    EXPECT_NE(shown, line);
    EXPECT_NE(shown.find("B/s"), std::string::npos) << shown;
    hidden->stop();
}

TEST_F(EngineSessionTest, aPausedDownloadIsNotAskedUntilSomethingMayChangeItAndAFinishedOneNoMore) {
    auto running = throttled("running.bin");
    auto paused = throttled("paused.bin");
    auto finished = on_download_clicked(win(), server.url("generate/100K/finished.bin"));
    ASSERT_TRUE(spin_until([&] { return running->loop_running() && paused->loop_running(); }, 15s));
    ASSERT_TRUE(spin_until([&] { return finished->is_complete.load(); }, 30s));
    EXPECT_FALSE(finished->loop_running());
    paused->pause(false);
    // The paused row shows it once: no speed any more.
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(paused)->speed_label).ends_with("·  Paused"); }))
        << label_of(row_of(paused)->speed_label);
    spin_for(1s);

    const std::size_t from = proxy.requests().size();
    spin_for(4s);
    auto by_method = requests_since(from);
    const std::vector<Json> ticks = status_ticks(by_method["system.multicall"]);
    std::map<std::string, int> asked = asked_gids(ticks);
    // The running one is read from the ticks' listings of the active downloads.
    EXPECT_GE(std::count_if(ticks.begin(), ticks.end(), is_active_listing), 6);
    EXPECT_EQ(asked.count(paused->engine_download()->gid()), 0u);
    EXPECT_EQ(asked.count(finished->engine_download()->gid()), 0u);
    EXPECT_EQ(by_method["aria2.tellStatus"].size(), 0u);
    // The watcher's listings went on meanwhile: they are what shows another client's doing.
    std::size_t listings = 0;
    for (const Json& request : by_method["system.multicall"]) listings += is_listing(request) ? 1 : 0;
    EXPECT_GE(listings, 1u);

    // Resumed, it is followed again: its record and its row move with the ticks.
    paused->resume();
    ASSERT_TRUE(spin_until([&] { return paused->return_is_paused() == false; }));
    const long long resumed_at = paused->engine_download()->completed_length();
    const std::string paused_line = label_of(row_of(paused)->speed_label);
    EXPECT_TRUE(spin_until([&] { return paused->engine_download()->completed_length() > resumed_at; }, 10s));
    EXPECT_TRUE(spin_until([&] { return label_of(row_of(paused)->speed_label) != paused_line; }, 10s)) << paused_line;

    // Paused again, then resumed by another client behind the task's back: the next listing
    // shows it running, and the session asks for it again.
    paused->pause(false);
    ASSERT_TRUE(spin_until([&] { return paused->return_is_paused() == true; }));
    spin_for(1500ms);
    const std::string gid = paused->engine_download()->gid();
    original_api->call("aria2.unpause", Json::array({gid}));
    EXPECT_TRUE(spin_until([&] { return paused->engine_download()->status() == "active"; }, 10s))
        << paused->engine_download()->status();
    EXPECT_TRUE(spin_until([&] { return !label_of(row_of(paused)->speed_label).ends_with("·  Paused"); }, 10s))
        << label_of(row_of(paused)->speed_label);
    running->stop();
    paused->stop();
}

TEST_F(EngineSessionTest, anEngineThatStopsAnsweringIsLoggedOnceAndFollowedAgainWhenItAnswers) {
    auto task = throttled("outage.bin");
    ASSERT_TRUE(spin_until([&] { return task->loop_running() && task->speed > 0; }, 15s));
    ChildProcess& engine = *harness->app().startup().engine->process;

    testing::internal::CaptureStdout();
    ::kill(engine.pid(), SIGSTOP);  // takes the requests, answers none
    spin_for(6s);                    // longer than a request's time-out
    EXPECT_TRUE(task->loop_running());
    EXPECT_EQ(task->speed, 0);       // nothing counts as downloading meanwhile
    ::kill(engine.pid(), SIGCONT);
    const long long before = task->engine_download()->completed_length();
    EXPECT_TRUE(spin_until([&] { return task->engine_download()->completed_length() > before; }, 15s));
    const std::string printed = testing::internal::GetCapturedStdout();

    auto count = [&](const std::string& line) {
        int found = 0;
        for (auto at = printed.find(line); at != std::string::npos; at = printed.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("The engine did not answer the download session: "), 1) << printed;
    EXPECT_EQ(count("The engine answers the download session again."), 1) << printed;
    EXPECT_TRUE(task->loop_running());
    task->stop();
}

TEST_F(EngineSessionTest, aPauseAndAResumeFromTheMainLoopDoNotWaitForTheEngineAndTheRowChangesWithItsAnswer) {
    auto task = throttled("slow-answer.bin");
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return task->loop_running() && task->speed > 0; }, 15s));
    const pid_t engine = harness->app().startup().engine->process->pid();

    const struct {
        const char* what;
        PauseFace before, after;
        const char* engine_after;
        const char* details_after;
    } steps[] = {
        {"pause", PauseFace::running, PauseFace::paused, "paused", "Paused"},
        {"resume", PauseFace::paused, PauseFace::running, "active", "Downloading"},
    };
    for (const auto& [what, before, after, engine_after, details_after] : steps) {
        SCOPED_TRACE(what);
        ASSERT_EQ(row->pause_face, before);
        {
            FrozenEngine frozen(engine);
            const auto clicked = std::chrono::steady_clock::now();
            click(row->pause_button);
            std::cout << what << " returned after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked).count()
                      << " ms with the engine stopped\n";
            // The click came back while the engine holds its answer; the main loop goes on, and
            // nothing of the change shows before the engine has answered.
            EXPECT_EQ(row->pause_face, before);
            spin_for(1s);
            EXPECT_EQ(row->pause_face, before);
            EXPECT_FALSE(shows_retry(row));
        }
        ASSERT_TRUE(spin_until([&] { return row->pause_face == after; }, 10s));
        EXPECT_TRUE(spin_until([&] { return engine_status(*task)["status"] == engine_after; }, 10s));
        // The next click goes by the engine's state as the task last heard it.
        ASSERT_TRUE(spin_until([&] { return task->return_is_paused() == (after == PauseFace::paused); }, 10s));
        EXPECT_EQ(task->details().status, details_after);
        EXPECT_EQ(state_of(*task)["paused"], after == PauseFace::paused);
    }
    EXPECT_TRUE(spin_until([&] { return task->speed > 0; }, 15s));
    task->stop();
}

TEST_F(EngineSessionTest, aPauseOfADownloadAnotherClientRemovedReachesTheRowAsTheFailedFaceWithTheEnginesReason) {
    auto task = throttled("removed-behind.bin");
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return task->loop_running() && task->speed > 0; }, 15s));
    const std::string gid = task->engine_download()->gid();
    original_api->call("aria2.forceRemove", Json::array({gid}));
    ASSERT_TRUE(spin_until([&] { return !task->loop_running(); }, 10s));
    ASSERT_TRUE(spin_until([&] { return forgotten_by_engine(*original_api, gid); }));

    testing::internal::CaptureStdout();
    click(row->pause_button);
    EXPECT_EQ(row->pause_face, PauseFace::running);  // the engine's answer is still to come
    ASSERT_TRUE(spin_until([&] { return shows_retry(row); }, 10s));
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string reason = "GID " + gid + " is not found";
    EXPECT_EQ(label_of(row->speed_label), "An error occurred: " + reason);
    EXPECT_NE(printed.find("The engine did not pause the download: " + reason), std::string::npos) << printed;
    EXPECT_EQ(task->details().status, "Failed");
}

TEST_F(EngineSessionTest, pauseAllAndResumeAllGoInOneExchangeAndEachRowGetsItsOwnAnswer) {
    constexpr int kDownloads = 12;
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (int i = 0; i < kDownloads; ++i) tasks.push_back(throttled("together-" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(spin_until([&] { return all_followed(tasks); }, 30s));
    // One of them in the middle was removed by another client: its pause is refused, and
    // only its row may show it.
    const std::shared_ptr<DownloadThread> removed = tasks[kDownloads / 2];
    const std::string removed_gid = removed->engine_download()->gid();
    original_api->call("aria2.forceRemove", Json::array({removed_gid}));
    ASSERT_TRUE(spin_until([&] { return !removed->loop_running(); }, 10s));
    ASSERT_TRUE(spin_until([&] { return forgotten_by_engine(*original_api, removed_gid); }));

    const pid_t engine = harness->app().startup().engine->process->pid();
    const struct {
        const char* what;
        const char* method;
        PauseFace after;
        std::set<std::string> engine_after;   // the engine's limit keeps some waiting
    } steps[] = {
        {"Pause All", "aria2.forcePause", PauseFace::paused, {"paused"}},
        {"Resume All", "aria2.unpause", PauseFace::running, {"active", "waiting"}},
    };
    for (const auto& [what, method, after, engine_after] : steps) {
        SCOPED_TRACE(what);
        const std::size_t from = proxy.requests().size();
        {
            // Whatever the worker was doing, every change is queued before it can send one.
            FrozenEngine frozen(engine);
            pause_all(win());
            spin_for(300ms);
        }
        ASSERT_TRUE(spin_until([&] {
            for (const auto& task : tasks) {
                if (task != removed && row_of(task)->pause_face != after) return false;
            }
            return true;
        }, 15s));
        spin_for(300ms);
        screenshot(after == PauseFace::paused ? "pause-all" : "resume-all");
        // No change and no refresh went alone: the changes went together, and their refreshes
        // in the exchange after them.
        // (Taken before the engine's states below are asked, through the proxy too.)
        auto by_method = requests_since(from);
        EXPECT_EQ(by_method[method].size(), 0u);
        EXPECT_EQ(by_method["aria2.tellStatus"].size(), 0u);
        std::map<std::string, int> changed;
        std::size_t exchanges = 0;
        for (const Json& request : by_method["system.multicall"]) {
            bool has_change = false;
            for (const Json& call : request["params"][0]) {
                if (call["methodName"] != method) continue;
                has_change = true;
                ++changed[call["params"][1].get<std::string>()];
            }
            exchanges += has_change ? 1 : 0;
        }
        EXPECT_GE(exchanges, 1u);
        EXPECT_LE(exchanges, 2u);
        if (std::string(what) == "Pause All") {
            EXPECT_EQ(changed.size(), static_cast<std::size_t>(kDownloads));
            EXPECT_EQ(changed[removed_gid], 1);
        }
        for (const auto& task : tasks) {
            if (task != removed) EXPECT_EQ(changed[task->engine_download()->gid()], 1) << task->engine_download()->gid();
        }
        for (const auto& task : tasks) {
            if (task == removed) continue;
            const std::string gid = task->engine_download()->gid();
            EXPECT_TRUE(spin_until([&] { return engine_after.count(engine_status(*task)["status"].get<std::string>()) > 0; }, 10s))
                << gid;
            EXPECT_FALSE(shows_retry(row_of(task))) << gid;
        }
    }
    // The removed download's row has the engine's reason and Retry.
    EXPECT_TRUE(shows_retry(row_of(removed)));
    EXPECT_EQ(label_of(row_of(removed)->speed_label), "An error occurred: GID " + removed_gid + " is not found");
    for (const auto& task : tasks) task->stop();
}

TEST_F(EngineSessionTest, theWatchersListingGoesThroughTheSessionWithOnlyItsFieldsAndAdoptsAnotherClientsDownload) {
    const std::size_t from = proxy.requests().size();
    // Another client adds a download straight to the engine.
    const std::string gid =
        original_api->add_uris({server.url("generate/64M/elsewhere.bin?rate=20000")})->gid();
    std::shared_ptr<DownloadThread> adopted;
    ASSERT_TRUE(spin_until([&] {
        for (const auto& each : win().downloads_snapshot()) {
            auto download = each->engine_download();
            if (download && download->gid() == gid) adopted = std::dynamic_pointer_cast<DownloadThread>(each);
        }
        return adopted && adopted->loop_running();
    }, 15s));
    EXPECT_TRUE(spin_until([&] { return label_of(row_of(adopted)->filename_label) == "elsewhere.bin"; }, 10s))
        << label_of(row_of(adopted)->filename_label);
    EXPECT_EQ(adopted->url(), server.url("generate/64M/elsewhere.bin"));

    auto by_method = requests_since(from);
    for (const char* alone : {"aria2.tellActive", "aria2.tellWaiting", "aria2.tellStopped"}) {
        EXPECT_EQ(by_method[alone].size(), 0u) << alone;
    }
    const Json token = "token:" + win().engine().secret;
    int listings = 0;
    std::set<std::string> fetched;
    for (const Json& request : by_method["system.multicall"]) {
        if (is_unknown_fetch(request)) {
            for (const Json& call : request["params"][0]) fetched.insert(call["params"][1].get<std::string>());
        }
        if (!is_listing(request)) continue;
        ++listings;
        // Every pass lists only gid and status; only a download no task knows is asked more.
        const Json& calls = request["params"][0];
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0]["params"], Json::array({token, gid_and_status_keys()}));
        EXPECT_EQ(calls[1]["methodName"], "aria2.tellWaiting");
        EXPECT_EQ(calls[1]["params"], Json::array({token, 0, 1000, gid_and_status_keys()}));
        EXPECT_EQ(calls[2]["methodName"], "aria2.tellStopped");
        EXPECT_EQ(calls[2]["params"], Json::array({token, 0, 1000, gid_and_status_keys()}));
    }
    EXPECT_GE(listings, 1);
    EXPECT_TRUE(fetched.count(gid)) << "the other client's download was asked for in full";
    adopted->stop();
}

}  // namespace
}  // namespace plumo::test
