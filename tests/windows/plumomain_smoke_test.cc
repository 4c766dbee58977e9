// The Windows program as a user starts it: plumomain.exe from the folder beside it
// (_build-windows/dist/Plumo), with a HOME and APPDATA of its own and only the system's folders
// on its PATH. Its window comes and its engine, aria2c.exe from the same folder, runs with the
// program's engine command line; a download from a server on 127.0.0.1 arrives with the right
// bytes; one that is unfinished when the program closes comes back at the next start and
// completes; closing the window ends both, and nothing of Plumo is left running.
#include "engine_launch.h"
#include "engine_request.h"
#include "loopback_folder_server.h"
#include "plumomain_launch.h"
#include "sandbox.h"
#include "secret_store.h"
#include "state_file.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

#include <random>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 generator{seed};
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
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
    fs::path state_records() const { return state_folder(dir_ / "home" / ".plumo"); }

    // plumomain.exe, its window and its engine, as the test's fatal checks need them.
    void start() {
        std::string error;
        plumo_ = start_plumomain({.home = dir_ / "home", .log = log_}, &error);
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
        if (HasFailure() && fs::exists(log_)) std::cerr << "plumomain wrote:\n" << read_file(log_) << std::endl;
        logs_shown_ = HasFailure();
    }

    // The engine's secret, as Plumo keeps it in the Credential Manager.
    static std::string engine_secret() {
        const std::optional<std::string> secret = open_platform_secret_store()->lookup("local_rpc_secret");
        EXPECT_TRUE(secret && !secret->empty());
        return secret.value_or("");
    }

    // A download that reaches the engine from another program is Plumo's too (it adopts it).
    // Typed into the window it would be the same download, but GTK takes no keys under Wine:
    // its keymap loads the keyboard layout's DLL, which Wine does not have.
    static void add_to_engine(const std::string& address) {
        const std::string secret = engine_secret();
        Json answer;
        ASSERT_TRUE(wait_until(
            [&] { return !(answer = engine_call(secret, "aria2.addUri", Json::array({Json::array({address})}))).is_discarded(); },
            20s));
        ASSERT_TRUE(answer.contains("result")) << to_json_text(answer);
    }

    // Whether `file` in the download folder is complete with `content`, its control file gone.
    bool arrived(const std::string& name, const std::string& content) const {
        std::error_code ignored;
        const fs::path file = downloads() / name;
        return fs::exists(file, ignored) && !fs::exists(downloads() / (name + ".aria2"), ignored) &&
               fs::file_size(file, ignored) == content.size() && read_file(file) == content;
    }

    std::vector<fs::path> records() const {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(state_records(), ignored)) {
            if (entry.path().extension() == kStateFileSuffix) found.push_back(entry.path());
        }
        return found;
    }

    void TearDown() override {
        if (HasFailure() && !logs_shown_ && fs::exists(log_)) std::cerr << "plumomain wrote:\n" << read_file(log_) << std::endl;
    }

    TempDir dir_;
    fs::path log_ = dir_ / "plumomain.log";
    std::unique_ptr<ChildProcess> plumo_;
    HWND window_ = nullptr;
    bool logs_shown_ = false;
};

TEST_F(PlumoOnWindows, startsItsWindowAndEngineAndEndsBothWhenClosed) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The engine is the one beside the program, started with the program's engine command
    // line (read from the process itself): the fixed arguments, and none for the file
    // allocation, which Windows has no posix_fallocate for.
    const std::vector<DWORD> engines = processes_named("aria2c.exe");
    ASSERT_EQ(engines.size(), 1u);
    const std::vector<std::string> engine_modules = modules_of(engines.front());
    ASSERT_FALSE(engine_modules.empty());
    EXPECT_EQ(lower(engine_modules.front()), lower(utf8_from_path(dist_folder() / "aria2c.exe")));
    const std::vector<std::string> command = command_line_of(engines.front());
    const std::vector<std::string> expected = engine_command_line(utf8_from_path(dist_folder() / "aria2c.exe"), false);
    EXPECT_FALSE(system_has_posix_fallocate());
    ASSERT_EQ(command.size(), 23u) << testing::PrintToString(command);
    EXPECT_EQ(lower(command.front()), lower(expected.front()));
    EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.end()),
              std::vector<std::string>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(command.back(), "--bt-save-metadata=true");
    // The secret reaches it through its own configuration file, never its command line.
    const std::string secret = engine_secret();
    for (const std::string& argument : command) EXPECT_EQ(argument.find(secret), std::string::npos) << argument;
    close_and_expect_nothing_left();
}

// The secret guards the engine: another token is refused. aria2c.exe takes XDG_CONFIG_HOME
// only with a drive ("C:..."); a runtime folder given in another form once left the engine
// reading the profile's file, without the secret, and answering any token.
TEST_F(PlumoOnWindows, theEngineRefusesAnotherToken) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string secret = engine_secret();
    EXPECT_TRUE(engine_call(secret, "aria2.getVersion").contains("result"));
    const Json refused = engine_call(secret + "x", "aria2.getVersion");
    EXPECT_FALSE(refused.contains("result")) << to_json_text(refused);
    EXPECT_NE(to_json_text(refused).find("Unauthorized"), std::string::npos) << to_json_text(refused);
    const Json options = engine_call(secret, "aria2.getGlobalOption");
    std::cerr << "the engine reads " << options["result"].value("conf-path", "") << std::endl;
    close_and_expect_nothing_left();
}

TEST_F(PlumoOnWindows, aDownloadFromALoopbackServerArrivesWithTheRightBytes) {
    TempDir served;
    const std::string payload = random_bytes(300 * 1024 + 17, 42);
    write_file(served / "payload.bin", payload);
    LoopbackFolderServer server(served.path(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(add_to_engine(server.url("/payload.bin")));
    EXPECT_TRUE(wait_until([&] { return arrived("payload.bin", payload); }, 60s, 200ms))
        << "the server had " << server.requests().size() << " requests, " << server.gets_of("/payload.bin")
        << " for the file";
    close_and_expect_nothing_left();
}

// A download still under way when the program closes keeps its state record in the data
// folder; the next start asks the engine for it again, and it completes with the right bytes.
TEST_F(PlumoOnWindows, anUnfinishedDownloadComesBackAtTheNextStartAndCompletes) {
    TempDir served;
    const std::string payload = random_bytes(3 * 1024 * 1024 + 5, 7);
    write_file(served / "unfinished.bin", payload);
    LoopbackFolderServer server(served.path(), 64 * 1024);  // a minute or so at first
    const std::string address = server.url("/unfinished.bin");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(add_to_engine(address));
    std::error_code ignored;
    ASSERT_TRUE(wait_until([&] { return records().size() == 1 && fs::exists(downloads() / "unfinished.bin", ignored); },
                           30s))
        << records().size() << " state records";
    const std::string record_before = read_file(records().front());
    EXPECT_NE(record_before.find("unfinished.bin"), std::string::npos) << record_before;
    close_and_expect_nothing_left();
    ASSERT_EQ(records().size(), 1u) << "the record did not outlive the program";
    ASSERT_FALSE(arrived("unfinished.bin", payload)) << "the download was not unfinished at the close";

    server.set_rate(0);
    const std::size_t requests_before = server.requests().size();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string secret = engine_secret();
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& [uri, status] : engine_downloads(secret)) {
                if (uri == address) return true;
            }
            return false;
        },
        30s))
        << "the engine was not asked for the download again";
    EXPECT_TRUE(wait_until([&] { return arrived("unfinished.bin", payload); }, 60s, 200ms))
        << "the server had " << server.requests().size() - requests_before << " requests after the restart";
    EXPECT_TRUE(wait_until([&] { return records().empty(); }, 20s)) << "the completed download kept its record";
    close_and_expect_nothing_left();
}

}  // namespace
}  // namespace plumo::test
