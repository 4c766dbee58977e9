// Waiting for the local engine at start, and telling the user why it is not there.
#pragma once

#include "engine_launch.h"
#include "rpc_client.h"

#include <chrono>
#include <memory>
#include <string>

namespace plumo {

enum class EngineReadiness { ready, not_started, not_answering, secret_refused, port_taken };

// How long a start waits for another program (often the engine of a Plumo that is just
// ending) to let go of the engine port before it gives up.
inline constexpr std::chrono::seconds kEnginePortFreeLimit{5};

// Waits until nobody listens on the engine port, or `limit` passes; true when it is free.
bool wait_for_free_engine_port(std::chrono::milliseconds limit);

// Waits until the listener on the engine port is the engine's own process, then polls the
// engine until it answers, its process ends, or `limit` passes. Nothing is sent before the
// port is confirmed (StartedEngine::confirm_port); a port held by anybody else is
// `port_taken`, and nothing is ever sent there.
EngineReadiness wait_for_local_engine(Aria2Client& api, StartedEngine* engine,
                                      std::chrono::milliseconds limit);

// The alert text for a readiness other than `ready`.
std::string engine_readiness_message(EngineReadiness readiness, const std::string& start_error);

}  // namespace plumo
