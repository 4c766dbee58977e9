// The engine link on Windows against a real aria2c.exe started by the test: the port holder
// check names the engine as the port's holder, and the RPC client talks to it over Winsock,
// secret and all, until it shuts down.
#include "loopback_socket.h"
#include "port_holder.h"
#include "random_secret.h"
#include "rpc_client.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), length);
    result.pop_back();
    return result;
}

// aria2c.exe from PLUMO_TEST_ARIA2C, else from the PATH, ended with the object.
class EngineProcess {
public:
    EngineProcess(int port, const std::string& secret, const std::filesystem::path& folder) {
        const char* configured = std::getenv("PLUMO_TEST_ARIA2C");
        const std::string program = configured && *configured ? configured : "aria2c.exe";
        std::string command = "\"" + program + "\" --no-conf --enable-rpc --rpc-listen-port=" + std::to_string(port) +
                              " --rpc-secret=" + secret +
                              " --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --quiet=true --dir=\"" +
                              folder.string() + "\"";
        std::wstring line = wide(command);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup, &info_);
        if (started_) CloseHandle(info_.hThread);
    }
    ~EngineProcess() {
        if (!started_) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 5000);
        CloseHandle(info_.hProcess);
    }
    bool started() const { return started_; }
    pid_t pid() const { return static_cast<pid_t>(info_.dwProcessId); }
    bool ended_within(std::chrono::milliseconds limit) const {
        return WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// A port nobody listens on now.
int free_port() {
    OwnedSocket probe = listen_on_loopback(0);
    return local_port_of(probe.get());
}

template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class WindowsEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("plumo-engine-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        port = free_port();
        engine = std::make_unique<EngineProcess>(port, secret, folder);
        ASSERT_TRUE(engine->started()) << "cannot start aria2c.exe: " << GetLastError();
        ASSERT_TRUE(wait_until([&] { return local_port_holder(port, engine->pid()) == PortHolder::child; }))
            << "aria2c.exe did not listen on 127.0.0.1:" << port;
        client = Aria2Client::create("http://127.0.0.1", std::to_string(port), secret);
    }
    void TearDown() override {
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    int port = 0;
    const std::string secret = make_random_secret();
    std::unique_ptr<EngineProcess> engine;
    std::shared_ptr<Aria2Client> client;
};

TEST_F(WindowsEngineTest, theEngineHoldsItsPortAndNobodyElseDoes) {
    EXPECT_EQ(local_port_holder(port, engine->pid()), PortHolder::child);
    EXPECT_EQ(local_port_holder(port, static_cast<pid_t>(GetCurrentProcessId())), PortHolder::someone_else);
    EXPECT_EQ(local_port_holder(port, 0), PortHolder::someone_else);
    const auto before = listeners_held_by(port, engine->pid());
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(client->version().empty());
    EXPECT_EQ(listeners_held_by(port, engine->pid()), before);
}

TEST_F(WindowsEngineTest, theClientAddsListsAndRemovesADownloadWithTheSecret) {
    EXPECT_FALSE(client->version().empty());
    OwnedSocket closed = listen_on_loopback(0);
    const int nowhere = local_port_of(closed.get());
    closed.reset();
    const auto download = client->add_uris({"http://127.0.0.1:" + std::to_string(nowhere) + "/report%20final.pdf"},
                                           Json{{"pause", "true"}});
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->gid().empty());
    download->refresh();
    EXPECT_EQ(download->status(), "paused");
    EXPECT_EQ(download->name(), "report final.pdf");
    const auto all = client->get_all_downloads();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front()->gid(), download->gid());
    download->remove();
    EXPECT_TRUE(client->get_all_downloads().empty());
}

TEST_F(WindowsEngineTest, aWrongSecretIsTurnedDownByTheEngine) {
    auto stranger = Aria2Client::create("http://127.0.0.1", std::to_string(port), make_random_secret());
    try {
        stranger->version();
        FAIL() << "the engine answered a wrong secret";
    } catch (const RpcError& error) {
        EXPECT_EQ(error.kind(), RpcError::Kind::engine) << error.what();
    }
}

TEST_F(WindowsEngineTest, aShutdownEndsTheEngineAndFreesThePort) {
    client->shutdown(false);
    EXPECT_TRUE(engine->ended_within(20s));
    EXPECT_TRUE(wait_until([&] { return local_port_holder(port, 0) == PortHolder::nobody; }));
}

}  // namespace
}  // namespace plumo::test
