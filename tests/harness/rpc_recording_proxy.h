// A recording proxy in front of an engine (tests/harness/rpc_recording_proxy.py): Plumo talks
// to the proxy's port as if it were the engine; every request body is kept for the test.
#pragma once

#include "child_process.h"
#include "sandbox.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumo::test {

class RpcRecordingProxy {
public:
    // Forwards to the engine on 127.0.0.1:`engine_port`; throws if the proxy doesn't start.
    // With `answer_only`, requests after the first that many get their connection closed
    // without an answer, as from an engine that has gone away. Each of `refusals` (a method
    // and a count) has that many of its first calls answered with a JSON-RPC error whose
    // message is "The test proxy refuses <method>.", without reaching the engine.
    explicit RpcRecordingProxy(int engine_port, std::optional<int> answer_only = std::nullopt,
                               std::vector<std::pair<std::string, int>> refusals = {});

    int port() const { return port_; }

    // Every request body received so far, parsed, oldest first.
    nlohmann::json requests() const;
    // The [name, value] pairs of the aria2.changeGlobalOption requests, in order.
    std::vector<std::pair<std::string, std::string>> global_options() const;
    // The tokens ("token:...") the requests carried, in order.
    std::vector<std::string> tokens() const;

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace plumo::test
