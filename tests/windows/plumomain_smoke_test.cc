// The Windows program as a user starts it: plumomain.exe from the folder beside it
// (_build-windows/dist/Plumo), with a HOME and APPDATA of its own and only the system's folders
// on its PATH. Its window comes and its engine, aria2c.exe from the same folder, runs; a
// download from a server on 127.0.0.1 arrives with the right bytes; closing the window ends
// both, and nothing of Plumo is left running.
#include "child_process.h"
#include "json_text.h"
#include "loopback_file_server.h"
#include "engine_request.h"
#include "sandbox.h"
#include "secret_store.h"
#include "test_programs.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <random>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

class PlumoOnWindows : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(downloads());
        // Not the first start, whose question about updates would stand in front of the window.
        Json settings = Json::object();
        settings["check_for_updates_on_startup_enabled"] = "0";
        settings["download_directory"] = utf8_from_path(downloads());
        write_file(dir_ / "home" / ".plumo" / "plumo.conf", to_json_text(settings));
    }

    fs::path downloads() const { return dir_ / "home" / "Downloads"; }

    // plumomain.exe, its window and its engine, as the test's fatal checks need them.
    void start() {
        ChildOptions options;
        options.extra_environment = bare_environment(utf8_from_path(dir_ / "home"));
        options.working_directory = utf8_from_path(dist_folder());
        const int log_fd = _wopen(log_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                                  _S_IREAD | _S_IWRITE);
        options.stdout_fd = log_fd;
        options.stderr_fd = log_fd;
        std::string error;
        plumo_ = ChildProcess::start({utf8_from_path(dist_folder() / "plumomain.exe")}, options, &error);
        _close(log_fd);
        ASSERT_TRUE(plumo_) << error;
        const std::optional<HWND> window = wait_for_window(static_cast<DWORD>(plumo_->pid()), "Plumo", 90s);
        ASSERT_TRUE(window) << "no window; plumomain " << (plumo_->running() ? "runs" : "has ended");
        window_ = *window;
        ASSERT_TRUE(wait_until([] { return !processes_named("aria2c.exe").empty(); }, 30s));
    }

    // Closes the window and expects Plumo and its engine gone.
    void close_and_expect_nothing_left() {
        close_window(window_);
        EXPECT_TRUE(plumo_->wait_for(60s)) << "plumomain did not end after its window was closed";
        EXPECT_TRUE(wait_until([] { return processes_named("aria2c.exe").empty(); }, 20s));
        EXPECT_TRUE(processes_named("plumomain.exe").empty());
        EXPECT_TRUE(processes_named("plumo-tray.exe").empty());
    }

    void TearDown() override {
        if (HasFailure() && fs::exists(log_)) std::cerr << "plumomain wrote:\n" << read_file(log_) << std::endl;
    }

    TempDir dir_;
    fs::path log_ = dir_ / "plumomain.log";
    std::unique_ptr<ChildProcess> plumo_;
    HWND window_ = nullptr;
};

TEST_F(PlumoOnWindows, startsItsWindowAndEngineAndEndsBothWhenClosed) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The engine is the one beside the program.
    const std::vector<DWORD> engines = processes_named("aria2c.exe");
    ASSERT_EQ(engines.size(), 1u);
    const std::vector<std::string> engine_modules = modules_of(engines.front());
    ASSERT_FALSE(engine_modules.empty());
    EXPECT_EQ(lower(engine_modules.front()), lower(utf8_from_path(dist_folder() / "aria2c.exe")));
    close_and_expect_nothing_left();
}

// A download that reaches the engine from another program is Plumo's too (it adopts it). Typed
// into the window it would be the same download, but GTK takes no keys under Wine: its keymap
// loads the keyboard layout's DLL, which Wine does not have.
TEST_F(PlumoOnWindows, aDownloadFromALoopbackServerArrivesWithTheRightBytes) {
    std::string payload(300 * 1024 + 17, '\0');
    std::mt19937 generator{42};
    for (char& c : payload) c = static_cast<char>(generator());
    LoopbackFileServer server("/payload.bin", payload);
    ASSERT_NO_FATAL_FAILURE(start());

    // The engine's secret, as Plumo keeps it in the Credential Manager.
    const std::optional<std::string> secret = open_platform_secret_store()->lookup("local_rpc_secret");
    ASSERT_TRUE(secret && !secret->empty());
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = "add";
    request["method"] = "aria2.addUri";
    request["params"] = Json::array({"token:" + *secret, Json::array({server.url()}), Json::object()});
    std::string answer;
    ASSERT_TRUE(wait_until([&] { return !(answer = engine_answer(to_json_text(request))).empty(); }, 20s));
    ASSERT_NE(answer.find("\"result\""), std::string::npos) << answer;

    const fs::path file = downloads() / "payload.bin";
    const bool arrived = wait_until(
        [&] {
            std::error_code ignored;
            return fs::exists(file, ignored) && !fs::exists(downloads() / "payload.bin.aria2", ignored) &&
                   fs::file_size(file, ignored) == payload.size();
        },
        60s, 200ms);
    EXPECT_TRUE(arrived) << "the server had " << server.requests() << " requests, " << server.gets() << " for the file";
    if (arrived) EXPECT_TRUE(read_file(file) == payload) << "the file differs from what the server sent";
    close_and_expect_nothing_left();
}

}  // namespace
}  // namespace plumo::test
