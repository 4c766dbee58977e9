// The emergency stop of the real plumomain program, run as a child process: interrupted while
// downloads run, it ends with no child process left and every state file in place, and a
// second interrupt on the way out does no harm.
#include "child_process.h"
#include "download_test_support.h"
#include "http_test_server.h"
#include "process_table.h"
#include "rpc_client.h"
#include "secret_store.h"
#include "state_file.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every process of this test's process namespace but this one.
std::set<pid_t> other_processes() {
    std::set<pid_t> found;
    for (pid_t pid : running_processes())
        if (pid != getpid()) found.insert(pid);
    return found;
}

// The processes that were not there before, named with their parents, for the failure message.
std::string newcomers(const std::set<pid_t>& before) {
    std::string text;
    for (pid_t pid : other_processes()) {
        if (before.contains(pid)) continue;
        const pid_t parent = parent_of(pid);
        text += std::to_string(pid) + " " + program_name_of(pid) + " (parent " + std::to_string(parent) + " " +
                program_name_of(parent) + ") ";
    }
    return text;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (pid_t pid : other_processes())
        if (parent_of(pid) == parent) children.push_back(pid);
    return children;
}

std::set<std::string> state_file_names() {
    std::set<std::string> names;
    for (const fs::path& file : state_files_in(records_dir())) names.insert(file.filename().string());
    return names;
}

TEST(Interrupt, endsEveryChildWhileDownloadsRunKeepsTheirStateAndBearsASecondInterrupt) {
    TempDir served;
    HttpTestServer server(served.path());
    StateRecord restored;
    restored.dir = downloads_dir().string();
    restored.url = server.url("generate/64M/restored.bin?rate=50000");
    leave_state_file("dddddddddddddddd.plumo", state_file_text(restored));
    // The sandbox's own processes: X server, buses, the HTTP server.
    const std::set<pid_t> before = other_processes();

    std::string error;
    auto plumo = ChildProcess::start({(build_root() / "src" / "plumomain").string()}, {}, &error);
    ASSERT_TRUE(plumo) << error;
    // A download that another program hands to Plumo's engine, which the window adopts.
    ASSERT_TRUE(wait_until([&] {
        try {
            const auto secret = open_platform_secret_store()->lookup("local_rpc_secret");
            Aria2Client::create("http://127.0.0.1", "6801", secret.value_or(""))
                ->add_uris({server.url("generate/64M/adopted.bin?rate=50000")});
            return true;
        } catch (const RpcError&) {
            return false;
        }
    }, 20s, 200ms));
    // Both tasks run: each has written the state file of its engine download.
    ASSERT_TRUE(wait_until([&] {
        auto names = state_file_names();
        return names.size() == 2 && !names.contains("dddddddddddddddd.plumo");
    }, 30s)) << testing::PrintToString(state_file_names());
    ASSERT_FALSE(children_of(plumo->pid()).empty()) << "the engine runs as plumomain's child";
    const std::set<std::string> saved = state_file_names();

    ::kill(plumo->pid(), SIGINT);
    std::this_thread::sleep_for(100ms);
    if (plumo->running()) ::kill(plumo->pid(), SIGINT);
    ASSERT_TRUE(plumo->wait_for(20s)) << "plumomain did not end";
    EXPECT_EQ(plumo->exit_status(), 0);
    // Left behind is what was not there before; a sandbox process that ended meanwhile (a
    // forking daemon's first half, say) is no fault of the program's.
    EXPECT_TRUE(wait_until([&] { return newcomers(before).empty(); }, 10s))
        << "left behind: " << newcomers(before);
    EXPECT_EQ(state_file_names(), saved);
}

}  // namespace
}  // namespace plumo::test
