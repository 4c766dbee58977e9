/*
 * Polls a local engine until it answers, reports an error, ends or runs out of time, and turns
 * that outcome into text for the user.
 */
#include "engine_readiness.h"

#include "stringstorage.h"

#include <thread>

namespace plumo {

using stringstorage::gettext;

EngineReadiness wait_for_local_engine(Aria2Client& api, StartedEngine* engine,
                                      std::chrono::milliseconds limit) {
    if (!engine || !engine->process) return EngineReadiness::not_started;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        try {
            api.version();
            return EngineReadiness::ready;
        } catch (const RpcError& error) {
            // An error from the engine is already an answer, so trying again would not help.
            if (error.kind() == RpcError::Kind::engine) return EngineReadiness::secret_refused;
            // Anything but aria2c on the port (another program) answers with nonsense.
            if (error.kind() != RpcError::Kind::transport) return EngineReadiness::not_answering;
        }
        // Only transport failures get here: the engine may not be listening yet, so they are
        // retried while its process runs.
        if (!engine->process->running()) return EngineReadiness::not_answering;
        // Checked after the call, so even a zero limit gets one try. With 120 ms and instant
        // failures, tries fall at about 0, 50, 100 and 150 ms.
        if (std::chrono::steady_clock::now() >= deadline) return EngineReadiness::not_answering;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
        // The start error is added as it came, untranslated, and for this outcome alone.
        if (!start_error.empty()) text += "\n\n" + start_error;
        return text;
    }
    case EngineReadiness::not_answering:
        return gettext("The download engine didn't answer. Another program may be using port 6801.");
    case EngineReadiness::secret_refused:
        return gettext("The download engine refused the secret it was given.");
    }
    return "";
}

}  // namespace plumo
