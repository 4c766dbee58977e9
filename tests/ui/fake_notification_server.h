// org.freedesktop.Notifications on the test's private session bus: it records every
// notification it is sent.
#pragma once

#include "gobject_ptr.h"

#include <gio/gio.h>
#include <string>
#include <vector>

namespace plumo::test {

class FakeNotificationServer {
public:
    struct Notification {
        std::string summary;
        std::string body;
    };

    FakeNotificationServer();   // owns the name at once
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // In the order they came; they arrive while the main loop runs.
    const std::vector<Notification>& received() const { return received_; }
    // How many of them had this summary.
    int count(const std::string& summary) const;

private:
    void start();

    GObjectPtr<GDBusConnection> bus_;
    guint registration_ = 0;
    std::vector<Notification> received_;
};

}  // namespace plumo::test
