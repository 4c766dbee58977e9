// The window of the engine watcher's tests: started with settings of the test's choice, no
// schedule forbidding downloads, another JSON-RPC client of its engine, and a test server.
#pragma once

#include "http_test_server.h"
#include "watcher_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace plumo::test {

class WatcherWindow : public ::testing::Test {
protected:
    void start(const Json& config = Json::object()) {
        write_config(config);
        harness = std::make_unique<AppHarness>();
        // No schedule forbids downloading.
        win().scheduler_currently_downloading() = true;
        other = other_client(win());
    }
    void TearDown() override { harness.reset(); }
    MainWindow& win() { return harness->win(); }

    TempDir served;
    HttpTestServer server{served.path()};
    std::unique_ptr<AppHarness> harness;
    std::shared_ptr<Aria2Client> other;
};

}  // namespace plumo::test
