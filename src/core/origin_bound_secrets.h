// What the engine is given with a download's cookies and credentials: the options that carry
// them and hold them to the address's origin, and the gate those options lead through.
#pragma once

#include "host_secrets.h"
#include "json_text.h"
#include "origin_gate.h"

#include <memory>
#include <optional>
#include <string>

namespace plumo {

struct OriginBoundSecrets {
    Json options = Json::object();        // for the engine's add request; empty without secrets
    std::shared_ptr<OriginGate> gate;     // to keep while the engine has the download
    std::string failure;                  // why no gate could be opened; nothing is sent then
};

// The options of host_bound_engine_options for `address`, through a gate of their own when
// `gate_reachable` (an engine on this machine), else through the proxy nothing can hold.
OriginBoundSecrets origin_bound_secrets(const std::string& address, const std::optional<Credentials>& credentials,
                                        const std::string& cookie_header, bool gate_reachable);

}  // namespace plumo
