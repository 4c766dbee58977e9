// The local engine on Windows as the program starts it (start_local_engine, aria2c.exe under
// Wine): its port confirmed through the TCP table, every connection of the RPC client proved
// to reach it, and nothing sent to a program that takes the port once the engine has died.
#include "engine_launch.h"
#include "loopback_socket.h"
#include "port_holder.h"
#include "random_secret.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "test_programs.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// A program that takes the engine port once it is free and keeps all that reaches it.
class PortTaker {
public:
    // The thread starts inside the constructor, so run() may be trying for the port before the
    // caller's next statement.
    explicit PortTaker(int port) : port_(port), thread_([this] { run(); }) {}
    // Both loops in run() check done_ and wait by a 20 ms sleep or a 50 ms poll, so the join
    // follows soon. Destroying a std::thread that was not joined would end the program.
    ~PortTaker() {
        done_ = true;
        thread_.join();
    }
    bool bound() const { return bound_; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run() {
        OwnedSocket listener;
        // The taker is created while the engine still holds the port, so a failed listen is
        // expected and is tried again until the port is free or done_ is set.
        while (!done_ && !listener.valid()) {
            listener = listen_on_loopback(port_);
            if (!listener.valid()) std::this_thread::sleep_for(20ms);
        }
        bound_ = listener.valid();
        std::vector<OwnedSocket> peers;
        while (!done_) {
            // Slot 0 is the listener and slot i is peers[i - 1]. A peer accepted below gets its
            // slot in the next round, because entries keeps the size it was built with, so the
            // indexes stay matched.
            std::vector<pollfd> entries{{listener.get(), POLLIN, 0}};
            for (const OwnedSocket& peer : peers) entries.push_back({peer.get(), POLLIN, 0});
            if (poll_sockets(entries.data(), entries.size(), 50) <= 0) continue;
            if (entries[0].revents) peers.emplace_back(accept_connection(listener.get()));
            for (std::size_t i = 1; i < entries.size(); ++i) {
                if (!entries[i].revents) continue;
                char buffer[4096];
                const long got = receive_some(peers[i - 1].get(), buffer, sizeof buffer);
                if (got <= 0) continue;
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }

    const int port_;
    std::atomic<bool> done_{false};
    std::atomic<bool> bound_{false};
    std::mutex mutex_;
    std::string received_;
    // Declared last because members are initialised in this order: the port, flags, mutex and
    // string that run() uses must exist before the thread starts.
    std::thread thread_;
};

class LocalEngineWindows : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        record = std::make_shared<StartedEngine>(
            start_local_engine(engine_program(), secret, runtime.path() / "runtime", &error));
        ASSERT_NE(record->process, nullptr) << error;
        // The port is confirmed only after the lookup names this child process as its holder; a
        // port held by another program ends in the time-out instead.
        ASSERT_TRUE(wait_until(
            [&] { return local_port_holder(kLocalEnginePort, record->process->pid()) == PortHolder::child; }, 20s))
            << "the engine did not take its port";
        record->confirm_port();
        client = Aria2Client::create("http://127.0.0.1", std::to_string(kLocalEnginePort), secret);
        client->set_listener_check(own_engine_check(record));
    }
    void TearDown() override { record.reset(); }

    TempDir runtime;
    const std::string secret = make_random_secret();
    std::shared_ptr<StartedEngine> record;
    std::shared_ptr<Aria2Client> client;
};

TEST_F(LocalEngineWindows, theEngineAnswersWithTheSecretItWasGivenOverProvedConnections) {
    std::string version;
    // The engine may take a moment after its port is up before it answers.
    ASSERT_TRUE(wait_until(
        [&] {
            try {
                version = client->version();
                return true;
            } catch (const RpcError&) {
                return false;
            }
        },
        20s));
    EXPECT_FALSE(version.empty());
    ASSERT_TRUE(record->listener_proof().has_value());
    EXPECT_TRUE(client->list_all_statuses().empty());
    // This client has a different secret and is given no listener check, so the error expected
    // here is about the secret, not the proof.
    auto stranger = Aria2Client::create("http://127.0.0.1", std::to_string(kLocalEnginePort), make_random_secret());
    EXPECT_THROW(stranger->version(), RpcError);
}

TEST_F(LocalEngineWindows, afterTheEngineDiedNoCallReachesWhoeverTookItsPort) {
    ASSERT_TRUE(wait_until(
        [&] {
            try {
                return !client->version().empty();
            } catch (const RpcError&) {
                return false;
            }
        },
        20s));
    // Started before the kill, so it is already retrying when the port becomes free.
    PortTaker taker(kLocalEnginePort);
    record->process->kill();
    ASSERT_TRUE(wait_until([&] { return taker.bound(); }, 20s)) << "nobody could take the port";
    EXPECT_FALSE(record->listener_proof().has_value());
    EXPECT_THROW(client->version(), RpcError);
    EXPECT_THROW(client->list_all_statuses(), RpcError);
    // A client made after the engine's death covers the first call, where the old client covers
    // calls after earlier answers.
    auto fresh = Aria2Client::create("http://127.0.0.1", std::to_string(kLocalEnginePort), secret);
    fresh->set_listener_check(own_engine_check(record));
    EXPECT_THROW(fresh->version(), RpcError);
    // The taker records on its own thread, in polls of up to 50 ms. Checked at once, an empty
    // string would prove little, since sent bytes might not have been read yet.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(taker.received(), "");
}

}  // namespace
}  // namespace plumo::test
