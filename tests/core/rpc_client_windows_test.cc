// The engine link on Windows against a real aria2c.exe started by the test: the port holder
// check names the engine as the port's holder, and the RPC client talks to it over Winsock,
// secret and all, until it shuts down.
#include "child_process.h"
#include "loopback_socket.h"
#include "port_holder.h"
#include "random_secret.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "test_programs.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// aria2c.exe on 127.0.0.1:`port`, its secret on the command line (acceptable in a test).
std::unique_ptr<ChildProcess> start_engine(int port, const std::string& secret, const std::filesystem::path& folder,
                                           std::string* error) {
    // A user's own aria2 configuration would change what is tested, so --no-conf keeps it out. DHT
    // and local peer discovery are off so that the engine does not go looking for peers on the
    // network.
    return ChildProcess::start({engine_program(), "--no-conf", "--enable-rpc",
                                "--rpc-listen-port=" + std::to_string(port), "--rpc-secret=" + secret,
                                "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false",
                                "--quiet=true", "--dir=" + utf8_from_path(folder)},
                               ChildOptions{}, error);
}

// Each test gets an engine, port, secret and folder of its own, so one may shut its engine down
// without touching the next.
class WindowsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The number is only picked here, not reserved: until aria2c binds it, another process
        // could take it.
        port = free_local_port();
        std::string error;
        engine = start_engine(port, secret, downloads.path(), &error);
        ASSERT_NE(engine, nullptr) << error;
        // Asking for the engine's own process id, not just for an open port, keeps a foreign
        // listener from passing as the engine. It also holds the tests back until the first RPC
        // call can connect.
        ASSERT_TRUE(wait_until([&] { return local_port_holder(port, engine->pid()) == PortHolder::child; }, 20s))
            << "aria2c.exe did not listen on 127.0.0.1:" << port;
        client = Aria2Client::create("http://127.0.0.1", std::to_string(port), secret);
    }
    // Members are destroyed in reverse order: the client goes first, then the engine, and the
    // folder it was given as --dir goes last.
    TempDir downloads;
    int port = 0;
    const std::string secret = make_random_secret();
    std::unique_ptr<ChildProcess> engine;
    std::shared_ptr<Aria2Client> client;
};

TEST_F(WindowsEngineTest, theEngineHoldsItsPortAndNobodyElseDoes) {
    EXPECT_EQ(local_port_holder(port, engine->pid()), PortHolder::child);
    // The same listener is judged against other process ids: a live process that does not own the
    // port, then 0. Both must give someone_else, since the port is taken, though not by them.
    EXPECT_EQ(local_port_holder(port, static_cast<pid_t>(GetCurrentProcessId())), PortHolder::someone_else);
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::someone_else);
    const auto before = listeners_held_by(port, engine->pid());
    // Two empty optionals compare equal, so without this check the comparison below would pass
    // even if both lookups had failed.
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(client->version().empty());
    // The RPC call in between opens a connection to the same port; it must not change the set of
    // listeners.
    EXPECT_EQ(listeners_held_by(port, engine->pid()), before);
}

TEST_F(WindowsEngineTest, theClientAddsListsAndRemovesADownloadWithTheSecret) {
    EXPECT_FALSE(client->version().empty());
    // Binding port 0 lets the system choose a free port, and closing the socket leaves a number
    // where nobody is expected to answer. The link thus needs no server.
    OwnedSocket closed = listen_on_loopback(0);
    const int nowhere = local_port_of(closed.get());
    closed.reset();
    // Added paused, the download does not start and fail against the closed port, so its status
    // stays predictable.
    const auto download = client->add_uris({"http://127.0.0.1:" + std::to_string(nowhere) + "/report%20final.pdf"},
                                           Json{{"pause", "true"}});
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->gid().empty());
    download->refresh();
    EXPECT_EQ(download->status(), "paused");
    // Nothing was fetched, so the name can only come from the link, with %20 decoded to a space.
    EXPECT_EQ(download->name(), "report final.pdf");
    const auto all = client->get_all_downloads();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front()->gid(), download->gid());
    download->remove();
    EXPECT_TRUE(client->get_all_downloads().empty());
}

TEST_F(WindowsEngineTest, aWrongSecretIsTurnedDownByTheEngine) {
    // Creating the client stands outside the try block: a wrong secret must show at the first
    // call, not here.
    auto stranger = Aria2Client::create("http://127.0.0.1", std::to_string(port), make_random_secret());
    try {
        stranger->version();
        FAIL() << "the engine answered a wrong secret";
    } catch (const RpcError& error) {
        // The kind tells a refusal answered by the engine from other failures, such as a
        // connection that never came about.
        EXPECT_EQ(error.kind(), RpcError::Kind::engine) << error.what();
    }
}

TEST_F(WindowsEngineTest, aShutdownEndsTheEngineAndFreesThePort) {
    client->shutdown(false);
    EXPECT_TRUE(engine->wait_for(20s));
    // With process id 0 a port still in use gives someone_else, as the first test shows, so nobody
    // really means that no listener is left.
    EXPECT_TRUE(wait_until([&] { return local_port_holder(port, 0) == PortHolder::nobody; }, 20s));
}

}  // namespace
}  // namespace plumo::test
