// Another program on the engine port: Plumo sends it nothing, neither before its engine is
// known to hold the port nor after that engine has ended, and the user is told.
#include "app_harness.h"
#include "download_test_support.h"
#include "engine_changes.h"
#include "app/exit_program.h"
#include "window/global_options.h"
#include "http_test_server.h"
#include "port_holder.h"
#include "process_table.h"
#include "secret_store.h"
#include "stranger_engine.h"

#include <adwaita.h>
#include <csignal>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPassword = "s3cret-Pa55";
constexpr const char* kPortTaken =
    "Another program is already using port 6801, which the download engine needs. Close that "
    "program and start Plumo again.";

std::string alert_body(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_body(ADW_ALERT_DIALOG(dialog)) : "";
}

std::vector<pid_t> engine_processes() { return running_processes_named("aria2c"); }

void expect_nothing_secret(const std::string& received, const std::string& engine_secret) {
    EXPECT_FALSE(engine_secret.empty());
    EXPECT_EQ(received.find(engine_secret), std::string::npos) << received;
    EXPECT_EQ(received.find(kPassword), std::string::npos) << received;
    EXPECT_EQ(received.find("token:"), std::string::npos) << received;
}

class EnginePort : public ::testing::Test {
protected:
    void SetUp() override {
        // A user password that a download to a protected server would carry to the engine.
        write_config({{"auth", "1"}, {"auth_username", "alice"}});
        ASSERT_TRUE(open_platform_secret_store()->store("auth_password", kPassword).ok());
    }
};

TEST_F(EnginePort, aStrangerOnItIsNamedInTheAlertAndSentNothingAtAll) {
    // Both loopback addresses, and each one alone (the engine would have taken the other).
    const std::vector<std::vector<std::string>> address_sets = {{}, {"::1"}, {"127.0.0.1"}};
    for (const auto& addresses : address_sets) {
        SCOPED_TRACE(addresses.empty() ? "both" : addresses[0]);
        StrangerEngine stranger(6801, addresses);
        ASSERT_TRUE(stranger.listening());
        std::string secret;
        {
            AppHarness harness;
            secret = harness.win().engine().secret;
            EXPECT_EQ(harness.activation_result(), -1);
            EXPECT_FALSE(harness.win().constructed());
            EXPECT_FALSE(harness.app().startup().engine) << "no engine is started that cannot take its port";
            EXPECT_TRUE(engine_processes().empty());
            ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
            AdwDialog* alert = harness.visible_dialog();
            EXPECT_EQ(alert_body(alert), kPortTaken);
            // What a user could still do: hand the window an item, or end the program.
            harness.app().add_downloads({"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"});
            g_signal_emit_by_name(alert, "response", "ok");
            EXPECT_TRUE(spin_until([&] { return harness.application_windows().empty(); }));
        }
        spin_for(300ms);
        EXPECT_EQ(stranger.received(), "") << "the stranger was sent something";
        expect_nothing_secret(stranger.received(), secret);
    }
}

TEST_F(EnginePort, whenTheEngineDiesWhoeverTakesItsPortGetsNoRequest) {
    TempDir served;
    HttpTestServer server(served.path(), {"--user", "alice", "--password", kPassword});
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(win.constructed());
    win.scheduler_currently_downloading() = true;
    ASSERT_TRUE(win.engine().aria2c_subprocess->answers_on_its_port());

    const pid_t engine = win.engine().aria2c_subprocess->process->pid();
    ::kill(engine, SIGKILL);
    ASSERT_TRUE(wait_until([] { return local_port_holder(6801, 0) == PortHolder::nobody; }));
    StrangerEngine stranger;
    ASSERT_TRUE(stranger.listening());

    // Every road to the engine: a download with credentials, a global option, the watcher's
    // passes, the exit.
    auto task = download_from_entry(win, server.url("auth/generate/100K/secret.bin"));
    EXPECT_FALSE(changed_global_option(win, "max-overall-download-limit", "0").ok());
    spin_for(5s);
    EXPECT_FALSE(win.engine().aria2c_subprocess->answers_on_its_port());
    const std::string secret = win.engine().secret;
    quit_action_received(win);
    spin_until([&] { return harness.application_windows().empty(); }, 15s);
    EXPECT_EQ(stranger.received(), "");
    expect_nothing_secret(stranger.received(), secret);
}

}  // namespace
}  // namespace plumo::test
