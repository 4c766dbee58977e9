// Calls that several requesters queued one after the other, sent to the engine in one
// exchange (system.multicall), with each call's own answer handed back: a "Pause All" of a
// thousand downloads is a few exchanges, not two thousand.
#pragma once

#include "rpc_client.h"

#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct EngineCall {
    std::string method;
    Json params;   // without the token, which the client puts first
};

struct CallAnswer {
    Json result;   // null when refused
    std::optional<RpcError> refusal;
};

// One answer for each call, in their order. A call the engine refused has its fault's code
// and message as its refusal; an answer of the wrong shape is a bad answer to that call
// alone; an exchange that failed as a whole is every call's refusal.
std::vector<CallAnswer> ask_together(Aria2Client& engine, const std::vector<EngineCall>& calls);

}  // namespace plumo
