// The real plumomain program: it starts its engine and leaves none behind, however it ends.
#include "child_process.h"
#include "engine_launch.h"
#include "process_table.h"
#include "sandbox.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/types.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// The aria2c processes alive in this test's process namespace.
std::vector<pid_t> engine_processes() { return running_processes_named("aria2c"); }

std::unique_ptr<ChildProcess> start_plumo() {
    std::string error;
    ChildOptions options;
    auto plumo = ChildProcess::start({(build_root() / "src" / "plumomain").string()}, options, &error);
    EXPECT_TRUE(plumo) << error;
    return plumo;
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

}  // namespace
}  // namespace plumo::test
