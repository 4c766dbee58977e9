// The real plumomain with its keyring locked, or with no Secret Service on its bus at all:
// the window still comes up (within a bound far below the bus's 25 s activation time-out,
// and a locked keyring used to keep it away for good), and after a full exit, which saves,
// the keyring and plumo.conf still hold every secret they held, byte for byte.
#include "app_config.h"
#include "app_harness.h"
#include "child_process.h"
#include "process_table.h"
#include "random_secret.h"
#include "sandbox.h"
#include "secret_store.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// isolated-run unlocks the test session's keyring with this password.
constexpr const char* kKeyringPassword = "plumo-test";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void keyring(const std::string& arguments) {
    ASSERT_TRUE(run("python3 " + (source_root() / "tests" / "harness" / "keyring_control.py").string() + " " +
                    arguments));
}

struct Secrets {
    std::string auth_password;
    std::string remote_secret;
    std::string local_rpc_secret;
};

Secrets put_secrets_into_the_keyring() {
    const Secrets secrets{"pw-\xC3\xA4 \"" + make_random_secret(6), "tok-" + make_random_secret(6),
                          make_random_secret(24)};
    auto store = open_platform_secret_store();
    EXPECT_TRUE(store->store("auth_password", secrets.auth_password).ok());
    EXPECT_TRUE(store->store("remote_secret", secrets.remote_secret).ok());
    EXPECT_TRUE(store->store("local_rpc_secret", secrets.local_rpc_secret).ok());
    return secrets;
}

void expect_in_the_keyring(const Secrets& secrets) {
    auto store = open_platform_secret_store();
    for (const auto& [key, value] : {std::pair{"auth_password", secrets.auth_password},
                                     {"remote_secret", secrets.remote_secret},
                                     {"local_rpc_secret", secrets.local_rpc_secret}}) {
        const SecretRead read = store->read(key);
        EXPECT_EQ(read.outcome, SecretRead::Outcome::found) << key << ": " << read.reason;
        EXPECT_EQ(read.value, value) << key;
    }
}

std::string session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

std::unique_ptr<ChildProcess> start_plumo(const std::string& bus_address) {
    ChildOptions options;
    options.extra_environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address;
    std::string error;
    auto plumo = ChildProcess::start({(build_root() / "src" / "plumomain").string()}, options, &error);
    EXPECT_TRUE(plumo) << error;
    return plumo;
}

bool plumo_window_shown() { return run("xwininfo -name Plumo 2>/dev/null | grep -q IsViewable"); }

// The desktop's way to end it: the application's "quit" action, which runs the full exit.
bool quit_plumo(ChildProcess& plumo, const std::string& bus_address) {
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus_address +
                                "' gdbus call --session --dest org.plumo.Plumo --object-path "
                                "/org/plumo/Plumo --method org.gtk.Actions.Activate quit '[]' '{}' "
                                ">/dev/null 2>&1";
    if (!wait_until([&] { return run(command); }, 10s, 200ms)) return false;
    return plumo.wait_for(20s);
}

// Far below the 25 s a missing service used to cost, and any start takes a few seconds.
constexpr auto kWindowBound = 15s;

// A session bus of its own without the keyring: nothing answers for the Secret Service, or
// the bus tries to start one that never comes and answers only at its activation time-out.
class BusWithoutKeyring {
public:
    explicit BusWithoutKeyring(bool activation_hangs) {
        fs::create_directories(dir_ / "services");
        if (activation_hangs) {
            write_file(dir_ / "services" / "org.freedesktop.secrets.service",
                       "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 600\n");
        }
        write_file(dir_ / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type>\n"
                   "<listen>unix:path=" + (dir_ / "bus").string() + "</listen>\n"
                   "<auth>EXTERNAL</auth>\n"
                   "<servicedir>" + (dir_ / "services").string() + "</servicedir>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                   "</busconfig>\n");
        std::string error;
        daemon_ = ChildProcess::start({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()},
                                      {}, &error);
        EXPECT_TRUE(daemon_) << error;
        EXPECT_TRUE(wait_until([this] { return fs::exists(dir_ / "bus"); }));
    }
    std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
};

TEST(KeyringTrouble, noSecretServiceOnTheBusHoldsUpNothingAndTheSecretInTheFileStays) {
    for (const bool activation_hangs : {true, false}) {
        SCOPED_TRACE(activation_hangs ? "the activation hangs" : "nothing to activate");
        const Secrets stored = put_secrets_into_the_keyring();
        const std::string legacy = "legacy-" + make_random_secret(6);
        write_config({{"auth", "1"}, {"auth_username", "ann"}, {"auth_password", legacy}});

        BusWithoutKeyring bus(activation_hangs);
        auto plumo = start_plumo(bus.address());
        ASSERT_TRUE(plumo);
        EXPECT_TRUE(wait_until(plumo_window_shown, kWindowBound, 100ms)) << "no window";
        EXPECT_EQ(running_processes_named("aria2c").size(), 1u) << "the engine runs";
        ASSERT_TRUE(quit_plumo(*plumo, bus.address()));
        EXPECT_TRUE(wait_until([] { return running_processes_named("aria2c").empty(); }));

        const Json saved = read_config();
        EXPECT_EQ(saved["auth_password"], legacy) << "not blanked";
        EXPECT_EQ(saved["remote_secret"], "");
        expect_in_the_keyring(stored);  // the keyring of the test's own bus was never touched
    }
}

TEST(KeyringTrouble, aSecretTheLockedKeyringCannotTakeIsToldOnceAndStaysInTheFile) {
    const Secrets stored = put_secrets_into_the_keyring();
    const std::string legacy = "legacy-" + make_random_secret(6);
    write_config({{"auth_password", legacy}});
    keyring("lock");
    {
        AppHarness harness;
        ASSERT_TRUE(harness.win().constructed());
        EXPECT_EQ(harness.win().appconf().text("auth_password"), legacy) << "in use in this run";

        for (int save = 0; save < 3; ++save) harness.win().save_appconf();
        AdwDialog* told = harness.visible_dialog();
        ASSERT_TRUE(told && ADW_IS_ALERT_DIALOG(told));
        EXPECT_STREQ(adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(told)),
                     "Couldn't store the passwords in the keyring");
        adw_dialog_force_close(told);
        harness.win().save_appconf();
        spin_for(100ms);
        EXPECT_EQ(harness.visible_dialog(), nullptr) << "told once";
        EXPECT_EQ(read_config()["auth_password"], legacy);
    }
    keyring(std::string("unlock ") + kKeyringPassword);
    expect_in_the_keyring(stored);
}

TEST(KeyringTrouble, aLockedKeyringHoldsUpNeitherTheStartNorTheEngineAndLosesNoSecret) {
    const Secrets stored = put_secrets_into_the_keyring();
    // A secret an older version left in plumo.conf: the locked keyring cannot take it.
    const std::string legacy = "legacy-" + make_random_secret(6);
    write_config({{"auth", "1"}, {"auth_username", "ann"}, {"remote_secret", legacy}});
    keyring("lock");

    auto plumo = start_plumo(session_bus());
    ASSERT_TRUE(plumo);
    EXPECT_TRUE(wait_until(plumo_window_shown, kWindowBound, 100ms)) << "no window";
    EXPECT_EQ(running_processes_named("aria2c").size(), 1u) << "the engine runs";
    ASSERT_TRUE(quit_plumo(*plumo, session_bus()));

    const Json saved = read_config();
    EXPECT_EQ(saved["auth_password"], "");
    EXPECT_EQ(saved["remote_secret"], legacy) << "left where it was";
    EXPECT_EQ(saved["auth_username"], "ann");
    EXPECT_TRUE(saved["window_size"].is_array()) << "the exit saved";

    keyring(std::string("unlock ") + kKeyringPassword);
    expect_in_the_keyring(stored);
}

}  // namespace
}  // namespace plumo::test
