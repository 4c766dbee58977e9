// The real plumomain program: it starts its engine and leaves none behind, however it ends.
#include "child_process.h"
#include "http_test_server.h"
#include "engine_launch.h"
#include "process_table.h"
#include "rpc_client.h"
#include "sandbox.h"
#include "secret_store.h"
#include "torrent_fixture.h"

#include <fcntl.h>
#include <map>
#include <thread>

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/types.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// The aria2c processes alive in this test's process namespace.
std::vector<pid_t> engine_processes() { return running_processes_named("aria2c"); }

// plumomain with `items` on its command line; its output goes to `output` when given.
std::unique_ptr<ChildProcess> start_plumo(const std::vector<std::string>& items = {},
                                          const fs::path& output = {}) {
    std::string error;
    ChildOptions options;
    int output_fd = -1;
    if (!output.empty()) {
        output_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        options.stdout_fd = output_fd;
    }
    std::vector<std::string> command{(build_root() / "src" / "plumomain").string()};
    command.insert(command.end(), items.begin(), items.end());
    auto plumo = ChildProcess::start(command, options, &error);
    if (output_fd >= 0) ::close(output_fd);
    EXPECT_TRUE(plumo) << error;
    return plumo;
}

std::shared_ptr<Aria2Client> engine_client() {
    const auto secret = open_platform_secret_store()->lookup("local_rpc_secret");
    return Aria2Client::create("http://127.0.0.1", "6801", secret.value_or(""),
                               HttpTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)});
}

// How often each info hash is among the engine's downloads; empty when it cannot be asked.
std::map<std::string, int> info_hashes_in_engine() {
    std::map<std::string, int> counts;
    try {
        for (const auto& download : engine_client()->get_all_downloads()) {
            const std::string hash = download->info_hash();
            if (!hash.empty()) ++counts[hash];
        }
    } catch (const RpcError&) {
        counts.clear();
    }
    return counts;
}

bool engine_answers() {
    try {
        return !engine_client()->version().empty();
    } catch (const RpcError&) {
        return false;
    }
}

constexpr const char* kFirstHash = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kSecondHash = "89abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kThirdHash = "fedcba9876543210fedcba9876543210fedcba98";
constexpr const char* kFourthHash = "76543210fedcba9876543210fedcba9876543210";
constexpr const char* kFifthHash = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";

std::string magnet(const char* hash) { return std::string("magnet:?xt=urn:btih:") + hash + "&dn=" + hash; }

// Runs a later launch to its end, looking at the process table all the while: the aria2c
// processes it saw, other than `engine`.
std::vector<pid_t> run_later_launch(const std::vector<std::string>& items, pid_t engine,
                                    std::optional<int>* exit_status) {
    auto later = start_plumo(items);
    std::vector<pid_t> others;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (later && later->running() && std::chrono::steady_clock::now() < deadline) {
        for (pid_t pid : engine_processes()) {
            if (pid != engine && std::find(others.begin(), others.end(), pid) == others.end())
                others.push_back(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (later && later->running()) later->kill();
    if (later) later->wait();
    *exit_status = later ? later->exit_status() : std::nullopt;
    return others;
}

TEST(PlumoMain, startsTheEngineWithTheFixedCommandLineAndItsSecretOffIt) {
    auto plumo = start_plumo();
    ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; }));
    pid_t engine = engine_processes()[0];
    EXPECT_EQ(parent_of(engine), plumo->pid());
    auto expected = engine_command_line(command_line_of(engine)[0], system_has_posix_fallocate());
    EXPECT_EQ(command_line_of(engine), expected);
    EXPECT_EQ(getsid(engine), engine) << "the engine leads a session of its own";
    ::kill(plumo->pid(), SIGINT);
    EXPECT_TRUE(plumo->wait_for(std::chrono::seconds(15)));
}

TEST(PlumoMain, leavesNoEngineBehindWhenInterruptedOrKilled) {
    for (int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
        auto plumo = start_plumo();
        ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; })) << signal_number;
        // Give the window time to come up, so the signal meets a running program.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ::kill(plumo->pid(), signal_number);
        EXPECT_TRUE(plumo->wait_for(std::chrono::seconds(15))) << signal_number;
        EXPECT_TRUE(wait_until([] { return engine_processes().empty(); }, std::chrono::seconds(10)))
            << "an engine outlived plumomain after signal " << signal_number;
    }
}

TEST(PlumoMain, quitActionRunsTheOrderlyExit) {
    auto plumo = start_plumo();
    ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; }));
    // The desktop's way in: the application's exported "quit" action on the session bus.
    bool called = wait_until(
        [] {
            return std::system("gdbus call --session --dest org.plumo.Plumo --object-path /org/plumo/Plumo "
                               "--method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1") == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(200));
    ASSERT_TRUE(called);
    EXPECT_TRUE(plumo->wait_for(std::chrono::seconds(15)));
    EXPECT_TRUE(engine_processes().empty());
    // The exit saved the window size.
    std::string config = read_file(home_dir() / ".plumo" / "plumo.conf");
    EXPECT_NE(config.find("\"window_size\": [800, 630]"), std::string::npos) << config;
}

TEST(PlumoMain, aLaterLaunchHandsItsItemsToTheRunningInstanceAndEndsWithoutAnEngine) {
    TempDir folder;
    const TorrentFiles torrent = make_torrent(folder.path(), "handed-over.bin");
    const fs::path first_output = folder / "first.log";
    auto first = start_plumo({magnet(kFirstHash)}, first_output);
    ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; }));
    const pid_t engine = engine_processes()[0];
    ASSERT_TRUE(wait_until([] { return info_hashes_in_engine()[kFirstHash] == 1; }, std::chrono::seconds(20)));

    // A browser hands over a magnet link and a torrent file (by a relative path).
    std::optional<int> status;
    const std::vector<std::string> items = {magnet(kSecondHash),
                                            fs::relative(torrent.torrent, fs::current_path()).string()};
    EXPECT_EQ(run_later_launch(items, engine, &status), std::vector<pid_t>{})
        << "a later launch started an engine of its own";
    EXPECT_EQ(status, 0) << "the later launch ended with its items taken";

    EXPECT_TRUE(wait_until(
        [&] {
            auto counts = info_hashes_in_engine();
            return counts[kSecondHash] == 1 && counts[torrent.info_hash] == 1;
        },
        std::chrono::seconds(20)));
    // A plain launch only brings the window forward: nobody's items come again.
    EXPECT_EQ(run_later_launch({}, engine, &status), std::vector<pid_t>{});
    EXPECT_EQ(status, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // two passes of the engine watcher
    const std::map<std::string, int> expected = {{kFirstHash, 1}, {kSecondHash, 1}, {torrent.info_hash, 1}};
    EXPECT_EQ(info_hashes_in_engine(), expected);
    EXPECT_EQ(engine_processes(), std::vector<pid_t>{engine});
    EXPECT_TRUE(first->running());

    // The running instance made a row of the magnet link (its task says so in the log).
    const std::string log = read_file(first_output);
    EXPECT_NE(log.find(magnet(kSecondHash)), std::string::npos) << log;

    ::kill(first->pid(), SIGINT);
    EXPECT_TRUE(first->wait_for(std::chrono::seconds(15)));
}

TEST(PlumoMain, aLaterLaunchWhileTheFirstIsStillStartingIsTakenOnce) {
    auto first = start_plumo();
    // The first holds the application's name (it registers before anything else) but may
    // still be starting its engine or building its window.
    ASSERT_TRUE(wait_until(
        [] {
            return std::system("gdbus call --session --dest org.freedesktop.DBus --object-path "
                               "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "
                               "org.plumo.Plumo 2>/dev/null | grep -q true") == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20)));
    std::optional<int> status;
    for (pid_t engine : run_later_launch({magnet(kFourthHash)}, 0, &status))
        EXPECT_EQ(parent_of(engine), first->pid()) << "only the first launch's engine ran";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wait_until([] { return info_hashes_in_engine()[kFourthHash] == 1; }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(info_hashes_in_engine()[kFourthHash], 1);
    ASSERT_EQ(engine_processes().size(), 1u);
    EXPECT_EQ(parent_of(engine_processes()[0]), first->pid());
    ::kill(first->pid(), SIGINT);
    EXPECT_TRUE(first->wait_for(std::chrono::seconds(15)));
    EXPECT_TRUE(wait_until([] { return engine_processes().empty(); }));
}

TEST(PlumoMain, aNewStartRightAfterTheOldOneWasToldToEndSucceeds) {
    // SIGTERM, and the desktop's quit action (the orderly exit with its exiting dialog). Each
    // new start brings a magnet of its own: the first one's is restored from its record in the
    // second, where the same link again would be the engine's refusal of a second copy.
    const std::pair<bool, const char*> cases[] = {{true, kThirdHash}, {false, kFifthHash}};
    for (const auto& [by_signal, hash] : cases) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "quit action");
        auto old_instance = start_plumo();
        ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; }));
        ASSERT_TRUE(wait_until(engine_answers, std::chrono::seconds(20)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window is up

        const auto asked = std::chrono::steady_clock::now();
        if (by_signal) {
            ::kill(old_instance->pid(), SIGTERM);
        } else {
            ASSERT_EQ(std::system("gdbus call --session --dest org.plumo.Plumo --object-path /org/plumo/Plumo "
                                  "--method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1"),
                      0);
        }
        auto new_instance = start_plumo({magnet(hash)});
        EXPECT_TRUE(old_instance->wait_for(std::chrono::seconds(15)));
        std::cout << "the old instance ended after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
                  << " ms" << std::endl;

        // The new start waited for the old one instead of failing, and runs with its own engine.
        EXPECT_TRUE(wait_until(
            [&] {
                auto engines = engine_processes();
                return engines.size() == 1 && parent_of(engines[0]) == new_instance->pid();
            },
            std::chrono::seconds(20)));
        EXPECT_TRUE(wait_until([hash] { return info_hashes_in_engine()[hash] == 1; }, std::chrono::seconds(20)));
        EXPECT_TRUE(new_instance->running());

        ::kill(new_instance->pid(), SIGINT);
        EXPECT_TRUE(new_instance->wait_for(std::chrono::seconds(15)));
        ASSERT_TRUE(wait_until([] { return engine_processes().empty(); }));
    }
}

// ---- the command line: web addresses, --help and --version ----

// How many of the engine's downloads fetch `url`; -1 when the engine cannot be asked.
int engine_downloads_of(const std::string& url, bool complete_only = false) {
    try {
        int count = 0;
        for (const auto& download : engine_client()->get_all_downloads()) {
            if (complete_only && !download->is_complete()) continue;
            for (const EngineFile& file : download->files()) {
                if (std::find(file.uris.begin(), file.uris.end(), url) != file.uris.end()) {
                    ++count;
                    break;
                }
            }
        }
        return count;
    } catch (const RpcError&) {
        return -1;
    }
}

// A few files on the test server, one for each way in.
class ServedFiles {
public:
    ServedFiles() {
        for (const char* name : {"first.zip", "handed-over.zip", "opened.zip"}) {
            write_file(root_.path() / name, std::string(64 * 1024, 'x'));
        }
    }
    std::string url(const std::string& name) const { return server_.url(name); }

private:
    TempDir root_;
    HttpTestServer server_{root_.path()};
};

// Runs plumomain with `arguments` to its end; its exit status, standard output and error.
struct FinishedRun {
    std::optional<int> status;
    std::string out;
    std::string errors;
};
FinishedRun run_to_end(const std::vector<std::string>& arguments) {
    TempDir folder;
    const int out_fd = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int errors_fd = ::open((folder / "errors").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ChildOptions options;
    options.stdout_fd = out_fd;
    options.stderr_fd = errors_fd;
    std::vector<std::string> command{(build_root() / "src" / "plumomain").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string error;
    auto plumo = ChildProcess::start(command, options, &error);
    ::close(out_fd);
    ::close(errors_fd);
    FinishedRun run;
    if (!plumo) {
        ADD_FAILURE() << error;
        return run;
    }
    if (!plumo->wait_for(std::chrono::seconds(15))) {
        plumo->kill();
        plumo->wait();
        ADD_FAILURE() << "plumomain " << arguments.front() << " did not end";
    }
    run.status = plumo->exit_status();
    run.out = read_file(folder / "out");
    run.errors = read_file(folder / "errors");
    return run;
}

TEST(PlumoCommandLine, helpAndVersionAnswerAndEndWithoutStartingAnything) {
    const FinishedRun help = run_to_end({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: plumo [ADDRESS | MAGNET-LINK | TORRENT-FILE]...\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(run_to_end({"-h"}).out, help.out);

    const FinishedRun version = run_to_end({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("Plumo v?[0-9][0-9.]*[^\n]*\n"))) << version.out;

    // An option Plumo does not know is named, with the way to the help, and nothing is added.
    const FinishedRun unknown = run_to_end({"--frobnicate", "magnet:?xt=urn:btih:0123"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.errors.find("--frobnicate"), std::string::npos) << unknown.errors;
    EXPECT_NE(unknown.errors.find("plumo --help"), std::string::npos) << unknown.errors;

    EXPECT_TRUE(engine_processes().empty()) << "an information request started the engine";
}

TEST(PlumoCommandLine, webAddressesAreDownloadedFromTheCommandLineALaterLaunchAndTheOpenRequest) {
    ServedFiles files;
    // The first launch's own address, with its scheme in capitals as people paste them.
    std::string first_url = files.url("first.zip");
    first_url.replace(0, 4, "HTTP");
    auto first = start_plumo({first_url});
    ASSERT_TRUE(wait_until([] { return engine_processes().size() == 1; }));
    const pid_t engine = engine_processes()[0];
    EXPECT_TRUE(wait_until([&] { return engine_downloads_of(files.url("first.zip"), true) == 1; },
                           std::chrono::seconds(30)));

    // Later ones may wait behind the earlier tests' restored downloads for a free place: that
    // the engine has them is what shows they were taken.
    // A later launch hands its address to the running Plumo and ends.
    std::optional<int> status;
    EXPECT_EQ(run_later_launch({files.url("handed-over.zip")}, engine, &status), std::vector<pid_t>{});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wait_until([&] { return engine_downloads_of(files.url("handed-over.zip")) == 1; },
                           std::chrono::seconds(30)));

    // The desktop's open request (a browser's "open with", a file manager) names the address.
    const std::string open_call = "gdbus call --session --dest org.plumo.Plumo --object-path /org/plumo/Plumo "
                                  "--method org.freedesktop.Application.Open \"['" +
                                  files.url("opened.zip") + "']\" '{}' >/dev/null 2>&1";
    ASSERT_EQ(std::system(open_call.c_str()), 0);
    EXPECT_TRUE(wait_until([&] { return engine_downloads_of(files.url("opened.zip")) == 1; },
                           std::chrono::seconds(30)));

    // Each once.
    std::this_thread::sleep_for(std::chrono::seconds(3));  // two passes of the engine watcher
    for (const char* name : {"first.zip", "handed-over.zip", "opened.zip"}) {
        EXPECT_EQ(engine_downloads_of(files.url(name)), 1) << name;
    }
    EXPECT_EQ(engine_processes(), std::vector<pid_t>{engine});
    ::kill(first->pid(), SIGINT);
    EXPECT_TRUE(first->wait_for(std::chrono::seconds(15)));
}

}  // namespace
}  // namespace plumo::test
