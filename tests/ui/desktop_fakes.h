// Desktop services for window tests, on private buses only: a recording stand-in for the
// notification server on the test's session bus, and a system bus of the test's own (at the
// address isolated-run puts in DBUS_SYSTEM_BUS_ADDRESS) with a recording stand-in for logind.
#pragma once

#include "child_process.h"
#include "gobject_ptr.h"
#include "json_text.h"
#include "sandbox.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

// tests/ui/fake_desktop_services.py for one service; every call it got is one JSON object.
class FakeDesktopService {
public:
    // service: "notifications", "logind" or "filemanager"; extra: more arguments, such as {"--refuse", "why"}.
    explicit FakeDesktopService(const std::string& service, std::vector<std::string> extra = {})
        : log_(folder_ / "calls.jsonl") {
        std::vector<std::string> argv = {"python3",
                                         (source_root() / "tests" / "ui" / "fake_desktop_services.py").string(),
                                         service, log_.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        process_ = ChildProcess::start(argv, {}, &error);
        EXPECT_TRUE(process_) << error;
        const auto ready = std::filesystem::path(log_.string() + ".ready");
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(ready) || !process_ || !process_->running(); }))
            << service << " stand-in did not start";
        EXPECT_TRUE(std::filesystem::exists(ready)) << service << " stand-in did not own its name";
    }
    ~FakeDesktopService() {
        if (process_) {
            process_->terminate();
            if (!process_->wait_for(std::chrono::seconds(3))) process_->kill();
        }
    }
    FakeDesktopService(const FakeDesktopService&) = delete;
    FakeDesktopService& operator=(const FakeDesktopService&) = delete;

    // The notifications server only: a click on the button `action` of notification `id`,
    // reported to the application as the desktop's own server would report it.
    void invoke_action(unsigned id, const std::string& action) const {
        GErrorSlot error;
        auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
        ASSERT_TRUE(bus) << error.message();
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.Notifications", "/org/plumo/Test", "org.plumo.Test.NotificationClicks",
            "InvokeAction", g_variant_new("(us)", id, action.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, error.out());
        ASSERT_TRUE(reply) << error.message();
        g_variant_unref(reply);
    }

    std::vector<Json> calls() const {
        std::vector<Json> entries;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) entries.push_back(Json::parse(line));
        }
        return entries;
    }

private:
    TempDir folder_;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> process_;
};

// A message bus listening where DBUS_SYSTEM_BUS_ADDRESS points, for the whole test program:
// GLib keeps its system bus connection for the life of the process.
class PrivateSystemBus {
public:
    PrivateSystemBus() {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const std::string prefix = "unix:path=";
        if (!address || std::string(address).rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "DBUS_SYSTEM_BUS_ADDRESS must name a socket of the test's own";
            return;
        }
        socket_ = std::string(address).substr(prefix.size());
        write_file(folder_ / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>plumo-test-system</type>\n"
                   "  <listen>unix:path=" + socket_.string() + "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow user=\"*\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "    <allow send_destination=\"*\"/>\n"
                   "    <allow receive_sender=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n");
        std::string error;
        process_ = ChildProcess::start(
            {"dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + (folder_ / "bus.conf").string()}, {},
            &error);
        EXPECT_TRUE(process_) << error;
        EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(socket_); })) << "no system bus socket";
    }
    ~PrivateSystemBus() {
        if (process_) process_->kill();
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

private:
    TempDir folder_;
    std::filesystem::path socket_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace plumo::test
