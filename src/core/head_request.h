// The HEAD request a download task sends before it hands an address to the engine: it tells
// whether the server can be reached at all and whether it asks for a password.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace plumo {

struct HeadTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{20000};
};

struct HeadAnswer {
    // false: no HTTP answer at all (refused, unresolvable host, time-out, given up).
    bool reached = false;
    std::string failure;   // curl's reason when not reached
    long status = 0;       // the final status, after redirects
};

// Sends HEAD to `url`, following redirects. Any HTTP status counts as reached, a refusal of
// HEAD (405, 501) included. `give_up` is asked while the request runs; true abandons it.
HeadAnswer head_request(const std::string& url, const HeadTimeouts& timeouts = {},
                        const std::function<bool()>& give_up = {});

}  // namespace plumo
