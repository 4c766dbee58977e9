// The engine session against the real engine, seen through a recording proxy: every tick is
// one system.multicall asking for every followed download with only the fields it needs,
// never a tellStatus of its own per download; a paused download is asked only now and then,
// a finished one not at all, and the rows still move.
#include "download_test_support.h"
#include "rpc_recording_proxy.h"
#include "status_batch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] ::testing::Environment* const main_context_owner =
    ::testing::AddGlobalTestEnvironment(new MainContextOwner);

class EngineSessionTest : public RegularDownload {
protected:
    void SetUp() override {
        RegularDownload::SetUp();
        win().appconf.set("download_simultaneous_amount", "20");
        original_api = win().api;
        // New tasks, and so the session's requests for them, go through the proxy.
        win().api = Aria2Client::create("http://127.0.0.1", std::to_string(proxy.port()), win().engine_secret);
    }
    void TearDown() override {
        win().api = original_api;
        RegularDownload::TearDown();
    }

    std::shared_ptr<DownloadThread> throttled(const std::string& name) {
        return on_download_clicked(win(), server.url("generate/64M/" + name + "?rate=20000"));
    }

    // The requests from `from` on, by their method.
    std::map<std::string, std::vector<Json>> requests_since(std::size_t from) const {
        std::map<std::string, std::vector<Json>> by_method;
        const Json all = proxy.requests();
        for (std::size_t i = from; i < all.size(); ++i) by_method[all[i].value("method", "")].push_back(all[i]);
        return by_method;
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

TEST_F(EngineSessionTest, everyTickIsOneMulticallForEveryDownloadWithOnlyTheFieldsItNeeds) {
    constexpr int kDownloads = 20;
    std::vector<std::shared_ptr<DownloadThread>> tasks;
    for (int i = 0; i < kDownloads; ++i) tasks.push_back(throttled("many-" + std::to_string(i) + ".bin"));
    ASSERT_TRUE(spin_until([&] {
        for (const auto& task : tasks) {
            if (!task->loop_running()) return false;
        }
        return true;
    }, 30s));
    spin_for(1s);

    const std::size_t from = proxy.requests().size();
    spin_for(4s);
    auto by_method = requests_since(from);
    // Nothing asks for one download alone; well under one request a second per download.
    EXPECT_EQ(by_method["aria2.tellStatus"].size(), 0u);
    EXPECT_EQ(by_method["aria2.getPeers"].size(), 0u);
    const std::size_t multicalls = by_method["system.multicall"].size();
    EXPECT_GE(multicalls, 4u);
    EXPECT_LE(multicalls, 12u);  // about two a second
    std::size_t all_requests = 0;
    for (const auto& [method, requests] : by_method) all_requests += requests.size();
    EXPECT_LE(all_requests, 14u);

    // Each multicall asks for all of them, with the token and only the fields the rows read.
    std::set<std::string> gids;
    for (const auto& task : tasks) gids.insert(task->engine_download()->gid());
    for (const Json& request : by_method["system.multicall"]) {
        std::set<std::string> asked;
        for (const Json& call : request["params"][0]) {
            ASSERT_EQ(call["methodName"], "aria2.tellStatus");
            EXPECT_EQ(call["params"][0], "token:" + win().engine_secret);
            EXPECT_EQ(call["params"][2], followed_status_keys());
            asked.insert(call["params"][1].get<std::string>());
        }
        EXPECT_EQ(asked, gids);
    }

    // The rows move on with the answers.
    RowProbe row = row_of(tasks.front());
    EXPECT_TRUE(spin_until([&] { return label_of(row->speed_label).find("B/s") != std::string::npos; }, 10s))
        << label_of(row->speed_label);
    EXPECT_GT(tasks.front()->engine_download()->completed_length(), 0);
    for (const auto& task : tasks) task->stop();
}

TEST_F(EngineSessionTest, aPausedDownloadIsAskedOnlyNowAndThenAndAFinishedOneNoMore) {
    auto running = throttled("running.bin");
    auto paused = throttled("paused.bin");
    auto finished = on_download_clicked(win(), server.url("generate/100K/finished.bin"));
    ASSERT_TRUE(spin_until([&] { return running->loop_running() && paused->loop_running(); }, 15s));
    ASSERT_TRUE(spin_until([&] { return finished->is_complete.load(); }, 30s));
    EXPECT_FALSE(finished->loop_running());
    paused->pause(false);
    // The paused row shows it once: no speed any more.
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(paused)->speed_label).find("·  0  B/s") != std::string::npos; }))
        << label_of(row_of(paused)->speed_label);
    spin_for(1s);

    const std::size_t from = proxy.requests().size();
    spin_for(4s);
    auto by_method = requests_since(from);
    std::map<std::string, int> asked = asked_gids(by_method["system.multicall"]);
    const int running_asked = asked[running->engine_download()->gid()];
    const int paused_asked = asked[paused->engine_download()->gid()];
    EXPECT_GE(running_asked, 6);
    EXPECT_GE(paused_asked, 1);  // another client may resume or remove it
    EXPECT_LE(paused_asked, 3);
    EXPECT_EQ(asked.count(finished->engine_download()->gid()), 0u);
    EXPECT_EQ(by_method["aria2.tellStatus"].size(), 0u);

    // Resumed, it is asked every tick again and its row moves.
    paused->resume();
    ASSERT_TRUE(spin_until([&] { return paused->return_is_paused() == false; }));
    const std::size_t resumed_from = proxy.requests().size();
    spin_for(3s);
    auto after = asked_gids(requests_since(resumed_from)["system.multicall"]);
    EXPECT_GE(after[paused->engine_download()->gid()], 4);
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

}  // namespace
}  // namespace plumo::test
