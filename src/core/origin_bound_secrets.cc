/*
 * Builds the engine options that carry a download's credentials and cookies, by way of a proxy
 * opened for the address's origin when there are such secrets, the origin is known and the gate
 * can be reached.
 */
#include "origin_bound_secrets.h"

namespace plumo {

OriginBoundSecrets origin_bound_secrets(const std::string& address, const std::optional<Credentials>& credentials,
                                        const std::string& cookie_header, bool gate_reachable) {
    OriginBoundSecrets bound;
    const std::optional<UrlOrigin> origin = origin_of(address);
    if ((credentials || !cookie_header.empty()) && origin && gate_reachable) {
        bound.gate = OriginGate::open(*origin, &bound.failure);
        if (!bound.gate) {
            // The caller gets a reason even when the gate gave none, and the options stay
            // unfilled.
            if (bound.failure.empty()) bound.failure = "cannot open the download's proxy";
            return bound;
        }
    }
    bound.options = host_bound_engine_options(address, credentials, cookie_header,
                                              bound.gate ? bound.gate->proxy_address() : "");
    return bound;
}

}  // namespace plumo
