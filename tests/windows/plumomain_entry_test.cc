// The Windows entry in the real program: plumomain.exe from the folder beside it, under Wine
// and Xvfb with a German UI language. The first launch prints its locale name and holds the
// single-instance address; a second launch with a magnet link hands its command line over and
// ends at once, without an engine or a window of its own, and the first takes the link; a
// launch that finds the address taken by someone who does not answer says so and ends.
#include "plumomain_launch.h"
#include "sandbox.h"
#include "window_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=handed-over";

class PlumoEntryOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "home" / "Downloads");
        // Not the first start, whose question about updates would stand in front of the window.
        write_file(dir / "home" / ".plumo" / "plumo.conf", R"({"check_for_updates_on_startup_enabled": "0"})");
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& [name, file] : logs) std::cerr << name << " wrote:\n" << read_file(file) << std::endl;
        }
    }

    std::shared_ptr<ChildProcess> launch(const std::string& name, const std::vector<std::string>& items) {
        const fs::path log = dir / (name + ".log");
        std::string error;
        // From another folder: the program changes to its own.
        std::shared_ptr<ChildProcess> process = start_plumomain(
            {.home = dir / "home", .log = log, .working_directory = dir.path(), .environment = {{"LC_ALL", "de_DE.UTF-8"}},
             .items = items},
            &error);
        EXPECT_TRUE(process) << error;
        logs.emplace_back(name, log);
        return process;
    }
    std::string log_of(const std::string& name) { return read_file(dir / (name + ".log")); }

    TempDir dir;
    std::vector<std::pair<std::string, fs::path>> logs;
};

TEST_F(PlumoEntryOnWindows, ASecondLaunchHandsItsMagnetLinkToTheFirstAndEnds) {
    auto first = launch("first", {});
    ASSERT_TRUE(first);
    const std::optional<HWND> window = wait_for_window(static_cast<DWORD>(first->pid()), "Plumo", 90s);
    ASSERT_TRUE(window) << "no window; plumomain " << (first->running() ? "runs" : "has ended");
    // The entry's first line: the locale name of the user's language.
    EXPECT_EQ(log_of("first").rfind("de_DE", 0), 0u) << log_of("first");
    ASSERT_TRUE(wait_until([] { return processes_named("aria2c.exe").size() == 1; }, 30s));

    auto second = launch("second", {kMagnet});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->wait_for(20s)) << "the second launch did not end";
    EXPECT_TRUE(wait_until([&] { return log_of("first").find("Magnet link received.") != std::string::npos; }, 20s));
    EXPECT_NE(log_of("first").find("handed-over"), std::string::npos);
    // No engine and no window of its own.
    EXPECT_EQ(processes_named("aria2c.exe").size(), 1u);
    EXPECT_EQ(log_of("second").find("Couldn't contact existing instance."), std::string::npos);

    close_window(*window);
    EXPECT_TRUE(first->wait_for(60s)) << "plumomain did not end after its window was closed";
    EXPECT_TRUE(wait_until([] { return processes_named("aria2c.exe").empty(); }, 20s));
}

TEST_F(PlumoEntryOnWindows, ALaunchThatCannotReachTheHolderOfTheAddressSaysSoAndEnds) {
    // Someone holds the address without listening: the hand-over is refused.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(54682);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto launched = launch("blocked", {kMagnet});
    ASSERT_TRUE(launched);
    EXPECT_TRUE(launched->wait_for(30s)) << "the launch did not end";
    EXPECT_NE(log_of("blocked").find("Couldn't contact existing instance."), std::string::npos);
    EXPECT_TRUE(processes_named("aria2c.exe").empty());
    closesocket(holder);
}

}  // namespace
}  // namespace plumo::test
