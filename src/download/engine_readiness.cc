/*
 * Polls the local engine's port and then its RPC interface, and turns the outcome into text for
 * the user. The wait for a free port knows no child process, so it fits before the engine is
 * launched. The wait for the engine needs the launched process and goes through two stages under
 * one deadline: first whose listener holds the port, then whether a version request is answered.
 */
#include "download/engine_readiness.h"

#include "port_holder.h"
#include "stringstorage.h"

#include <thread>

namespace plumo {

using stringstorage::gettext;

namespace {

constexpr std::chrono::milliseconds kPollInterval{50};

// Waits for the engine's own listener on its port. The holder is read before the process is
// asked whether it runs: an ended child is reaped by that question, and only an unreaped
// child's pid is sure to name it.
EngineReadiness wait_for_own_port(StartedEngine& engine,
                                  std::chrono::steady_clock::time_point deadline) {
    ChildProcess& process = *engine.process;
    while (true) {
        const PortHolder holder = local_port_holder(kLocalEnginePort, process.pid());
        // Tested before the process itself, so an engine that has already ended while another
        // program holds the port gives port_taken, not the vaguer not_answering.
        if (holder == PortHolder::someone_else) return EngineReadiness::port_taken;
        if (!process.running()) return EngineReadiness::not_answering;
        if (holder == PortHolder::child) {
            engine.confirm_port();
            return EngineReadiness::ready;
        }
        if (std::chrono::steady_clock::now() >= deadline) return EngineReadiness::not_answering;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

bool wait_for_free_engine_port(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Pid 0 stands for no child here: whoever listens, the wait goes on. The deadline is tested
    // after the look, so even a zero limit looks once.
    while (local_port_holder(kLocalEnginePort, 0) != PortHolder::nobody) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

EngineReadiness wait_for_local_engine(Aria2Client& api, StartedEngine* engine,
                                      std::chrono::milliseconds limit) {
    if (!engine || !engine->process) return EngineReadiness::not_started;
    // Shared by both stages: with a limit of 10 s and a port confirmed after 4 s, 6 s are left for
    // the version requests.
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (EngineReadiness port = wait_for_own_port(*engine, deadline); port != EngineReadiness::ready)
        return port;
    while (true) {
        try {
            api.version();
            return EngineReadiness::ready;
        } catch (const RpcError& error) {
            // An error from the engine itself means it is up but rejected the call, so asking
            // again is pointless. Only transport errors are retried.
            if (error.kind() == RpcError::Kind::engine) return EngineReadiness::secret_refused;
            if (error.kind() != RpcError::Kind::transport) return EngineReadiness::not_answering;
        }
        if (!engine->process->running()) return EngineReadiness::not_answering;
        if (std::chrono::steady_clock::now() >= deadline) return EngineReadiness::not_answering;
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string engine_readiness_message(EngineReadiness readiness, const std::string& start_error) {
    switch (readiness) {
    case EngineReadiness::ready:
        return "";
    case EngineReadiness::not_started: {
        std::string text = gettext(
            "The download engine (aria2c) could not be found. Install aria2 and start Plumo "
            "again.");
        // Only this case shows the start error, below the translated text.
        if (!start_error.empty()) text += "\n\n" + start_error;
        return text;
    }
    case EngineReadiness::not_answering:
        return gettext("The download engine didn't answer. Another program may be using port 6801.");
    case EngineReadiness::secret_refused:
        return gettext("The download engine refused the secret it was given.");
    case EngineReadiness::port_taken:
        return gettext(
            "Another program is already using port 6801, which the download engine needs. Close "
            "that program and start Plumo again.");
    }
    return "";
}

}  // namespace plumo
