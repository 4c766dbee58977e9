// Requests that carry the engine's secret go only to a listener proved to be the engine's own at
// that moment: every new connection is proved before its first byte, and a listener that changed
// while it was made (the engine died and another program took the port) is sent nothing.
#include "engine_fixture.h"
#include "engine_launch.h"
#include "engine_options.h"
#include "port_holder.h"
#include "random_secret.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "stranger_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plumo {
namespace {

using namespace std::chrono_literals;
using test::aria2c_path;
using test::StrangerEngine;
using test::TempDir;
using test::wait_until;

constexpr const char* kRequest = R"({"jsonrpc": "2.0", "id": "1", "method": "aria2.getVersion", "params": ["token:kept-back"]})";

// A proof that gives the answers it is handed, one per question (the last one from then on),
// and counts the questions.
struct ScriptedProof {
    std::deque<std::optional<std::string>> answers;
    int asked = 0;
    std::optional<std::string> operator()() {
        ++asked;
        std::optional<std::string> answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }
};

ListenerCheck check_with(ScriptedProof& proof, std::function<bool()> may_send = [] { return true; }) {
    return ListenerCheck{std::move(may_send), [&proof] { return proof(); }};
}

struct Case {
    const char* what;
    bool may_send;
    std::deque<std::optional<std::string>> answers;
    bool reaches_listener;
};

TEST(ListenerCheck, ANewConnectionCarriesTheRequestOnlyWhenTheListenerIsTheSameBeforeAndAfter) {
    const std::vector<Case> cases = {
        {"the same listener before and after", true, {"pid 1 4711", "pid 1 4711"}, true},
        {"no request may go out", false, {"pid 1 4711"}, false},
        {"nobody proved before the socket was made", true, {std::nullopt}, false},
        {"the listener went while it was connecting", true, {"pid 1 4711", std::nullopt}, false},
        {"another listener by the time it was connected", true, {"pid 1 4711", "pid 2 4712"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = test::free_local_port();
        StrangerEngine listener(port, {"127.0.0.1"});
        ASSERT_TRUE(listener.listening());
        ScriptedProof proof{c.answers};
        const ListenerCheck check = check_with(proof, [&c] { return c.may_send; });
        HttpTransport transport;
        const HttpResponse response =
            transport.post_json("http://127.0.0.1:" + std::to_string(port) + "/jsonrpc", kRequest, {}, &check);
        EXPECT_EQ(response.transport_ok, c.reaches_listener) << response.transport_error;
        if (c.reaches_listener) {
            ASSERT_TRUE(wait_until([&] { return listener.received().find("kept-back") != std::string::npos; }));
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(listener.received(), "");
            EXPECT_FALSE(response.transport_error.empty());
        }
    }
}

TEST(ListenerCheck, AProvedConnectionIsNotAskedAgainAndARefusedOneIsNeverUsedAgain) {
    const int port = test::free_local_port();
    StrangerEngine listener(port, {"127.0.0.1"});
    ASSERT_TRUE(listener.listening());
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
    HttpTransport transport;

    // Refused after it was connected: the next request makes a connection of its own.
    ScriptedProof proof{{"first", "changed", "second"}};
    const ListenerCheck check = check_with(proof);
    EXPECT_FALSE(transport.post_json(url, kRequest, {}, &check).transport_ok);
    EXPECT_EQ(proof.asked, 2);
    EXPECT_EQ(listener.received(), "");
    const HttpResponse proved = transport.post_json(url, kRequest, {}, &check);
    ASSERT_TRUE(proved.transport_ok) << proved.transport_error;
    EXPECT_EQ(proof.asked, 4);

    // The kept connection is trusted until it closes.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(transport.post_json(url, kRequest, {}, &check).transport_ok);
    EXPECT_EQ(proof.asked, 4);

    // A request without a check that opens a connection of its own leaves nothing trusted
    // behind for a checked one.
    HttpTransport other;
    EXPECT_TRUE(other.post_json(url, kRequest).transport_ok);
    ScriptedProof never{{std::nullopt}};
    const ListenerCheck refusing = check_with(never);
    EXPECT_FALSE(other.post_json(url, kRequest, {}, &refusing).transport_ok);
}

// The local engine, started as the program starts it, with its port confirmed.
struct ConfirmedEngine {
    TempDir runtime;
    const std::string secret = make_random_secret();
    std::shared_ptr<StartedEngine> record;
    std::shared_ptr<Aria2Client> client;

    ConfirmedEngine() {
        std::string error;
        record = std::make_shared<StartedEngine>(start_local_engine(aria2c_path(), secret, runtime.path(), &error));
        if (!record->process) throw std::runtime_error(error);
        client = Aria2Client::create("http://127.0.0.1", "6801", secret);
        if (!wait_until([&] { return local_port_holder(kLocalEnginePort, record->process->pid()) == PortHolder::child; }))
            throw std::runtime_error("the engine did not take its port");
        record->confirm_port();
        client->set_listener_check(own_engine_check(record));
        test::wait_for_engine(*client, *record->process);
    }
    ~ConfirmedEngine() {
        if (record->process && record->process->running()) test::stop_engine(*client, *record->process);
    }

    // Kills the engine and waits until `stranger` has taken its port.
    void give_port_to(const StrangerEngine& stranger) {
        ::kill(record->process->pid(), SIGKILL);
        if (!wait_until([&] { return stranger.bound(); })) throw std::runtime_error("the stranger took no port");
    }
};

void expect_nothing_of(const StrangerEngine& stranger, const std::string& secret) {
    std::this_thread::sleep_for(300ms);
    const std::string received = stranger.received();
    EXPECT_EQ(received, "") << "the stranger was sent something";
    EXPECT_EQ(received.find(secret), std::string::npos);
}

// The engine dies after a new connection was checked and before it is made, and a program lying
// in wait takes the port in that moment: the connection reaches that program, which is sent
// nothing, neither by the JSON-RPC client nor by an option request.
TEST(LocalEngineListenerCheck, AConnectionThatReachedWhoeverTookThePortMeanwhileIsSentNothing) {
    for (const bool option_request : {false, true}) {
        SCOPED_TRACE(option_request ? "an option request" : "the JSON-RPC client");
        ConfirmedEngine engine;
        auto stranger = StrangerEngine::lying_in_wait();
        ASSERT_TRUE(stranger->listening());
        ListenerCheck check = own_engine_check(engine.record);
        std::atomic<bool> port_given{false};
        check.proof = [&, proof = check.proof]() {
            std::optional<std::string> answer = proof();
            if (!port_given.exchange(true)) engine.give_port_to(*stranger);
            return answer;
        };
        // A client of its own, whose first connection is a new one.
        auto client = Aria2Client::create("http://127.0.0.1", "6801", engine.secret);
        client->set_listener_check(check);
        if (option_request) {
            HttpTransport transport;
            const GlobalOptionResult sent = send_global_option(
                transport, EngineAccess{"http://127.0.0.1:6801/jsonrpc", engine.secret, check}, "split", "4");
            EXPECT_FALSE(sent.status.ok());
            EXPECT_FALSE(sent.engine_reached);
        } else {
            EXPECT_THROW(client->version(), RpcError);
        }
        EXPECT_TRUE(port_given);
        // And nothing afterwards either: the engine has ended.
        EXPECT_THROW(client->version(), RpcError);
        EXPECT_THROW(engine.client->version(), RpcError);
        expect_nothing_of(*stranger, engine.secret);
    }
}

// A client that talked to the engine over a kept connection: once the engine is killed and the
// port taken, no call reaches whoever took it.
TEST(LocalEngineListenerCheck, AfterTheEngineDiedNoCallReachesWhoeverTookItsPort) {
    ConfirmedEngine engine;
    const std::string version = engine.client->version();
    EXPECT_FALSE(version.empty());
    auto stranger = StrangerEngine::lying_in_wait();
    ASSERT_TRUE(stranger->listening());
    engine.give_port_to(*stranger);
    EXPECT_THROW(engine.client->version(), RpcError);
    EXPECT_THROW(engine.client->list_all_statuses(), RpcError);
    EXPECT_THROW(engine.client->shutdown(), RpcError);
    HttpTransport transport;
    EXPECT_FALSE(send_global_option(transport,
                                    EngineAccess{"http://127.0.0.1:6801/jsonrpc", engine.secret,
                                                 own_engine_check(engine.record)},
                                    "split", "4")
                     .engine_reached);
    expect_nothing_of(*stranger, engine.secret);
}

}  // namespace
}  // namespace plumo
