// Waiting for the local engine at start, and telling the user why it is not there.
#pragma once

#include "engine_launch.h"
#include "rpc_client.h"

#include <chrono>
#include <memory>
#include <string>

namespace plumo {

enum class EngineReadiness { ready, not_started, not_answering, secret_refused };

// Polls the engine until it answers, its process ends, or `limit` passes.
EngineReadiness wait_for_local_engine(Aria2Client& api, StartedEngine* engine,
                                      std::chrono::milliseconds limit);

// The alert text for a readiness other than `ready`.
std::string engine_readiness_message(EngineReadiness readiness, const std::string& start_error);

}  // namespace plumo
